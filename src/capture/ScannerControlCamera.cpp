// The capture control's camera: opening and starting a camera, the frame path
// from the camera's capture thread to the picture view, the snapshot, the
// "Monitor" and camera-properties buttons, the blinking "Monitoring" caption
// and the enclosing window's closing step.
//
// Threads. The frame listener runs on the camera's capture thread and shares
// nothing with the control but CameraLink. Under the link's mutex it reads
// whether the control is being disposed and which device is current, keeps
// the one undisplayed frame, and posts work to the control on the window
// thread without ever waiting for it. Everything else here runs on the window
// thread.
//
// One slot. The listener puts every copied frame into the link's single
// pending-frame slot, replacing any frame still there, and posts a display
// only when the slot was empty. The display takes whatever the slot holds
// when it runs. A window thread that falls behind therefore shows the latest
// frame and drops the ones in between; it never works off a backlog, and at
// most one frame (one copy) waits for it.
#include "capture/ScannerControl.h"

#include "capture/CameraScannerForm.h"
#include "imaging/PictureEdit.h"
#include "platform/camera/VideoCaptureDevice.h"
#include "platform/host/UserMessages.h"
#include "platform/host/UserNotifications.h"
#include "store/CameraScannerProfile.h"
#include "store/UnitOfWork.h"
#include "ui/WaitForm.h"

#include <QCoreApplication>
#include <QFont>
#include <QGuiApplication>
#include <QMetaObject>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QToolButton>

#include <algorithm>

namespace Vorn::Core::RDPClient::Controls {

using Enums::CameraModeEnum;
using Platform::Camera::VideoCaptureDevice;

namespace {

// The caption was designed in Calibri. Carlito is its metric twin; DejaVu Sans
// is what a Debian desktop has when neither is installed (it is what these
// machines use). Made afresh for each paint, never kept in a static: a QFont
// that has been drawn with holds the window thread's font engines, and one
// destroyed at process exit, after that thread and its font cache are gone,
// frees them a second time.
QFont MonitoringCaptionFont() {
    QFont font;
    font.setFamilies({QStringLiteral("Calibri"), QStringLiteral("Carlito"), QStringLiteral("DejaVu Sans")});
    font.setPointSizeF(42);
    return font;
}

// The warning colour of every skin: the caption lies over the camera picture,
// not over the skin's own background, so one strong red-orange that reads on
// white paper and on a dark desk alike serves all four skins better than a
// palette role (the light palettes' BrightText is white).
constexpr QRgb kMonitoringCaptionColour = qRgb(0xE0, 0x3A, 0x1E);

} // namespace

struct ScannerControl::CameraLink {
    // Everything below but the snapshot flag is guarded by mutex.
    std::mutex mutex;
    bool disposing = false;                      // the control is going: drop every frame
    ScannerControl* control = nullptr;           // valid while !disposing
    const VideoCaptureDevice* device = nullptr;  // the current device, by identity only
    VideoCaptureDevice::HandlerId handlerId = 0; // the listener's registration on it
    bool attached = false;                       // false: the listener takes nothing more from it
    QImage pendingFrame;                         // the one frame posted and not yet displayed
    std::atomic<bool> snapshotRequested{false};

    // The listener's registration on one device, so that a frame from a device
    // that is no longer current can detach exactly that registration.
    struct Registration {
        std::atomic<VideoCaptureDevice::HandlerId> id{0};
    };

    static void OnNewFrame(const std::shared_ptr<CameraLink>& link, const Registration& registration,
                           VideoCaptureDevice& sender, const QImage& frame);
};

// The camera's capture thread, once per frame.
void ScannerControl::CameraLink::OnNewFrame(const std::shared_ptr<CameraLink>& link,
                                            const Registration& registration, VideoCaptureDevice& sender,
                                            const QImage& frame) {
    try {
        {
            std::unique_lock lock(link->mutex);
            if (link->disposing)
                return;
            if (&sender != link->device) {
                // A device that is no longer current: tell it to stop and take our
                // listener off it. Neither waits on this thread (removal from inside
                // a handler does not wait), and the window thread is never waited for.
                lock.unlock();
                sender.SignalToStop();
                sender.RemoveNewFrameHandler(registration.id.load());
            } else if (!link->attached) {
                return; // detached while its capture thread winds down
            }
        }

        // The one copy of this frame; the device reuses its buffer when we return.
        QImage copy = frame.format() == QImage::Format_RGB888 ? frame.copy()
                                                              : frame.convertToFormat(QImage::Format_RGB888);
        if (copy.isNull())
            return;

        std::lock_guard lock(link->mutex);
        if (link->disposing)
            return;
        ScannerControl* control = link->control;
        const bool slotWasEmpty = link->pendingFrame.isNull();
        const QImage snapshot = copy; // shares the pixels, no second copy
        link->pendingFrame = std::move(copy);
        // Queued to the control itself: Qt discards the call if the control is
        // destroyed before it runs, and disposing cannot pass while we hold the lock.
        if (slotWasEmpty)
            QMetaObject::invokeMethod(
                control, [control] { control->DisplayPostedFrame(); }, Qt::QueuedConnection);
        if (link->snapshotRequested.exchange(false)) {
            // From here on no frame is displayed; the grab takes what the view shows.
            control->cameraMode_ = CameraModeEnum::Capturing;
            QMetaObject::invokeMethod(
                control,
                [control, snapshot] {
                    Q_UNUSED(snapshot); // the grab takes the view as the user sees it
                    control->DoScreenGrab();
                },
                Qt::QueuedConnection);
        }
    } catch (...) {
        // A failed frame costs that frame only; the preview goes on with the next.
    }
}

ScannerControl::CameraLink& ScannerControl::Link() {
    if (!cameraLink_) {
        cameraLink_ = std::make_shared<CameraLink>();
        cameraLink_->control = this;
    }
    return *cameraLink_;
}

int ScannerControl::PendingFrames() const {
    if (!cameraLink_)
        return 0;
    std::lock_guard lock(cameraLink_->mutex);
    return cameraLink_->pendingFrame.isNull() ? 0 : 1;
}

void ScannerControl::RequestSnapshot() {
    Link().snapshotRequested = true;
}

bool ScannerControl::SnapshotRequested() const {
    return cameraLink_ && cameraLink_->snapshotRequested.load();
}

void ScannerControl::ConnectCameraHandlers() {
    // Unique: the layout may have connected them already, and a second
    // connection would start the camera twice per press.
    if (monitorButton_)
        connect(monitorButton_, &QPushButton::clicked, this, &ScannerControl::MonitorButton_Click,
                Qt::UniqueConnection);
    if (cameraPropertiesButton_)
        connect(cameraPropertiesButton_, &QToolButton::clicked, this,
                &ScannerControl::CameraPropertiesButton_Click, Qt::UniqueConnection);
}

void ScannerControl::StartCameraMonitoring() {
    try {
        BeginInitialisation();
        // A camera streams to one open at a time: the previous device (a profile
        // change restarts the preview) is stopped and freed before the next opens.
        StopCameraMonitoring();

        auto camera = std::dynamic_pointer_cast<Wrappers::CameraDeviceInfoWrapper>(SelectedDevice());
        if (!camera)
            throw std::runtime_error("No camera is selected.");
        videoDevice_ = Platform::Camera::OpenVideoCaptureDevice(camera->VideoDevice.MonikerString);
        {
            CameraLink& link = Link();
            std::lock_guard lock(link.mutex);
            link.device = videoDevice_.get();
            link.pendingFrame = QImage();
        }
        EnumeratedSupportedFrameSizes();
        AttachFrameListener();

        if (XPO::CameraScannerProfile* profile = currentProfile_) {
            const QSize size = profile->FrameSize();
            if (!frameSizes_.empty() && (size.width() == 0 || size.height() == 0)) {
                // Stored with the next commit of the unit of work.
                profile->SetFrameSize(frameSizes_.front());
                profile->SetFrameRate(frameRates_.front());
            }
            if (profile->FrameRate() == 0) {
                profile->SetFrameRate(30);
                SaveSettings(); // commits
            }
        }

        // Started in its own default format: the profile's size and rate are
        // recorded for the profile editor, not applied to the device.
        SetCameraMode(CameraModeEnum::Initialising);
        videoDevice_->Start();
    } catch (const std::exception& e) {
        // Called from a button, a cancelled load or a profile change as well as
        // from a device selection: nothing may end the window. The half-opened
        // camera goes, the controls come back and "Monitor" offers a retry.
        StopCameraMonitoring();
        SetCameraMode(CameraModeEnum::NotSet);
        EnableDisableControls(true);
        ShowHideRecaptureTileItem(true);
        // A device selection reports it in its own words and skips its later
        // steps (the camera is then not recorded as the last used device).
        if (selectingDevice_)
            throw;
        Tell(QStringLiteral("The camera could not be started"),
             QStringLiteral("The camera did not start its picture."),
             QStringLiteral("Check that no other program is using it, then press Monitor to try again."),
             Platform::Host::MessageIcon::Error, QString::fromUtf8(e.what()));
    }
}

void ScannerControl::EnumeratedSupportedFrameSizes() {
    frameSizes_.clear();
    frameRates_.clear();
    if (!videoDevice_)
        return;
    try {
        for (const Platform::Camera::VideoCapabilities& capability : videoDevice_->VideoCapabilities()) {
            if (std::find(frameSizes_.begin(), frameSizes_.end(), capability.FrameSize) != frameSizes_.end())
                continue;
            frameSizes_.push_back(capability.FrameSize);
            frameRates_.push_back(capability.AverageFrameRate);
        }
    } catch (...) {
        // The lists keep what was read before the failure.
    }
}

void ScannerControl::AttachFrameListener() {
    if (!videoDevice_)
        return;
    CameraLink& link = Link();
    auto registration = std::make_shared<CameraLink::Registration>();
    std::weak_ptr<CameraLink> weak = cameraLink_;
    const auto id = videoDevice_->AddNewFrameHandler(
        [weak, registration](VideoCaptureDevice& sender, const QImage& frame) {
            if (auto shared = weak.lock())
                CameraLink::OnNewFrame(shared, *registration, sender, frame);
        });
    registration->id = id;
    std::lock_guard lock(link.mutex);
    link.device = videoDevice_.get();
    link.handlerId = id;
    link.attached = true;
}

void ScannerControl::DetachFrameListener() {
    if (!cameraLink_)
        return;
    // From now on the listener takes nothing more from this device. That needs
    // no wait for a frame being handed out right now, so the closing step can
    // show its panel while a frame is still in the listener.
    {
        std::lock_guard lock(cameraLink_->mutex);
        cameraLink_->attached = false;
        // Nor is a frame it left in the slot shown any more.
        cameraLink_->pendingFrame = QImage();
    }
    // The registration itself goes once the capture thread has ended (every
    // stop detaches again after its wait); removing it earlier would wait for
    // the frame in flight.
    if (!videoDevice_ || videoDevice_->IsRunning())
        return;
    VideoCaptureDevice::HandlerId id = 0;
    {
        std::lock_guard lock(cameraLink_->mutex);
        if (cameraLink_->device == videoDevice_.get())
            id = std::exchange(cameraLink_->handlerId, 0);
    }
    if (id != 0)
        videoDevice_->RemoveNewFrameHandler(id);
}

void ScannerControl::StopCameraMonitoring() {
    if (!videoDevice_)
        return;
    VideoCaptureDevice& device = *videoDevice_;
    device.SignalToStop();
    while (device.IsRunning())
        QThread::msleep(kStopPollMs);
    ReleaseStoppedCamera();
}

void ScannerControl::ReleaseStoppedCamera() {
    VideoCaptureDevice& device = *videoDevice_;
    device.WaitForStop();
    DetachFrameListener();
    if (device.HasNativeSource())
        device.ReleaseNativeSource();
    {
        std::lock_guard lock(Link().mutex);
        cameraLink_->device = nullptr;
        // A frame of this device still waiting for the display would show up in
        // the next camera's preview.
        cameraLink_->pendingFrame = QImage();
    }
    // The device object and its native objects are gone before we return.
    videoDevice_.reset();
}

void ScannerControl::DisplayPostedFrame() {
    try {
        QImage frame;
        if (cameraLink_) {
            std::lock_guard lock(cameraLink_->mutex);
            frame = std::exchange(cameraLink_->pendingFrame, QImage());
        }
        // The slot is empty again before the display runs: the listener posts the
        // next frame while this one is shown (the first frame's 1 s delayed
        // enabling runs events inside SetFrame).
        if (!frame.isNull())
            SetFrame(std::move(frame));
    } catch (...) {
        // Frame display is cosmetic: a failed frame is skipped.
    }
}

void ScannerControl::DoScreenGrab() {
    // A grab overtaken by Save (which grabbed already) or by another device
    // selection finds the state moved on; grabbing the still again would
    // post-process it twice.
    if (CameraMode() != CameraModeEnum::Capturing)
        return;
    try {
        CaptureCameraImage();
    } catch (const std::exception& e) {
        Tell(QStringLiteral("The picture could not be taken"), {}, QStringLiteral("Press Monitor, then Scan again."),
             Platform::Host::MessageIcon::Error, QString::fromUtf8(e.what()));
    }
    ShowHideRecaptureTileItem(true);
}

void ScannerControl::CaptureCameraImage() {
    SaveSettings();
    StopCameraMonitoring();
    SetCameraMode(CameraModeEnum::Captured);
    if (cameraLink_)
        cameraLink_->snapshotRequested = false;

    // What the user saw, at the camera's own resolution: the part of the
    // frame the view shows at its zoom and scroll position, cut from the
    // frame itself rather than from the screen (the "Monitoring" caption is
    // only painted over the view, never part of the frame).
    QImage snapshot;
    if (pictureEdit_ && pictureEdit_->HasImage()) {
        const QRect region = pictureEdit_->VisibleImageRegion();
        if (!region.isEmpty())
            snapshot = pictureEdit_->Image().copy(region).convertToFormat(QImage::Format_RGB888);
        pictureEdit_->ClearImage();
    }
    if (!snapshot.isNull())
        PostProcess(std::move(snapshot));
    SetImage(pictureEdit_ ? pictureEdit_->Image() : QImage());
}

void ScannerControl::MonitorButton_Click() {
    if (CameraMode() == CameraModeEnum::Initialising)
        return;
    const auto selected = SelectedDevice();
    if (!selected) {
        ShowNoDeviceFlyout();
        return;
    }
    if (selected->IsScanner())
        return;
    ShowHideRecaptureTileItem(false);
    StartCameraMonitoring();
}

void ScannerControl::CameraPropertiesButton_Click() {
    if (!videoDevice_)
        return;
    try {
        if (videoDevice_->SupportsAdjustableProperties())
            videoDevice_->DisplayPropertyPage(this);
        else
            Platform::Host::ShowMessage(QString::fromUtf8(STR_NoAdjustableProperties),
                                        QString::fromUtf8(STR_PropertiesNotSupported),
                                        Platform::Host::MessageIcon::Information, false,
                                        QString::fromLatin1(Platform::Host::STR_CameraScannerTitle));
    } catch (const std::exception& e) {
        // A camera unplugged under the page, for one.
        Tell(QStringLiteral("The camera's settings could not be shown"), {},
             QStringLiteral("Check that the camera is still plugged in, then try again."),
             Platform::Host::MessageIcon::Error, QString::fromUtf8(e.what()));
    }
}

void ScannerControl::PaintMonitoringCaption(QPainter* painter) {
    if (!painter || SnapshotRequested() || CameraMode() != CameraModeEnum::Monitoring)
        return;
    const auto selected = SelectedDevice();
    if (!selected || selected->IsScanner())
        return;
    qint64 elapsed = constructedAt_.isValid() ? constructedAt_.msecsTo(QDateTime::currentDateTime()) : 0;
    elapsed = ((elapsed % 1000) + 1000) % 1000;
    if (elapsed >= 500)
        return;
    painter->save();
    painter->setFont(MonitoringCaptionFont());
    painter->setPen(QColor(kMonitoringCaptionColour));
    // (10, 10) is the top left of the text, as the caption was laid out.
    painter->drawText(QRect(10, 10, 4000, 400), Qt::AlignLeft | Qt::AlignTop,
                      QString::fromUtf8(STR_Monitoring));
    painter->restore();
}

void ScannerControl::ParentClosing() {
    // Work posted to the window thread runs while we wait below; a second close
    // (a remote cancel) must not start a second wait inside the first.
    if (parentClosing_)
        return;
    parentClosing_ = true;

    if (videoDevice_) {
        VideoCaptureDevice& device = *videoDevice_;
        DetachFrameListener();
        device.SignalToStop();
        if (device.IsRunning()) {
            QWidget* window = EnclosingWindow();
            if (window && window->objectName() == QLatin1String(Forms::CameraScannerForm::STR_FormName)) {
                waitForm_ = new Forms::WaitForm(window);
                waitForm_->SetDescription(QString::fromUtf8(STR_ClosingCamera));
                waitForm_->setAccessibleName(QString::fromUtf8(STR_ClosingCamera));
                const QRect area = window->isVisible() ? window->frameGeometry()
                                   : window->screen()  ? window->screen()->availableGeometry()
                                                       : QRect();
                if (!area.isEmpty())
                    waitForm_->move(area.center() - waitForm_->rect().center());
                waitForm_->show();
                // The panel is drawn and animated by this thread, so it keeps its
                // events going while the camera winds down; the user's input waits.
                while (device.IsRunning()) {
                    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
                    if (device.IsRunning())
                        QThread::msleep(5);
                }
            }
        }
        ReleaseStoppedCamera();
    }

    // The records go with their unit of work.
    currentProfile_ = nullptr;
    currentDevice_ = nullptr;
    unitOfWork_.reset();

    if (waitForm_) {
        waitForm_->close();
        delete waitForm_.data();
    }
    parentClosing_ = false;
}

void ScannerControl::DisposeCamera() {
    if (cameraLink_) {
        std::lock_guard lock(cameraLink_->mutex);
        cameraLink_->disposing = true;
        cameraLink_->control = nullptr;
        cameraLink_->pendingFrame = QImage();
    }
    if (videoDevice_) {
        // The listener drops everything now and never waits for this thread, so
        // joining the capture thread here cannot hang.
        videoDevice_->SignalToStop();
        videoDevice_->WaitForStop();
        DetachFrameListener();
        if (videoDevice_->HasNativeSource())
            videoDevice_->ReleaseNativeSource();
        videoDevice_.reset();
    }
    if (waitForm_)
        delete waitForm_.data();
}

} // namespace Vorn::Core::RDPClient::Controls
