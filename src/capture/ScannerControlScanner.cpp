// "Scan": one page from a flatbed, or every page waiting in the feeder, each
// written with the profile's scanner values, framed, cut by the profile's
// margin, post-processed and shown; every page but the last of a batch is
// handed on at once, the last stays on show for Save. With a camera the same
// button asks for a snapshot.
#include "capture/ScannerControl.h"

#include "capture/ScannerPages.h"
#include "imaging/PictureEdit.h"
#include "imaging/PictureLimits.h"
#include "platform/host/UserMessages.h"
#include "platform/host/UserNotifications.h"
#include "platform/scanner/SaneSession.h"
#include "platform/scanner/Wia.h"
#include "store/CameraScannerProfile.h"

#include <QDateTimeEdit>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QWindow>

#include <sane/sane.h>

#include <exception>
#include <optional>
#include <utility>

namespace Vorn::Core::RDPClient::Controls {

namespace {

using Platform::Host::MessageIcon;
namespace Scanner = Platform::Scanner;

// Switches a window's always-on-top setting off for as long as it lives and
// back on afterwards, so that the scanner's progress dialog is not hidden
// behind the capture window. The capture window is a modal dialog in exec():
// QWidget::setWindowFlags() would hide and re-create it, and hiding a dialog
// ends its exec() (the capture window would close). So a window that already
// has its native window keeps it: the widget's record of its flags is
// overridden and the native window told directly, which changes the window
// manager's "above" state of the mapped window without unmapping it.
class AlwaysOnTopSuspended {
public:
    explicit AlwaysOnTopSuspended(QWidget* window) : window_(window) {
        if (window_ && window_->windowFlags().testFlag(Qt::WindowStaysOnTopHint)) {
            suspended_ = true;
            Set(window_, false);
        }
    }
    ~AlwaysOnTopSuspended() {
        if (suspended_ && window_)
            Set(window_, true);
    }
    AlwaysOnTopSuspended(const AlwaysOnTopSuspended&) = delete;
    AlwaysOnTopSuspended& operator=(const AlwaysOnTopSuspended&) = delete;

private:
    static void Set(QWidget* window, bool onTop) {
        Qt::WindowFlags flags = window->windowFlags();
        flags.setFlag(Qt::WindowStaysOnTopHint, onTop);
        if (QWindow* handle = window->windowHandle()) {
            window->overrideWindowFlags(flags);
            handle->setFlags(flags);
        } else {
            window->setWindowFlags(flags); // not shown yet: nothing to hide
        }
    }

    QPointer<QWidget> window_;
    bool suspended_ = false;
};

void ShowScanError(const QString& message) {
    // The toolkit's box with the text only.
    Platform::Host::ShowMessage(QString::fromLatin1(ScannerControl::STR_ScanError).replace("{0}", message),
                                {}, MessageIcon::None, true, QString::fromLatin1(Platform::Host::STR_CameraScannerTitle));
}

// A scanner's failure in plain words with what to do; anything else as it says.
QString What(const std::exception& e) {
    if (const auto* scanner = dynamic_cast<const Scanner::ScannerError*>(&e))
        return Scanner::PlainWords(*scanner);
    return QString::fromUtf8(e.what());
}

} // namespace

void ScannerControl::ConnectScanHandlers() {
    // Unique (which takes a member function, not a lambda): the layout may be
    // wired twice, and two connections would scan twice per press.
    if (scanButton_)
        connect(scanButton_, &QPushButton::clicked, this, &ScannerControl::ScanButton_Click,
                Qt::UniqueConnection);
}

void ScannerControl::ScanButton_Click() {
    if (CameraMode() == Enums::CameraModeEnum::Initialising)
        return;
    QPointer<ScannerControl> self(this);
    {
        AlwaysOnTopSuspended notOnTop(window());
        const auto selected = SelectedDevice();
        if (selected && selected->IsScanner())
            Scan(selected->DeviceID);
        else if (selected && CameraMode() == Enums::CameraModeEnum::Monitoring)
            RequestSnapshot();
        if (!self)
            return; // the window went while the scanner ran (a cancel request)
        // With automatic expiry the window recomputes "Expiry:" from this.
        if (capturedDateEdit_)
            capturedDateEdit_->setDateTime(QDateTime::currentDateTime());
    }
}

void ScannerControl::Scan(const QString& scannerId) {
    // Every modal step below (the transfer dialog, a message box, a handler of
    // ImageGrabbed) runs window events, and a cancel request may close and
    // destroy the window meanwhile: nothing of ours is touched once it has.
    QPointer<ScannerControl> self(this);
    // A cancel request closes the capture window, and its closing step lets go
    // of the profile and the store; the batch ends with the page in hand.
    QPointer<QWidget> enclosing(window());
    const bool shownAtStart = enclosing && enclosing->isVisible();
    auto gone = [&] { return !self || (shownAtStart && (!enclosing || !enclosing->isVisible())); };
    bool morePages = true;
    bool scannedThisPress = false;
    // The page of this press on show and not handed on yet. It is raised once
    // the next page has come through: only then is it known not to be the
    // last. A feeder without a paper sensor (most SANE backends) says paper is
    // waiting until a start finds it empty, so a page raised as soon as it
    // was shown would be the last one as well, and Save would send it again.
    QImage pending;
    int consecutiveFailures = 0;
    while (morePages) {
        // Found and connected anew for every page, as the scanner expects.
        std::unique_ptr<Scanner::Device> device;
        Scanner::Item* item = nullptr;
        try {
            // A scanner that had to be let go (it went away) is opened again
            // off the window thread; one that takes its time comes back to
            // the Scan button once it answers.
            if (!Scanner::SaneSession::Instance().IsOpen(scannerId.toStdString())) {
                const auto selected = SelectedDevice();
                if (selected && selected->DeviceID == scannerId && !OpenScannerSoon(*selected))
                    return;
            }
            Scanner::DeviceManager manager;
            for (Scanner::DeviceInfo& info : manager) {
                if (info.Type() == Scanner::ScannerDeviceType && info.DeviceID() == scannerId) {
                    device = info.Connect();
                    break;
                }
            }
            if (!device)
                throw Scanner::ScannerError("The scanner '" + scannerId.toStdString() + "' was not found");
            item = &device->Items(1);
            if (currentProfile_) {
                ScannerPages::WritePageSettings(item->Properties(),
                                                {currentProfile_->Brightness(), currentProfile_->Contrast(),
                                                 currentProfile_->CurrentIntent()});
                // After the intent: a source, mode, resolution or page size the
                // profile names wins over what the intent implies.
                item->WriteChoices(ScannerPages::ScanChoicesOf(*currentProfile_));
            }
        } catch (const std::exception& e) {
            ShowScanError(What(e));
            return;
        }

        bool freshPage = false;
        const QImage shownBefore = pictureEdit_ ? pictureEdit_->Image() : QImage();
        try {
            auto file = Scanner::CommonDialog().ShowTransfer(*item, Scanner::wiaFormatJPEG, false, this);
            if (gone() || !file)
                return; // cancelled: the view keeps what it showed
            QImage page = Helpers::DecodePicture(file->FileData().BinaryData());
            file.reset();
            image_ = page;

            QImage framed = ScannerPages::DrawPageFrame(page);
            page = QImage();
            if (pictureEdit_) {
                pictureEdit_->SetImage(framed);
                if (zoomTrackBarControl_)
                    zoomTrackBarControl_->setValue(
                        ScannerPages::PageZoom(pictureEdit_->height(), framed.height()));
            }
            QImage cut = ScannerPages::DeflatePage(framed, currentProfile_ ? currentProfile_->Deflate() : 0);
            framed = QImage();
            // Should the post-processing fail it leaves the view alone: the view
            // then holds the cut page, not the framed one the cut came from.
            if (pictureEdit_)
                pictureEdit_->SetImage(cut);
            PostProcess(std::move(cut));
            freshPage = true;
        } catch (const std::exception& e) {
            if (gone())
                return;
            // A page that failed half-way is not left on show to be taken for
            // a good one: the view goes back to what it showed before.
            if (pictureEdit_ && pictureEdit_->Image().cacheKey() != shownBefore.cacheKey())
                pictureEdit_->SetImage(shownBefore);
            const auto* scanner = dynamic_cast<const Scanner::ScannerError*>(&e);
            if (scannedThisPress && scanner && scanner->Status() == SANE_STATUS_NO_DOCS) {
                morePages = false; // the feeder ran dry after this batch's pages: its normal end
            } else {
                ShowScanError(What(e));
                if (gone())
                    return;
            }
        }

        if (morePages) {
            try {
                morePages = ScannerPages::MorePagesWaiting(device->Properties());
            } catch (const std::exception&) {
                morePages = false; // a device that cannot say has no more pages
            }
        }
        device.reset();

        if (pictureEdit_)
            image_ = pictureEdit_->Image();

        if (mode_ == Enums::ScannerControlModeEnum::DriverID &&
            (!nameTextEdit_ || nameTextEdit_->text().isEmpty())) {
            Platform::Host::ShowMessage(QString::fromLatin1(STR_DriverNameBlank),
                                        QString::fromLatin1(STR_DriverNameCaption), MessageIcon::Error, true,
                                        QString::fromLatin1(Platform::Host::STR_CameraScannerTitle));
            return;
        }

        if (freshPage) {
            consecutiveFailures = 0;
            scannedThisPress = true;
            if (!pending.isNull()) {
                const QImage page = std::exchange(pending, QImage());
                emit ImageGrabbed(this, page, false);
                if (gone())
                    return;
            }
            pending = image_;
        } else if (morePages && ++consecutiveFailures >= kMaxConsecutiveFailedPages) {
            // A feeder that keeps reporting paper while every page fails would
            // otherwise hold the user in error boxes for ever.
            Platform::Host::ShowMessage(
                QString::fromLatin1(STR_TooManyFailedPages).arg(kMaxConsecutiveFailedPages),
                QStringLiteral("Scanning stopped"), MessageIcon::Error, true, QString::fromLatin1(Platform::Host::STR_CameraScannerTitle));
            return;
        }
    }
}

} // namespace Vorn::Core::RDPClient::Controls
