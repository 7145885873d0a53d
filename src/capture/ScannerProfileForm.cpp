#include "capture/ScannerProfileForm.h"
#include "ui/ScreenFit.h"

#include "capture/CameraScannerProfileControl.h"
#include "platform/host/UserMessages.h"
#include "platform/host/UserNotifications.h"
#include "platform/scanner/Wia.h"
#include "store/CameraScannerProfile.h"
#include "store/UnitOfWork.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace Vorn::Core::RDPClient::Forms {

using Platform::Host::MessageIcon;

ScannerProfileForm::ScannerProfileForm(int scannerProfileOID, Platform::Scanner::Item* item,
                                       std::vector<QSize>& resolutionList, QWidget* parent)
    : ScannerProfileForm(Tag{}, scannerProfileOID, item != nullptr ? &item->Properties() : nullptr,
                         resolutionList, parent) {
    if (item == nullptr)
        return;
    try {
        cameraScannerProfileControl_->SetScanChoicesOffered(item->Offered());
        designHeight_ = kScannerClientHeight; // room for the scanner's choices
        resize(kClientWidth, designHeight_);
    } catch (const std::exception&) {
        // A scanner that cannot tell leaves its choices out of the window.
    }
}

ScannerProfileForm::ScannerProfileForm(int scannerProfileOID, Platform::Scanner::Properties& itemProperties,
                                       std::vector<QSize>& resolutionList, QWidget* parent)
    : ScannerProfileForm(Tag{}, scannerProfileOID, &itemProperties, resolutionList, parent) {}

ScannerProfileForm::ScannerProfileForm(Tag, int scannerProfileOID,
                                       Platform::Scanner::Properties* itemProperties,
                                       std::vector<QSize>& resolutionList, QWidget* parent)
    : QDialog(parent), uow(std::make_unique<XPO::UnitOfWork>()), scannerProfileOID_(scannerProfileOID),
      resolutionList_(resolutionList) {
    setObjectName(QStringLiteral("ScannerProfileForm"));
    setWindowTitle(QStringLiteral("Scanner Profile Form"));
    setAccessibleName(windowTitle());
    // Topmost, a close box only: no minimise, no maximise, no size grip.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    setSizeGripEnabled(false);

    cameraScannerProfileControl_ = new Controls::CameraScannerProfileControl(this);
    okButton_ = new QPushButton(QStringLiteral("Ok"), this);
    okButton_->setObjectName(QStringLiteral("OkButton"));
    okButton_->setAccessibleName(QStringLiteral("Ok"));
    okButton_->setDefault(true);
    deleteButton_ = new QPushButton(QStringLiteral("Delete"), this);
    deleteButton_->setObjectName(QStringLiteral("DeleteButton"));
    deleteButton_->setAccessibleName(QStringLiteral("Delete"));
    // Enter in a field must never delete the profile.
    deleteButton_->setAutoDefault(false);
    deleteButton_->setDefault(false);

    // Leaves without writing anything: the window's unit of work goes with it.
    cancelButton_ = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton_->setObjectName(QStringLiteral("CancelButton"));
    cancelButton_->setAccessibleName(QStringLiteral("Cancel"));
    cancelButton_->setAutoDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, &QDialog::reject);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(10, 10, 10, 10);
    root->addWidget(cameraScannerProfileControl_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(deleteButton_);
    buttons->addStretch(1);
    buttons->addWidget(okButton_);
    buttons->addWidget(cancelButton_);
    root->addLayout(buttons);
    resize(kClientWidth, kClientHeight);

    connect(okButton_, &QPushButton::clicked, this, &ScannerProfileForm::OkButton_Click);
    connect(deleteButton_, &QPushButton::clicked, this, &ScannerProfileForm::DeleteButton_Click);

    // The profile from the window's own unit of work; then the frame sizes.
    cameraScannerProfileControl_->SetCameraScannerProfile(
        uow->GetObjectByKey<XPO::CameraScannerProfile>(scannerProfileOID_));
    // Without a profile (deleted meanwhile) there is nothing to delete either.
    deleteButton_->setEnabled(cameraScannerProfileControl_->CameraScannerProfile() != nullptr &&
                              !cameraScannerProfileControl_->CameraScannerProfile()->IsDefault());
    cameraScannerProfileControl_->SetFrameSizes(resolutionList_);
    if (itemProperties != nullptr)
        ReadScannerProperties(*itemProperties);
}

ScannerProfileForm::~ScannerProfileForm() {
    form_Disposed();
}

void ScannerProfileForm::form_Disposed() {
    // The control lets go of the profile before its unit of work, which holds
    // it, is released with every uncommitted change.
    cameraScannerProfileControl_->SetCameraScannerProfile(nullptr);
    uow.reset();
}

void ScannerProfileForm::ReadScannerProperties(Platform::Scanner::Properties& properties) {
    XPO::CameraScannerProfile* profile = cameraScannerProfileControl_->CameraScannerProfile();
    for (Platform::Scanner::Property& property : properties) {
        const QString& name = property.Name();
        if (name == QLatin1String("Brightness") || name == QLatin1String("Contrast")) {
            const bool brightness = name == QLatin1String("Brightness");
            try {
                // The range first: the bar then never holds a clipped value
                // that could find its way back into the profile.
                const int minimum = property.SubTypeMin();
                const int maximum = property.SubTypeMax();
                const int step = property.SubTypeStep();
                const int value = property.Value().toInt();
                if (brightness)
                    cameraScannerProfileControl_->SetBrightnessRange(minimum, maximum, step);
                else
                    cameraScannerProfileControl_->SetContrastRange(minimum, maximum, step);
                if (profile != nullptr) {
                    if (brightness)
                        profile->SetBrightness(value);
                    else
                        profile->SetContrast(value);
                }
            } catch (const std::exception&) {
                // A scanner that cannot say (or went away) leaves the stored
                // value as it is; the rest of the walk goes on.
            }
        } else if (name == QLatin1String("Current Intent")) {
            try {
                cameraScannerProfileControl_->SetIntentItems(property.Value().toInt());
            } catch (const std::exception&) {
                cameraScannerProfileControl_->RemoveIntentEditor();
            }
        }
    }
}

void ScannerProfileForm::OkButton_Click() {
    try {
        uow->CommitChanges();
    } catch (const std::exception& error) {
        // A failed commit leaves the file and the unit of work as they were:
        // the edits are still here to retry.
        Platform::Host::TellUser(QString::fromLatin1(Platform::Host::STR_CameraScannerTitle),
                                 {QString::fromLatin1(STR_SaveFailed), QStringLiteral("Your changes are still here."),
                                  QStringLiteral("Press Ok to try again, or Cancel to leave them.")},
                                 MessageIcon::Error, QString::fromStdString(error.what()));
        return;
    }
    accept();
}

void ScannerProfileForm::DeleteButton_Click() {
    XPO::CameraScannerProfile* profile = cameraScannerProfileControl_->CameraScannerProfile();
    if (profile != nullptr) {
        try {
            // The deletion goes through a unit of work of its own: marking the
            // window's copy deleted cannot be taken back, and a failed commit
            // must leave the window with its profile and edits. The window's
            // unit of work holds nothing else to write: its only other edits
            // (the default rule) disable "Delete".
            XPO::UnitOfWork deletion;
            if (auto* stored = deletion.GetObjectByKey<XPO::CameraScannerProfile>(profile->Oid())) {
                stored->Delete();
                deletion.CommitChanges();
            }
        } catch (const std::exception& error) {
            Platform::Host::TellUser(QString::fromLatin1(Platform::Host::STR_CameraScannerTitle),
                                     {QString::fromLatin1(STR_DeleteFailed), QStringLiteral("It is still there."),
                                      QStringLiteral("Try again later; another program may be using the settings.")},
                                     MessageIcon::Error, QString::fromStdString(error.what()));
            return;
        }
    }
    accept();
}

void ScannerProfileForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!centred_) {
        centred_ = true;
        // Its designed size where the screen has room, else what the screen
        // allows; centred.
        Helpers::FitWindowToScreen(this, QSize(kClientWidth, designHeight_));
    }
}

} // namespace Vorn::Core::RDPClient::Forms
