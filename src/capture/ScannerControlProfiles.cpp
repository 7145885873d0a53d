// The capture control's profiles: the list of the chosen device's profiles,
// its default, switching, "New Profile" and the editor window ("...").
#include "capture/ScannerControl.h"

#include "capture/ScannerProfileForm.h"
#include "imaging/DrawingControl.h"
#include "imaging/PictureEdit.h"
#include "platform/camera/VideoCaptureDevice.h"
#include "platform/host/UserMessages.h"
#include "platform/host/UserNotifications.h"
#include "store/UnitOfWork.h"

#include <QComboBox>
#include <QScrollBar>
#include <QSignalBlocker>

namespace Vorn::Core::RDPClient::Controls {

using Enums::CameraModeEnum;
using Platform::Host::MessageIcon;

namespace {

QVariant EntryData(const XPO::CameraScannerProfile* profile) {
    return QVariant::fromValue(reinterpret_cast<quintptr>(profile));
}

// A failure of a user's action on the profiles ends that action only.
void ShowProfileError(const std::exception& error) {
    ScannerControl::Tell(QStringLiteral("The profile could not be changed"), {},
                         QString::fromLatin1(ScannerControl::STR_TryAgainOrTellSupport), MessageIcon::Error,
                         QString::fromStdString(error.what()));
}

} // namespace

XPO::CameraScannerProfile* ScannerControl::CreateProfile(XPO::CameraScannerSetting* device) {
    auto* profile = unitOfWork_->CreateObject<XPO::CameraScannerProfile>();
    profile->SetProfileName(
        QStringLiteral("New %1 Profile").arg(device != nullptr ? device->Name() : QString()));
    profile->SetCameraScannerSetting(device);
    profile->SetIsDefault(false);
    // The editor window opens a profile by its key, which the commit gives it.
    unitOfWork_->CommitChanges();
    return profile;
}

void ScannerControl::LoadProfiles(XPO::CameraScannerSetting* device) {
    currentDevice_ = device;
    disconnect(profileListChanged_);
    if (device != nullptr)
        profileListChanged_ =
            connect(&device->CameraScannerProfiles(), &XPO::CameraScannerProfileCollection::ListChanged, this,
                    &ScannerControl::FillProfileList);
    // The list starts without a chosen entry for the new device.
    {
        const QSignalBlocker blocker(profileLookUpEdit_);
        profileLookUpEdit_->setCurrentIndex(-1);
    }
    profileChosen_ = false;
    FillProfileList();
    if (device == nullptr)
        return;

    XPO::CameraScannerProfile* defaultProfile = XPO::FindDefaultProfile(*unitOfWork_, device);
    if (defaultProfile == nullptr) {
        defaultProfile = CreateProfile(device);
        defaultProfile->SetIsDefault(true);
        unitOfWork_->CommitChanges();
    }
    currentProfile_ = defaultProfile;
    // Choosing the entry runs the list's handler.
    const int index = profileLookUpEdit_->findData(EntryData(defaultProfile));
    if (index != profileLookUpEdit_->currentIndex())
        profileLookUpEdit_->setCurrentIndex(index);
    else
        ProfileLookUpEdit_EditValueChanged(index);
}

XPO::CameraScannerProfile* ScannerControl::ProfileEntry(int index) const {
    if (index < 0 || index >= profileLookUpEdit_->count())
        return nullptr;
    return reinterpret_cast<XPO::CameraScannerProfile*>(
        profileLookUpEdit_->itemData(index).value<quintptr>());
}

void ScannerControl::FillProfileList() {
    // Entries follow the device's collection; the chosen entry stays what it
    // was (by record, not by position) and the handler does not run.
    const QSignalBlocker blocker(profileLookUpEdit_);
    XPO::CameraScannerProfile* chosen = ProfileEntry(profileLookUpEdit_->currentIndex());
    profileLookUpEdit_->clear();
    if (currentDevice_ != nullptr)
        for (XPO::CameraScannerProfile* profile : currentDevice_->CameraScannerProfiles())
            profileLookUpEdit_->addItem(profile->ToString(), EntryData(profile));
    const int index = chosen != nullptr ? profileLookUpEdit_->findData(EntryData(chosen)) : -1;
    profileLookUpEdit_->setCurrentIndex(index);
    profileChosen_ = index >= 0;
}

void ScannerControl::ShowProfileEntry(XPO::CameraScannerProfile* profile) {
    const QSignalBlocker blocker(profileLookUpEdit_);
    const int index = profile != nullptr ? profileLookUpEdit_->findData(EntryData(profile)) : -1;
    profileLookUpEdit_->setCurrentIndex(index);
    profileChosen_ = index >= 0;
}

void ScannerControl::ProfileLookUpEdit_EditValueChanged(int index) {
    const bool hadNoEntry = !profileChosen_;
    profileChosen_ = index >= 0;
    XPO::CameraScannerProfile* chosen = ProfileEntry(index);
    const std::shared_ptr<Wrappers::DeviceInfoWrapper> device = SelectedDevice();
    // Entries are only cleared by code, and never while the handler runs.
    if (device == nullptr || chosen == nullptr)
        return;
    if (device->IsScanner()) {
        currentProfile_ = chosen;
        return;
    }
    const CameraModeEnum mode = CameraMode();
    if (mode == CameraModeEnum::NotSet)
        return;
    try {
        // The live zoom and scroll positions belong to the profile being left.
        if (mode != CameraModeEnum::Captured && mode != CameraModeEnum::DisplayingLoadedImage)
            SaveSettings();
        currentProfile_ = chosen;
        if (mode != CameraModeEnum::DisplayingLoadedImage || !hadNoEntry) {
            StopCameraMonitoring();
            StartCameraMonitoring();
        }
    } catch (const std::exception& error) {
        ShowProfileError(error);
    }
}

void ScannerControl::ShowNoDeviceFlyout() {
    // The toolkit's own modal message with one "OK", over the capture window.
    Platform::Host::ShowMessage(QString::fromLatin1(STR_NoDeviceText),
                                QString::fromLatin1(STR_NoDeviceCaption), MessageIcon::None, true, QString::fromLatin1(Platform::Host::STR_CameraScannerTitle));
}

void ScannerControl::ShowProfileForm(XPO::CameraScannerProfile* profile) {
    const std::shared_ptr<Wrappers::DeviceInfoWrapper> device = SelectedDevice();
    Platform::Scanner::Item* item = device != nullptr && device->IsScanner() ? wiaItem_ : nullptr;
    // The control's own frame-size list goes in, not a copy.
    Forms::ScannerProfileForm form(profile->Oid(), item, frameSizes_, this);
    form.exec();
}

void ScannerControl::NewProfileButton_Click() {
    const std::shared_ptr<Wrappers::DeviceInfoWrapper> entry = SelectedDevice();
    if (entry == nullptr) {
        ShowNoDeviceFlyout();
        return;
    }
    try {
        XPO::CameraScannerSetting* device = XPO::FindCameraScannerSetting(*unitOfWork_, entry->Name);
        if (device == nullptr)
            device = currentDevice_;
        if (device == nullptr)
            return;
        XPO::CameraScannerProfile* profile = CreateProfile(device);
        ShowProfileForm(profile);
        // Into the profile that was current before the new one.
        SaveSettings();
        device->CameraScannerProfiles().Reload();
        currentProfile_ = device->CameraScannerProfiles().Contains(profile)
                              ? profile
                              : XPO::FindDefaultProfile(*unitOfWork_, device);
        // The list shows the profile in use, so choosing the old one again
        // is a change the list can see.
        ShowProfileEntry(currentProfile_);
    } catch (const std::exception& error) {
        ShowProfileError(error);
    }
}

void ScannerControl::ShowProfileButton_Click() {
    if (currentProfile_ == nullptr)
        return;
    const bool monitoring = CameraMode() == CameraModeEnum::Monitoring;
    int h = 0;
    int v = 0;
    // The view's own bars, each when it has one (the view state uses the same).
    auto setScrollPositions = [this](int x, int y) {
        if (auto* bar = qobject_cast<QScrollBar*>(hScroll_.data()))
            bar->setValue(x);
        if (auto* bar = qobject_cast<QScrollBar*>(vScroll_.data()))
            bar->setValue(y);
    };
    if (monitoring) {
        Helpers::DrawingControl::SuspendDrawing(pictureEdit_);
        if (auto* bar = qobject_cast<QScrollBar*>(hScroll_.data()))
            h = bar->value();
        if (auto* bar = qobject_cast<QScrollBar*>(vScroll_.data()))
            v = bar->value();
        pictureEdit_->SetAllowScrollViaMouseDrag(false);
        setScrollPositions(h, v);
    }
    try {
        const QSize size = currentProfile_->FrameSize();
        XPO::CameraScannerSetting* device = currentProfile_->CameraScannerSetting();

        // The editor offers the camera's frame sizes: list them now if no start did.
        const std::shared_ptr<Wrappers::DeviceInfoWrapper> entry = SelectedDevice();
        if (entry != nullptr && !entry->IsScanner() && frameSizes_.empty()) {
            if (videoDevice_ == nullptr) {
                const auto& camera = static_cast<const Wrappers::CameraDeviceInfoWrapper&>(*entry);
                videoDevice_ = Platform::Camera::OpenVideoCaptureDevice(camera.VideoDevice.MonikerString);
            }
            EnumeratedSupportedFrameSizes();
        }

        ShowProfileForm(currentProfile_);

        // The view state goes in first: it writes only zoom and scroll
        // positions, so what the editor committed meanwhile stays.
        SaveSettings();
        XPO::CameraScannerSetting* listed = currentDevice_ != nullptr ? currentDevice_ : device;
        if (listed != nullptr)
            listed->CameraScannerProfiles().Reload();
        if (currentProfile_ == nullptr || currentProfile_->IsDeleted() ||
            (listed != nullptr && !listed->CameraScannerProfiles().Contains(currentProfile_)))
            currentProfile_ = device != nullptr ? XPO::FindDefaultProfile(*unitOfWork_, device) : nullptr;
        // A name cleared in the editor: looked at once the editor's commit is
        // visible here, so the list never holds an entry without text.
        if (currentProfile_ != nullptr && currentProfile_->ProfileName().isEmpty()) {
            currentProfile_->SetProfileName(QStringLiteral("[No Name]"));
            unitOfWork_->CommitChanges();
            FillProfileList(); // the entry's text
        }
        ShowProfileEntry(currentProfile_);

        if (currentProfile_ != nullptr && currentProfile_->CameraScannerSetting() != nullptr &&
            currentProfile_->CameraScannerSetting()->ScannerType() == XPO::ScannerTypeEnum::CameraScanner &&
            currentProfile_->FrameSize() != size) {
            StopCameraMonitoring();
            StartCameraMonitoring();
        }
    } catch (const std::exception& error) {
        ShowProfileError(error);
    }
    if (monitoring) {
        pictureEdit_->SetAllowScrollViaMouseDrag(true);
        setScrollPositions(h, v);
        Helpers::DrawingControl::ResumeDrawing(pictureEdit_);
    }
}

} // namespace Vorn::Core::RDPClient::Controls
