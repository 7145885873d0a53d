#pragma once
// The capture control: lists scanners and cameras, pre-selects the device used
// last, keeps the chosen device's record and profile, shows a live camera
// preview or a scanned or loaded still in its picture view, and hands the
// picture to the capture window.
//
// Where each behaviour lives (one class, several files):
//   ScannerControl.cpp          construction, layout, modes, device listing and
//                               selection, LoadSettings/SaveSettings, enabling
//   ScannerControlView.cpp      frame display, fit, zoom, lasso, crop, rotate,
//                               PostProcess
//   ScannerControlProfiles.cpp  the profile list, New Profile, the editor
//   ScannerControlCamera.cpp    camera start/stop, frames, snapshot, Monitor,
//                               camera properties, the closing step
//   ScannerControlScanner.cpp   Scan with a scanner
//   ScannerControlSave.cpp      Save, Cancel, Load From Disc
//
// Widgets are found by objectName: the member's name without its trailing
// underscore ("saveButton", "monitorButton", "deviceLookUpEdit",
// "profileLookUpEdit", "pictureEdit", "zoomTrackBarControl", ...), except the
// three exposed fields, "NameTextEdit", "CapturedDateEdit" and "ExpiryDateEdit".
//
// Wiring: BuildLayout calls ConnectSaveHandlers, ConnectCameraHandlers,
// ConnectScanHandlers and ConnectViewHandlers for the widgets those files
// own, and itself connects the device list, the profile list's
// currentIndexChanged and the profiles' "..." and "New Profile" buttons. The
// profile list's model carries the "Name" header: fill it with
// addItem()/clear(), keep the model.
//
// Threads: everything runs on the window thread, except the frame listener,
// which runs on the camera's capture thread and shares only CameraLink (a
// jointly owned, lock-guarded record) with the control.
#include "capture/CaptureEnums.h"
#include "capture/DeviceInfoWrapper.h"
#include "platform/host/UserNotifications.h"

#include <QDateTime>
#include <QImage>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QStringList>
#include <QWidget>

#include <atomic>
#include <functional>
#include <chrono>
#include <exception>
#include <memory>
#include <mutex>
#include <vector>

class QComboBox;
class QDateTimeEdit;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMouseEvent;
class QPainter;
class QPushButton;
class QSlider;
class QTimer;
class QToolButton;

namespace Vorn::Platform::Camera {
class VideoCaptureDevice;
}
namespace Vorn::Platform::Scanner {
class Device;
class Item;
} // namespace Vorn::Platform::Scanner
namespace Vorn::Core::RDPClient::XPO {
class CameraScannerProfile;
class CameraScannerSetting;
class UnitOfWork;
} // namespace Vorn::Core::RDPClient::XPO
namespace Vorn::Core::RDPClient::Forms {
class WaitForm;
}

namespace Vorn::Core::RDPClient::Controls {

class PictureEdit;

class ScannerControl : public QWidget {
    Q_OBJECT
public:
    // Message texts and captions, as the user sees them: every box is titled
    // "Vorn Camera Scanner"; the caption is its headline.
    static constexpr const char* STR_ErrorSelectingDevice = "The device could not be used";
    static constexpr const char* STR_ErrorSelectingDeviceText =
        "The camera or scanner you chose did not answer.";
    static constexpr const char* STR_ErrorSelectingDeviceTodo =
        "Check that it is plugged in and switched on, then choose it again.";
    static constexpr const char* STR_ErrorLoadingSettings = "The device's settings could not be read";
    static constexpr const char* STR_NoDeviceCaption = "No camera or scanner chosen";
    static constexpr const char* STR_NoDeviceText = "Choose a camera or scanner in the Device list first.";
    static constexpr const char* STR_DriverNameBlank =
        "A driver's licence is saved with the driver's name.\n\nType the name in the Name field, then "
        "press Save again.";
    static constexpr const char* STR_DriverNameCaption = "Please enter the driver's name";
    static constexpr const char* STR_NoAdjustableProperties =
        "This camera has no settings that can be changed here.\n\nYou can go on with the camera as it is.";
    static constexpr const char* STR_PropertiesNotSupported = "No camera settings to adjust";
    static constexpr const char* STR_TryAgainOrTellSupport =
        "Try again; if it keeps happening, tell your IT support.";
    // A box titled with the product's name: headline, plain words, one line
    // of what to do; the detail goes to the log only.
    static void Tell(const QString& headline, const QString& text, const QString& todo,
                     Platform::Host::MessageIcon icon, const QString& detail = {});
    static constexpr const char* STR_ClosingCamera = "Closing Camera";
    static constexpr const char* STR_Monitoring = "Monitoring";
    static constexpr const char* STR_PleaseSelect = "Please Select...";

    static constexpr int kDesignWidth = 1024;
    static constexpr int kDesignHeight = 768;
    static constexpr int kFirstFrameEnableDelayMs = 1000;
    static constexpr int kSaveDelayMs = 500;
    static constexpr int kStopPollMs = 100;

    explicit ScannerControl(QWidget* parent = nullptr);
    ~ScannerControl() override; // disposal: frames still in flight are dropped

    // --- Properties ------------------------------------------------------------
    Enums::ScannerControlModeEnum ScannerControlMode() const { return mode_; }
    void SetScannerControlMode(Enums::ScannerControlModeEnum mode);
    bool ShowImageProperties() const { return showImageProperties_; }
    void SetShowImageProperties(bool show);
    // The image to deliver. Setting it does not show it; the window load does.
    const QImage& Image() const { return image_; }
    void SetImage(QImage image) { image_ = std::move(image); }
    Enums::CameraModeEnum CameraMode() const { return cameraMode_.load(); }
    XPO::CameraScannerProfile* CurrentProfile() const { return currentProfile_; }
    // The three fields the capture window reads and writes.
    QLineEdit* NameTextEdit() const { return nameTextEdit_; }
    QDateTimeEdit* CapturedDateEdit() const { return capturedDateEdit_; }
    QDateTimeEdit* ExpiryDateEdit() const { return expiryDateEdit_; }

    // The device list, the selected entry (nullptr when none), the profile list.
    const Wrappers::DeviceList& Devices() const { return devices_; }
    std::shared_ptr<Wrappers::DeviceInfoWrapper> SelectedDevice() const;
    // Selects the entry at index (-1: none); runs the device selection.
    void SelectDevice(int index);
    PictureEdit* PictureView() const { return pictureEdit_; }
    // True once the device list has been filled (listing runs in the background).
    bool DevicesListed() const { return devicesListed_; }

    // --- Steps the parts of the control share (window thread) -----------------
    void BeginInitialisation();
    void EnableDisableControls(bool enable);
    // Runs EnableDisableControls(enable) once, milliseconds later, from a
    // one-shot timer; returns when it has run. Window events (camera frames
    // included) go on meanwhile. Zero or less does nothing. Should the
    // control be destroyed during the wait (its window closed from outside),
    // it returns at once: a caller checks a QPointer before going on.
    void DelayEnableDisableControls(int milliseconds, bool enable);
    // "Monitor" with its place in the layout.
    void ShowHideRecaptureTileItem(bool show);
    void LoadSettings();
    void SaveSettings();

    // --- Profiles (ScannerControlProfiles.cpp) --------------------------------
    void LoadProfiles(XPO::CameraScannerSetting* device);
    XPO::CameraScannerProfile* CreateProfile(XPO::CameraScannerSetting* device);

    // --- Picture view (ScannerControlView.cpp) --------------------------------
    // Frame display: the target of every live camera frame.
    void SetFrame(QImage frame);
    void AutosizePictureEdit();
    void SetScrollBars();
    void ResetLasso();
    bool CheckBounds(int x, int y) const;
    QPoint ConvertPoint(const PictureEdit* view, QPoint point) const;
    // Deskew and trim by the current profile, then show, fit and enable rotate.
    void PostProcess(QImage picture);
    // The fitted zoom of a picture in a view of the given outer size (1-200).
    static int FitZoom(QSize picture, QSize view);
    QRect SelectedImageRectangle() const { return selectedImageRectangle_; }
    QRect Lasso() const { return lasso_; }

    // --- Camera (ScannerControlCamera.cpp) ------------------------------------
    // Never throws: a failed start is reported in a box and leaves no camera.
    void StartCameraMonitoring();
    // Stops the current device and frees its native objects before returning.
    void StopCameraMonitoring();
    void EnumeratedSupportedFrameSizes();
    void DoScreenGrab();
    void CaptureCameraImage();
    // The current camera's sizes and the parallel list of rates. The profile
    // editor is handed the size list itself.
    std::vector<QSize>& FrameSizes() { return frameSizes_; }
    const std::vector<int>& FrameRates() const { return frameRates_; }
    Platform::Camera::VideoCaptureDevice* CurrentCamera() const { return videoDevice_.get(); }
    // Frames posted to the window thread and not yet displayed (at most one).
    int PendingFrames() const;
    // The enclosing window's closing step.
    void ParentClosing();
    // "Scan" while the preview runs: the next frame is taken as the snapshot.
    void RequestSnapshot();
    bool SnapshotRequested() const;

    // --- Scanner (ScannerControlScanner.cpp) ----------------------------------
    void Scan(const QString& scannerId);
    // Consecutive failed pages tolerated while the feeder still reports paper.
    static constexpr int kMaxConsecutiveFailedPages = 3;
    static constexpr const char* STR_ScanError = "Error: {0}";
    static constexpr const char* STR_NoDeviceFound =
        "No scanner or camera was found. Check that it is plugged in and switched on; a network scanner "
        "must be switched on and on the same network as this computer (most are reached through SANE's "
        "airscan backend, package sane-airscan). Then press Look again.";
    // Shown when the bound above ends a batch.
    static constexpr const char* STR_TooManyFailedPages =
        "Scanning stopped: %1 pages in a row failed while the feeder still reported paper.";

    // --- Save, Cancel, Load From Disc (ScannerControlSave.cpp) ----------------
    static constexpr const char* STR_NothingToSave = "Scan, snap or load a picture first, then press Save.";
    static constexpr const char* STR_NothingToSaveCaption = "There is no picture to save yet";
    static constexpr const char* STR_PictureNotLoaded = "%1 is not a picture this program can read.";
    static constexpr const char* STR_PictureNotLoadedCaption = "The picture could not be loaded";
    static constexpr const char* STR_ClearLastDeviceFailed = "The device used last could not be forgotten";
    static constexpr const char* STR_AllPictureFiles = "All Picture Files";
    static constexpr const char* STR_OpeningPicture = "Opening the picture";
    // The open dialog's picture filters: "All Picture Files (...)" first, then
    // one entry per picture type a capture reads (Helpers::PictureFileFormats),
    // then "All Files (*)".
    static QStringList PictureFileFilters();
    // The first entry beginning with "All Picture Files"; -1 when none does.
    static int DefaultPictureFilterIndex(const QStringList& filters);
    // The zoom of a picture loaded from disc into a view of that outer size:
    // min(100, (w-12)*100/pw, (h-2)*100/ph), halves to the even neighbour.
    static int LoadedPictureZoom(QSize picture, QSize view);
    // Tests replace the open dialog: given the control, return the chosen path
    // (empty: the user cancelled). Empty function: the real dialog.
    static std::function<QString(QWidget*)>& OpenFileDialogForTest();
    // Tests replace the picture reader (run off the window thread, as the real
    // one is). Empty function: Helpers::ReadPictureFile.
    static std::function<QImage(const QString&)>& PictureReaderForTest();

signals:
    // Save (close on) and every page but the last of a feeder batch (close off).
    void ImageGrabbed(QObject* sender, QImage image, bool close);
    void Cancelled(QObject* sender);
    // The device list has been filled and the last used device pre-selected.
    void DevicesLoaded();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Shared with the camera's capture thread.
    struct CameraLink;

    // ScannerControl.cpp
    void BuildLayout();
    void ControlLoad();
    void FillDeviceList();
    void WindowLoad();
    void DeviceSelectionChanged();
    void ApplyModeVisibility();
    QWidget* EnclosingWindow() const;
    // Control load runs in two halves: SANE's probe on a worker thread, the
    // rest back on the window thread. The window's load is split the same way:
    // its state and held image at the window's first show, the pre-selection
    // once the list is there.
    struct DeviceListing;
    // Opening a scanner off the window thread (ScannerControl.cpp).
    struct ScannerOpening;
    static constexpr std::chrono::milliseconds kOpenWait{300};
    bool OpenScannerSoon(const Wrappers::DeviceInfoWrapper& entry);
    void FinishScannerOpen(const std::shared_ptr<ScannerOpening>& opening, const std::exception_ptr& error);
    void EndScannerOpening();
    std::shared_ptr<ScannerOpening> opening_; // the worker holds only a weak reference
    void FinishControlLoad(const std::shared_ptr<DeviceListing>& listing);
    // Cameras now, scanners from a probe on a worker (fresh: not the kept list).
    void StartListing(bool fresh);
    // "Look again": lists anew, keeping the device in use where it is still there.
    void LookAgain();
    // Shows entry as chosen without running the selection; false when it is not listed.
    bool RestoreSelection(const std::shared_ptr<Wrappers::DeviceInfoWrapper>& entry);
    void ShowNoDeviceLine(bool show);
    void WindowFirstShown();
    void PreselectLastUsedDevice();
    void ShowHeldImage();
    void SetDeviceListBusy(bool busy);
    std::shared_ptr<DeviceListing> listing_; // the worker holds only a weak reference
    bool windowShown_ = false;
    bool windowClosed_ = false;
    QWidget* deviceBusyLine_ = nullptr; // the busy label and its indicator
    QLabel* noDeviceLine_ = nullptr;     // nothing found, and what to check
    QPushButton* lookAgainButton_ = nullptr;
    bool camerasListed_ = false;

    // ScannerControlView.cpp
    void ZoomTrackBarControl_EditValueChanged(int value);
    void PictureEdit_Paint(QPainter* painter);
    void PaintMonitoringCaption(QPainter* painter);
    void pictureEdit1_MouseDown(QMouseEvent* event);
    void pictureEdit1_MouseMove(QMouseEvent* event);
    void pictureEdit1_MouseUp(QMouseEvent* event);
    void CropImageButton_Click();
    void RotateLeftButton_Click();
    void RotateRightButton_Click();
    void ShowStill(QImage picture); // show, fit, enable rotate
    // The zoom track bar, the picture view's paint and mouse signals, crop and
    // both rotate buttons; called at the end of BuildLayout.
    void ConnectViewHandlers();

    // ScannerControlProfiles.cpp
    void ProfileLookUpEdit_EditValueChanged(int index);
    void NewProfileButton_Click();
    void ShowProfileButton_Click();
    void ShowNoDeviceFlyout();
    void FillProfileList();
    // The profile of a list entry, or nullptr.
    XPO::CameraScannerProfile* ProfileEntry(int index) const;
    // Shows profile as the list's chosen entry without running the handler.
    void ShowProfileEntry(XPO::CameraScannerProfile* profile);
    // Opens the editor window for profile, modal and topmost, and releases it.
    void ShowProfileForm(XPO::CameraScannerProfile* profile);
    bool profileChosen_ = false; // the list had a chosen entry before the change
    QMetaObject::Connection profileListChanged_;

    // ScannerControlCamera.cpp
    void AttachFrameListener();
    void DetachFrameListener();
    void MonitorButton_Click();
    void CameraPropertiesButton_Click();
    void DisplayPostedFrame();
    // Waits for a signalled device to end, detaches it and frees it with its native objects.
    void ReleaseStoppedCamera();
    // The Monitor and camera "..." buttons; called by BuildLayout.
    void ConnectCameraHandlers();
    // The destructor's part: frames in flight are dropped, the device stopped and joined.
    void DisposeCamera();
    CameraLink& Link(); // created on first use
    bool parentClosing_ = false;

    // ScannerControlScanner.cpp
    void ScanButton_Click();
    // Wires "Scan" to ScanButton_Click; BuildLayout calls it once the button exists.
    void ConnectScanHandlers();

    // ScannerControlSave.cpp
    void SaveButton_Click();
    void CancelButton_Click();
    void LoadFromDiscButton_Click();
    void SaveTimer_Tick();
    void ConnectSaveHandlers(); // BuildLayout calls it once the buttons exist
    QString ShowOpenPictureDialog();
    void LoadFromDisc();
    // Reads the picture file on a pool thread while this thread serves its
    // events; false when the window closed (or this control went) first.
    bool ReadPictureOffThread(const QString& path, QImage& picture, QString& problem);

    // --- State ------------------------------------------------------------------
    Enums::ScannerControlModeEnum mode_ = Enums::ScannerControlModeEnum::Normal;
    bool showImageProperties_ = false;
    QImage image_;
    std::atomic<Enums::CameraModeEnum> cameraMode_{Enums::CameraModeEnum::NotSet};
    void SetCameraMode(Enums::CameraModeEnum mode) { cameraMode_ = mode; }

    std::unique_ptr<XPO::UnitOfWork> unitOfWork_;
    XPO::CameraScannerProfile* currentProfile_ = nullptr;
    XPO::CameraScannerSetting* currentDevice_ = nullptr; // the selected device's record
    Wrappers::DeviceList devices_;
    bool devicesListed_ = false;
    bool loadAttached_ = false;
    bool selecting_ = false;       // the list is being filled by code
    bool selectingDevice_ = false; // a device selection is running (camera start failures rethrow)

    // Scanner
    std::unique_ptr<Platform::Scanner::Device> wiaDevice_;
    Platform::Scanner::Item* wiaItem_ = nullptr; // item 1 of wiaDevice_

    // Camera
    std::unique_ptr<Platform::Camera::VideoCaptureDevice> videoDevice_;
    std::shared_ptr<CameraLink> cameraLink_;
    std::vector<QSize> frameSizes_;
    std::vector<int> frameRates_;
    QDateTime constructedAt_;
    QPointer<Forms::WaitForm> waitForm_;

    // View
    QRect lasso_;
    QPoint mouseDownPoint_;
    QRect selectedImageRectangle_;
    QImage sourceImage_;
    QPointer<QWidget> hScroll_, vScroll_;

    // Save
    bool saving_ = false;
    QTimer* saveTimer_ = nullptr;
    bool saveTimerArmed_ = false; // the timer's work runs once per start

    // --- Widgets ----------------------------------------------------------------
    QGroupBox* driverInfoGroup_ = nullptr;
    QLineEdit* nameTextEdit_ = nullptr;
    PictureEdit* pictureEdit_ = nullptr;
    QSlider* zoomTrackBarControl_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    QPushButton* saveButton_ = nullptr;
    QPushButton* monitorButton_ = nullptr;
    QPushButton* scanButton_ = nullptr;
    QPushButton* loadFromDiscButton_ = nullptr;
    QGroupBox* devicePropertiesGroup_ = nullptr;
    QComboBox* deviceLookUpEdit_ = nullptr;
    QToolButton* cameraPropertiesButton_ = nullptr;
    QComboBox* profileLookUpEdit_ = nullptr;
    QToolButton* showProfileButton_ = nullptr;
    QPushButton* newProfileButton_ = nullptr;
    QGroupBox* imageOptionsGroup_ = nullptr;
    QToolButton* rotateLeftButton_ = nullptr;
    QToolButton* rotateRightButton_ = nullptr;
    QToolButton* cropImageButton_ = nullptr;
    QGroupBox* imagePropertiesGroup_ = nullptr;
    QDateTimeEdit* capturedDateEdit_ = nullptr;
    QDateTimeEdit* expiryDateEdit_ = nullptr;
    QWidget* expiryLine_ = nullptr;     // caption and field of "Expiry:"
    QLabel* deviceBusyLabel_ = nullptr; // shown while the device list is being built
};

} // namespace Vorn::Core::RDPClient::Controls
