// Save, Cancel and Load From Disc: the three buttons that end or feed a capture.
#include "capture/ScannerControl.h"

#include "imaging/PictureEdit.h"
#include "imaging/PictureLimits.h"
#include "platform/host/UserMessages.h"
#include "platform/host/UserNotifications.h"
#include "store/UnitOfWork.h"
#include "ui/WaitForm.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QDialog>
#include <QDateTimeEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QImageReader>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStandardPaths>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

namespace Vorn::Core::RDPClient::Controls {

using Enums::CameraModeEnum;
using Platform::Host::MessageIcon;
using Platform::Host::ShowMessage;

namespace {

// Qt lists each alias of a format on its own ("jpg", "jpeg"); the dialog shows
// one entry per kind of picture.
QString FormatFamily(const QString& format) {
    static const std::map<QString, QString> families = {
        {QStringLiteral("jpg"), QStringLiteral("JPEG")}, {QStringLiteral("jpeg"), QStringLiteral("JPEG")},
        {QStringLiteral("tif"), QStringLiteral("TIFF")}, {QStringLiteral("tiff"), QStringLiteral("TIFF")},
        {QStringLiteral("ico"), QStringLiteral("Icon")}, {QStringLiteral("cur"), QStringLiteral("Icon")},
        {QStringLiteral("svgz"), QStringLiteral("SVG")}, {QStringLiteral("svg"), QStringLiteral("SVG")},
    };
    const auto found = families.find(format);
    return found != families.end() ? found->second : format.toUpper();
}

} // namespace

// --- Wiring -------------------------------------------------------------------

void ScannerControl::ConnectSaveHandlers() {
    if (saveTimer_ == nullptr) {
        saveTimer_ = new QTimer(this);
        saveTimer_->setObjectName(QStringLiteral("saveTimer"));
    }
    saveTimer_->setSingleShot(true);
    saveTimer_->setInterval(kSaveDelayMs);
    connect(saveTimer_, &QTimer::timeout, this, &ScannerControl::SaveTimer_Tick, Qt::UniqueConnection);
    if (saveButton_ != nullptr)
        connect(saveButton_, &QPushButton::clicked, this, &ScannerControl::SaveButton_Click,
                Qt::UniqueConnection);
    if (cancelButton_ != nullptr)
        connect(cancelButton_, &QPushButton::clicked, this, &ScannerControl::CancelButton_Click,
                Qt::UniqueConnection);
    if (loadFromDiscButton_ != nullptr)
        connect(loadFromDiscButton_, &QPushButton::clicked, this, &ScannerControl::LoadFromDiscButton_Click,
                Qt::UniqueConnection);
}

// --- Save ---------------------------------------------------------------------

void ScannerControl::SaveButton_Click() {
    // One Save at a time: a press during the 500 ms wait, or while the name box
    // is up, does nothing.
    if (saving_)
        return;
    saving_ = true;

    // Only empty text is refused: a name of blanks is somebody's choice.
    if (mode_ == Enums::ScannerControlModeEnum::DriverID &&
        (nameTextEdit_ == nullptr || nameTextEdit_->text().isEmpty())) {
        ShowMessage(QString::fromUtf8(STR_DriverNameBlank), QString::fromUtf8(STR_DriverNameCaption),
                    MessageIcon::Error, false, QString::fromLatin1(Platform::Host::STR_CameraScannerTitle));
        saving_ = false;
        return;
    }

    const auto device = SelectedDevice();
    if (device == nullptr || !device->IsScanner()) {
        const CameraModeEnum mode = CameraMode();
        if (mode == CameraModeEnum::Initialising) {
            saving_ = false;
            return;
        }
        if (mode == CameraModeEnum::Monitoring) {
            // Freeze what the user sees now, let the grab's own window events
            // (the still's repaint, "Monitor") run, and deliver a moment later
            // from the timer, with the flag still holding off a second press.
            try {
                CaptureCameraImage();
            } catch (const std::exception& error) {
                Tell(QStringLiteral("The picture could not be taken"), {},
                     QStringLiteral("Press Save again; if it keeps happening, tell your IT support."),
                     MessageIcon::Error, QString::fromUtf8(error.what()));
                saving_ = false;
                return;
            }
            QCoreApplication::processEvents();
            saveTimerArmed_ = true;
            saveTimer_->start(kSaveDelayMs);
            return;
        }
    }

    // No picture on show (nothing scanned, snapped or loaded yet): a result
    // without an image would reach the server as an empty capture, so say so
    // and keep the window open instead.
    if (pictureEdit_ == nullptr || !pictureEdit_->HasImage()) {
        ShowMessage(QString::fromUtf8(STR_NothingToSave), QString::fromUtf8(STR_NothingToSaveCaption),
                    MessageIcon::Information, false, QString::fromLatin1(Platform::Host::STR_CameraScannerTitle));
        saving_ = false;
        return;
    }

    image_ = pictureEdit_->Image();
    // With automatic expiry the window recomputes "Expiry:" on this change, so
    // the expiry delivered is the moment of Save plus the period.
    if (capturedDateEdit_ != nullptr)
        capturedDateEdit_->setDateTime(QDateTime::currentDateTime());
    // The receiver answers the server from inside this call; a cancel request
    // served meanwhile may have ended the window.
    QPointer<ScannerControl> self(this);
    emit ImageGrabbed(this, image_, true);
    if (!self)
        return;
    saving_ = false;
    if (QWidget* window = EnclosingWindow(); window != nullptr && window != this)
        window->close();
}

void ScannerControl::SaveTimer_Tick() {
    saveTimer_->stop();
    // A timer event that was already queued when the timer was stopped, or a
    // second one, finds the work done.
    if (!saveTimerArmed_)
        return;
    saveTimerArmed_ = false;
    saving_ = false;
    // The window was closed meanwhile (Cancel, a remote cancel): nothing is
    // delivered after the capture has ended.
    if (QWidget* window = EnclosingWindow(); window != nullptr && window != this && !window->isVisible())
        return;
    SaveButton_Click();
}

// --- Cancel -------------------------------------------------------------------

void ScannerControl::CancelButton_Click() {
    // A Save waiting out its 500 ms is abandoned with the capture.
    if (saveTimer_ != nullptr)
        saveTimer_->stop();
    saveTimerArmed_ = false;
    saving_ = false;

    if (CameraMode() == CameraModeEnum::Initialising) {
        // A camera that never delivered a frame: the next capture window starts
        // with no device selected rather than with the same dead camera.
        try {
            std::unique_ptr<XPO::UnitOfWork> ownUnit;
            XPO::UnitOfWork* unit = unitOfWork_.get();
            if (unit == nullptr) {
                ownUnit = std::make_unique<XPO::UnitOfWork>();
                unit = ownUnit.get();
            }
            XPO::SystemSettings* settings = XPO::FindSystemSettings(*unit);
            if (settings == nullptr)
                settings = unit->CreateObject<XPO::SystemSettings>();
            settings->SetLastUsedDevice(QStringLiteral(""));
            unit->CommitChanges();
        } catch (const std::exception& error) {
            // The user still gets out of the window; the device is merely
            // offered again next time.
            Tell(QString::fromUtf8(STR_ClearLastDeviceFailed), QStringLiteral("It will be offered again next time."),
                 QStringLiteral("You can go on as usual."), MessageIcon::Warning, QString::fromUtf8(error.what()));
        }
    }

    QPointer<ScannerControl> self(this);
    emit Cancelled(this);
    if (!self)
        return;
    if (QWidget* window = EnclosingWindow(); window != nullptr && window != this)
        window->close();
}

// --- Load From Disc -----------------------------------------------------------

QStringList ScannerControl::PictureFileFilters() {
    // family -> patterns, in the order Qt lists the formats (alphabetical).
    std::vector<std::pair<QString, QStringList>> families;
    QStringList all;
    for (const QByteArray& raw : Helpers::PictureFileFormats()) {
        const QString format = QString::fromLatin1(raw).toLower();
        const QString pattern = QStringLiteral("*.") + format;
        const QString family = FormatFamily(format);
        auto it =
            std::find_if(families.begin(), families.end(), [&](const auto& f) { return f.first == family; });
        if (it == families.end())
            it = families.insert(families.end(), {family, {}});
        if (!it->second.contains(pattern))
            it->second << pattern;
        if (!all.contains(pattern))
            all << pattern;
    }
    QStringList filters;
    filters << QStringLiteral("%1 (%2)").arg(QString::fromUtf8(STR_AllPictureFiles), all.join(u' '));
    for (const auto& [family, patterns] : families)
        filters << QStringLiteral("%1 (%2)").arg(family, patterns.join(u' '));
    filters << QStringLiteral("All Files (*)");
    return filters;
}

int ScannerControl::DefaultPictureFilterIndex(const QStringList& filters) {
    for (int i = 0; i < filters.size(); ++i)
        if (filters[i].startsWith(QString::fromUtf8(STR_AllPictureFiles)))
            return i;
    return -1;
}

int ScannerControl::LoadedPictureZoom(QSize picture, QSize view) {
    if (picture.width() <= 0 || picture.height() <= 0)
        return 100;
    // Whole-number products, real divisions, then the nearest whole percent
    // with halves to the even neighbour (the default rounding mode).
    const double byWidth = static_cast<double>((view.width() - 12) * 100) / picture.width();
    const double byHeight = static_cast<double>((view.height() - 2) * 100) / picture.height();
    const double zoom = std::min({100.0, byWidth, byHeight});
    return std::max(1, static_cast<int>(std::nearbyint(zoom)));
}

std::function<QString(QWidget*)>& ScannerControl::OpenFileDialogForTest() {
    static std::function<QString(QWidget*)> seam;
    return seam;
}

std::function<QImage(const QString&)>& ScannerControl::PictureReaderForTest() {
    static std::function<QImage(const QString&)> seam;
    return seam;
}

namespace {

// A picture file read on a pool thread: what it gave, once done.
struct PictureRead {
    std::mutex mutex;
    QImage picture;
    QString problem;
    std::atomic<bool> done{false};
};

} // namespace

bool ScannerControl::ReadPictureOffThread(const QString& path, QImage& picture, QString& problem) {
    auto read = std::make_shared<PictureRead>();
    std::function<QImage(const QString&)> reader = PictureReaderForTest();
    if (!reader)
        reader = [](const QString& file) { return Helpers::ReadPictureFile(file); };
    // Qt's global pool: QApplication waits for it as it ends, so no read
    // outlives the toolkit. The read holds nothing of this window: a window
    // closed meanwhile only drops the result.
    QThreadPool::globalInstance()->start([read, reader = std::move(reader), path] {
        QImage result;
        QString failure;
        try {
            result = reader(path);
        } catch (const std::exception& error) {
            failure = QString::fromUtf8(error.what());
        } catch (...) {
            failure = QStringLiteral("The picture could not be read.");
        }
        {
            std::lock_guard lock(read->mutex);
            read->picture = std::move(result);
            read->problem = std::move(failure);
        }
        read->done = true;
    });

    // The window stays live meanwhile: its Cancel, a remote cancel and every
    // other request handed to this thread are served; the panel says why the
    // picture is not there yet.
    QWidget* window = EnclosingWindow();
    QPointer<Forms::WaitForm> busy;
    if (window != nullptr && window != this) {
        busy = new Forms::WaitForm(window);
        busy->SetDescription(QString::fromUtf8(STR_OpeningPicture));
        busy->setAccessibleName(QString::fromUtf8(STR_OpeningPicture));
        busy->setObjectName(QStringLiteral("OpeningPictureWaitForm"));
        if (window->isVisible())
            busy->move(window->frameGeometry().center() - busy->rect().center());
        busy->show();
    }
    QPointer<QWidget> watched(window);
    QPointer<ScannerControl> self(this);
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (read->done || !self || !watched || !watched->isVisible())
            loop.quit();
    });
    if (auto* dialog = qobject_cast<QDialog*>(window); dialog != nullptr)
        QObject::connect(dialog, &QDialog::finished, &loop, &QEventLoop::quit);
    if (loadFromDiscButton_ != nullptr)
        loadFromDiscButton_->setEnabled(false);
    poll.start();
    if (!read->done)
        loop.exec();
    poll.stop();
    delete busy;
    if (!self)
        return false;
    if (loadFromDiscButton_ != nullptr)
        loadFromDiscButton_->setEnabled(true);
    if (!read->done || (watched && !watched->isVisible()) || (window != nullptr && !watched))
        return false; // the window closed first: nothing is shown
    std::lock_guard lock(read->mutex);
    picture = std::move(read->picture);
    problem = std::move(read->problem);
    return true;
}

QString ScannerControl::ShowOpenPictureDialog() {
    if (const auto& seam = OpenFileDialogForTest())
        return seam(this);

    // Qt's dialogs belong to the window thread, so the dialog runs here in a
    // modal loop of its own. That loop still runs work handed to the window
    // thread, so a remote cancel arriving meanwhile is served at once.
    QFileDialog dialog(EnclosingWindow(), QStringLiteral("Open"));
    dialog.setObjectName(QStringLiteral("OpenPictureDialog"));
    dialog.setAccessibleName(QStringLiteral("Open"));
    // The capture window stays on top; the dialog has to be above it.
    dialog.setWindowFlag(Qt::WindowStaysOnTopHint);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    const QStringList filters = PictureFileFilters();
    dialog.setNameFilters(filters);
    if (const int index = DefaultPictureFilterIndex(filters); index >= 0)
        dialog.selectNameFilter(filters[index]);
    dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
    // Closing the capture window from outside (a remote cancel, the end of the
    // session) ends this loop first, innermost outwards.
    QWidget* window = EnclosingWindow();
    if (auto* capture = qobject_cast<QDialog*>(window); capture != nullptr)
        connect(capture, &QDialog::finished, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted)
        return {};
    const QStringList chosen = dialog.selectedFiles();
    return chosen.isEmpty() ? QString() : chosen.front();
}

void ScannerControl::LoadFromDiscButton_Click() {
    // A user action: whatever fails is told, and the window stays.
    try {
        LoadFromDisc();
    } catch (const std::exception& error) {
        Tell(QString::fromUtf8(STR_PictureNotLoadedCaption), {}, QStringLiteral("Choose another picture file."),
             MessageIcon::Error, QString::fromUtf8(error.what()));
    }
}

void ScannerControl::LoadFromDisc() {
    const bool wasMonitoring = CameraMode() == CameraModeEnum::Monitoring;
    if (wasMonitoring) {
        StopCameraMonitoring();
        SetCameraMode(CameraModeEnum::Captured);
    }

    const QString path = ShowOpenPictureDialog();
    // A remote cancel closed the capture window while the dialog was open: its
    // closing step has run (the camera is stopped for good), so nothing is
    // loaded and no preview is started again.
    if (QWidget* window = EnclosingWindow(); window != nullptr && window != this && !window->isVisible())
        return;
    if (!path.isEmpty()) {
        QImage picture;
        QString problem;
        if (!ReadPictureOffThread(path, picture, problem))
            return; // the window was closed while the picture was read
        if (!problem.isEmpty() || picture.isNull()) {
            if (problem.isEmpty())
                problem = QStringLiteral("The file holds no picture.");
            Tell(QString::fromUtf8(STR_PictureNotLoadedCaption),
                 QString::fromUtf8(STR_PictureNotLoaded).arg(QFileInfo(path).fileName()),
                 QStringLiteral("Choose another picture file."), MessageIcon::Error, path + QStringLiteral(": ") + problem);
            // The picture on show stays. Only the preview this press stopped is
            // started again, so that the user is back where they were.
            const auto device = SelectedDevice();
            if (wasMonitoring && device != nullptr && !device->IsScanner())
                StartCameraMonitoring();
            return;
        }
        const QSize viewSize = pictureEdit_->size();
        const int zoom = LoadedPictureZoom(picture.size(), viewSize);
        pictureEdit_->SetImage(std::move(picture));
        pictureEdit_->SetZoomPercent(zoom);
        // The track bar's value is the view's zoom.
        if (zoomTrackBarControl_ != nullptr)
            zoomTrackBarControl_->setValue(zoom);
        // A still from disc can be turned like every other still on show.
        if (rotateLeftButton_ != nullptr)
            rotateLeftButton_->setEnabled(true);
        if (rotateRightButton_ != nullptr)
            rotateRightButton_->setEnabled(true);
        ShowHideRecaptureTileItem(true);
        return;
    }

    // Cancelled: with a camera selected and no live picture, go back to the
    // preview (a snapshot on show is replaced by it). With a scanner or no
    // device nothing changes.
    const auto device = SelectedDevice();
    if (CameraMode() != CameraModeEnum::Monitoring && device != nullptr && !device->IsScanner())
        StartCameraMonitoring();
}

} // namespace Vorn::Core::RDPClient::Controls
