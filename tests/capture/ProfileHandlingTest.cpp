// The capture control's profiles with a synthetic camera and a real store:
// the first profile of a device, switching profiles on a live camera,
// "New Profile" and "..." with the editor window driven from a timer, the
// fall-back to the default after a deletion and the camera restart after a
// frame-size change.
#include "CameraControlFixture.h"

#include "capture/CameraScannerProfileControl.h"
#include "capture/ScannerControl.h"
#include "capture/ScannerProfileForm.h"
#include "imaging/PictureEdit.h"
#include "platform/camera/SyntheticCamera.h"
#include "store/UnitOfWork.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace Vorn::Testing {
namespace {

using namespace Core::RDPClient;
using Controls::ScannerControl;
using Enums::CameraModeEnum;
using Forms::ScannerProfileForm;
using XPO::CameraScannerProfile;
using XPO::CameraScannerSetting;
using XPO::UnitOfWork;

// While the next modal editor window is open: runs steps on it, then closes
// it with the title bar when the steps left it open.
class EditorDriver {
public:
    explicit EditorDriver(std::function<void(ScannerProfileForm&)> steps) : steps_(std::move(steps)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* form = qobject_cast<ScannerProfileForm*>(QApplication::activeModalWidget());
            if (form == nullptr)
                return;
            timer_.stop();
            ran_ = true;
            steps_(*form);
            if (form->isVisible())
                form->close();
        });
        timer_.start();
    }
    bool Ran() const { return ran_; }

private:
    std::function<void(ScannerProfileForm&)> steps_;
    QTimer timer_;
    bool ran_ = false;
};

class ProfileHandlingTest : public CameraControlTest {
protected:
    // A camera "Cam A" listed in a shown control; heldImage as in OpenControlWindow.
    void OpenWindow(QImage heldImage = {}) {
        Platform::Camera::SyntheticCameraConfig config;
        config.name = QStringLiteral("Cam A");
        config.capabilities = {{QSize(640, 480), 30, 30}, {QSize(1280, 720), 30, 30}};
        OpenControlWindow(std::move(config), std::move(heldImage));
    }

    // On the window thread: choose the camera and wait for its preview.
    void SelectCamera() {
        const int index = CameraIndex();
        ASSERT_GE(index, 0);
        control_->SelectDevice(index);
        ASSERT_TRUE(PumpUntil([&] { return control_->CameraMode() == CameraModeEnum::Monitoring; }));
    }

    // The camera's device record with the named profiles; the first is the default.
    std::vector<int> SeedProfiles(const std::vector<QString>& names) {
        return Platform::Host::WindowThread::Instance().Call([&] {
            UnitOfWork uow;
            auto* device = uow.CreateObject<CameraScannerSetting>();
            device->SetName(QStringLiteral("Cam A"));
            device->SetDeviceID(QStringLiteral("Cam A"));
            device->SetScannerType(XPO::ScannerTypeEnum::CameraScanner);
            std::vector<CameraScannerProfile*> made;
            for (const QString& name : names) {
                auto* profile = uow.CreateObject<CameraScannerProfile>();
                profile->SetProfileName(name);
                profile->SetCameraScannerSetting(device);
                profile->SetIsDefault(made.empty());
                profile->SetFrameSize({640, 480});
                profile->SetFrameRate(30);
                made.push_back(profile);
            }
            uow.CommitChanges();
            std::vector<int> oids;
            for (auto* p : made)
                oids.push_back(p->Oid());
            return oids;
        });
    }

    // What the file holds, read by a fresh unit of work (window thread).
    struct Row {
        int oid;
        QString name;
        bool isDefault;
        bool autoSkew;
        int zoom, hpos;
        QSize frameSize;
    };
    std::vector<Row> CommittedProfiles() {
        UnitOfWork uow;
        std::vector<Row> rows;
        for (CameraScannerProfile* p : uow.GetObjects<CameraScannerProfile>())
            rows.push_back({p->Oid(), p->ProfileName(), p->IsDefault(), p->AutoSkew(), p->Zoom(), p->Hpos(),
                            p->FrameSize()});
        return rows;
    }

    QComboBox* ProfileList() { return Find<QComboBox>("profileLookUpEdit"); }
};

TEST_F(ProfileHandlingTest, FirstChoiceOfADeviceCreatesItsDefaultProfile) {
    OpenWindow();
    OnWindowThread([&] {
        SelectCamera();
        const auto rows = CommittedProfiles();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].name, "New Cam A Profile");
        EXPECT_TRUE(rows[0].isDefault);
        ASSERT_NE(control_->CurrentProfile(), nullptr);
        EXPECT_EQ(control_->CurrentProfile()->Oid(), rows[0].oid);
        EXPECT_EQ(ProfileList()->currentText(), "New Cam A Profile");
    });
}

TEST_F(ProfileHandlingTest, ADeviceWithProfilesStartsWithItsDefault) {
    const std::vector<int> oids = SeedProfiles({QStringLiteral("Day"), QStringLiteral("Night")});
    OpenWindow();
    OnWindowThread([&] {
        SelectCamera();
        EXPECT_EQ(control_->CurrentProfile()->Oid(), oids[0]);
        ASSERT_EQ(ProfileList()->count(), 2);
        EXPECT_EQ(ProfileList()->itemText(1), "Night");
        EXPECT_EQ(CommittedProfiles().size(), 2u); // nothing created
    });
}

TEST_F(ProfileHandlingTest, NewProfileWithoutADeviceShowsTheFlyoutAndCreatesNothing) {
    OpenWindow();
    OnWindowThread([&] {
        auto* button = Find<QPushButton>("newProfileButton");
        button->setEnabled(true); // off without a device; the handler must hold on its own too
        button->click();
        const auto boxes = notifications_->Messages();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, "Vorn Camera Scanner");
        EXPECT_EQ(boxes[0].caption, "No camera or scanner chosen");
        EXPECT_EQ(boxes[0].text, "Choose a camera or scanner in the Device list first.");
        EXPECT_TRUE(boxes[0].toolkitStyle);
        EXPECT_TRUE(CommittedProfiles().empty());
        EXPECT_EQ(control_->CurrentProfile(), nullptr);
    });
}

TEST_F(ProfileHandlingTest, LiveCameraStoresTheViewStateInTheProfileItLeavesAndRestarts) {
    const std::vector<int> oids = SeedProfiles({QStringLiteral("Day"), QStringLiteral("Night")});
    OpenWindow();
    OnWindowThread([&] {
        SelectCamera();
        Find<QSlider>("zoomTrackBarControl")->setValue(180);
        QScrollBar* h = control_->PictureView()->horizontalScrollBar();
        ASSERT_GT(h->maximum(), 40) << "the zoomed picture must be wider than the view";
        h->setValue(40);
        ProfileList()->setCurrentIndex(1);
        // The restart is under way: the old camera stopped, the new one waits
        // for its first frame.
        EXPECT_EQ(control_->CameraMode(), CameraModeEnum::Initialising);
        EXPECT_EQ(control_->CurrentProfile()->Oid(), oids[1]);
        const auto rows = CommittedProfiles();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0].zoom, 180);
        EXPECT_EQ(rows[0].hpos, 40);
        EXPECT_EQ(rows[1].zoom, 0); // the profile chosen was not written
        EXPECT_TRUE(PumpUntil([&] { return control_->CameraMode() == CameraModeEnum::Monitoring; }));
    });
}

TEST_F(ProfileHandlingTest, NewProfileAndOkLeaveOneMoreCommittedProfileInUse) {
    OpenWindow();
    OnWindowThread([&] {
        SelectCamera();
        const int defaultOid = control_->CurrentProfile()->Oid();
        EditorDriver driver([](ScannerProfileForm& form) {
            auto* editor = form.ProfileControl();
            EXPECT_EQ(editor->ProfileNameTextEdit()->text(), "New Cam A Profile");
            editor->ProfileNameTextEdit()->setText(QStringLiteral("Night"));
            editor->AutoskewCheckEdit()->setChecked(true);
            // The control's frame-size list was handed over.
            EXPECT_EQ(editor->FramesizeLookupEdit()->count(), 2);
            form.OkButton()->click();
        });
        Find<QPushButton>("newProfileButton")->click();
        EXPECT_TRUE(driver.Ran());
        const auto rows = CommittedProfiles();
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[1].name, "Night");
        EXPECT_TRUE(rows[1].autoSkew);
        EXPECT_FALSE(rows[1].isDefault);
        EXPECT_TRUE(rows[0].isDefault);
        EXPECT_EQ(rows[0].oid, defaultOid);
        ASSERT_NE(control_->CurrentProfile(), nullptr);
        EXPECT_EQ(control_->CurrentProfile()->Oid(), rows[1].oid);
        EXPECT_EQ(control_->CurrentProfile()->ProfileName(), "Night");
        EXPECT_EQ(ProfileList()->count(), 2);
        EXPECT_EQ(ProfileList()->currentText(), "Night");
    });
}

// Deleting the profile the editor was opened for leaves the default in use,
// whether the editor came from "New Profile" or from "...".
class DeleteInEditor : public ProfileHandlingTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(DeleteInEditor, FallsBackToTheDefault) {
    const bool fromShow = std::string(GetParam()) == "showProfileButton";
    const std::vector<int> oids = SeedProfiles({QStringLiteral("Day"), QStringLiteral("Night")});
    OpenWindow();
    OnWindowThread([&] {
        SelectCamera();
        if (fromShow) {
            ProfileList()->setCurrentIndex(1);
            ASSERT_TRUE(PumpUntil([&] { return control_->CameraMode() == CameraModeEnum::Monitoring; }));
            ASSERT_EQ(control_->CurrentProfile()->Oid(), oids[1]);
        }
        EditorDriver driver([](ScannerProfileForm& form) { form.DeleteButton()->click(); });
        Find<QAbstractButton>(GetParam())->click();
        EXPECT_TRUE(driver.Ran());
        const auto rows = CommittedProfiles();
        // "New Profile" deleted the new one; "..." the second seeded one.
        ASSERT_EQ(rows.size(), fromShow ? 1u : 2u);
        ASSERT_NE(control_->CurrentProfile(), nullptr);
        EXPECT_EQ(control_->CurrentProfile()->Oid(), oids[0]);
        EXPECT_EQ(ProfileList()->currentText(), "Day");
        EXPECT_EQ(ProfileList()->count(), static_cast<int>(rows.size()));
    });
}

INSTANTIATE_TEST_SUITE_P(Openers, DeleteInEditor, ::testing::Values("newProfileButton", "showProfileButton"));

// "..." on a live camera: the view keeps its scroll positions and drag
// scrolling, and the camera restarts only when the frame size changed.
TEST_F(ProfileHandlingTest, EditorFromTheLiveViewRestartsTheCameraOnlyForANewFrameSize) {
    OpenWindow();
    for (const bool newSize : {false, true}) {
        SCOPED_TRACE(newSize ? "frame size changed" : "name changed");
        OnWindowThread([&] {
            if (control_->CameraMode() != CameraModeEnum::Monitoring)
                SelectCamera();
            Find<QSlider>("zoomTrackBarControl")->setValue(180);
            QScrollBar* h = control_->PictureView()->horizontalScrollBar();
            h->setValue(30);
            const QSize before = control_->CurrentProfile()->FrameSize();
            EditorDriver driver([&](ScannerProfileForm& form) {
                auto* editor = form.ProfileControl();
                if (newSize) {
                    QComboBox* sizes = editor->FramesizeLookupEdit();
                    sizes->setCurrentIndex(sizes->currentIndex() == 0 ? 1 : 0);
                } else {
                    editor->ProfileNameTextEdit()->setText(QStringLiteral("Renamed"));
                }
                form.OkButton()->click();
            });
            Find<QToolButton>("showProfileButton")->click();
            EXPECT_TRUE(driver.Ran());
            EXPECT_EQ(control_->CameraMode(),
                      newSize ? CameraModeEnum::Initialising : CameraModeEnum::Monitoring);
            EXPECT_EQ(control_->CurrentProfile()->FrameSize() != before, newSize);
            if (!newSize) {
                EXPECT_EQ(h->value(), 30);
                EXPECT_TRUE(control_->PictureView()->AllowScrollViaMouseDrag());
                EXPECT_EQ(control_->CurrentProfile()->ProfileName(), "Renamed");
                EXPECT_EQ(ProfileList()->currentText(), "Renamed");
            }
            EXPECT_TRUE(PumpUntil([&] { return control_->CameraMode() == CameraModeEnum::Monitoring; }));
        });
    }
}

TEST_F(ProfileHandlingTest, ClearedNameBecomesNoName) {
    OpenWindow();
    OnWindowThread([&] {
        SelectCamera();
        EditorDriver driver([](ScannerProfileForm& form) {
            form.ProfileControl()->ProfileNameTextEdit()->clear();
            form.OkButton()->click();
        });
        Find<QToolButton>("showProfileButton")->click();
        EXPECT_TRUE(driver.Ran());
        EXPECT_EQ(control_->CurrentProfile()->ProfileName(), "[No Name]");
        EXPECT_EQ(CommittedProfiles().at(0).name, "[No Name]");
        EXPECT_EQ(ProfileList()->currentText(), "[No Name]");
    });
}

// A scanner (SANE's test backend): its editor shows the "Scanner" group with
// the scanner's intent flags, and choosing a profile only changes the one in use.
TEST_F(ProfileHandlingTest, ScannerProfilesSwitchWithoutACamera) {
    OpenWindow();
    OnWindowThread([&] {
        int index = -1;
        for (std::size_t i = 0; i < control_->Devices().size() && index < 0; ++i)
            if (control_->Devices()[i]->IsScanner())
                index = static_cast<int>(i);
        ASSERT_GE(index, 0) << "SANE's test backend lists no scanner";
        control_->SelectDevice(index);
        ASSERT_NE(control_->CurrentProfile(), nullptr);
        const int first = control_->CurrentProfile()->Oid();
        EXPECT_EQ(control_->CurrentProfile()->ProfileName(),
                  QStringLiteral("New %1 Profile").arg(control_->SelectedDevice()->Name));

        EditorDriver driver([](ScannerProfileForm& form) {
            auto* editor = form.ProfileControl();
            EXPECT_FALSE(editor->ScannerGroup()->isHidden());
            EXPECT_TRUE(editor->CameraScannerGroup()->isHidden());
            EXPECT_TRUE(editor->ImageIntentLookupEdit()->HasItems());
            editor->ProfileNameTextEdit()->setText(QStringLiteral("Letters"));
            form.OkButton()->click();
        });
        Find<QPushButton>("newProfileButton")->click();
        EXPECT_TRUE(driver.Ran());
        EXPECT_EQ(control_->CurrentProfile()->ProfileName(), "Letters");

        ProfileList()->setCurrentIndex(
            ProfileList()->findText(QStringLiteral("New %1 Profile").arg(control_->SelectedDevice()->Name)));
        EXPECT_EQ(control_->CurrentProfile()->Oid(), first);
        EXPECT_EQ(control_->CameraMode(), CameraModeEnum::NotSet);
        EXPECT_EQ(control_->CurrentCamera(), nullptr);
    });
}

// Reviewing a held image with a camera chosen: nothing started the camera,
// so "..." opens it from its moniker to list its frame sizes for the editor,
// and the held image stays on show.
TEST_F(ProfileHandlingTest, EditorListsFrameSizesOfACameraThatWasNotStarted) {
    QImage held(200, 100, QImage::Format_RGB888);
    held.fill(Qt::darkCyan);
    OpenWindow(held);
    OnWindowThread([&] {
        ASSERT_EQ(control_->CameraMode(), CameraModeEnum::DisplayingLoadedImage);
        const int index = CameraIndex();
        ASSERT_GE(index, 0);
        control_->SelectDevice(index);
        ASSERT_TRUE(control_->FrameSizes().empty());
        std::vector<QString> offered;
        EditorDriver driver([&](ScannerProfileForm& form) {
            QComboBox* sizes = form.ProfileControl()->FramesizeLookupEdit();
            for (int i = 0; i < sizes->count(); ++i)
                offered.push_back(sizes->itemText(i));
        });
        Find<QToolButton>("showProfileButton")->click();
        EXPECT_TRUE(driver.Ran());
        EXPECT_EQ(offered, (std::vector<QString>{"640 x 480", "1280 x 720"}));
        EXPECT_EQ(control_->FrameSizes().size(), 2u);
        EXPECT_EQ(control_->CameraMode(), CameraModeEnum::DisplayingLoadedImage);
        EXPECT_EQ(control_->PictureView()->Image().size(), QSize(200, 100));
    });
}

} // namespace
} // namespace Vorn::Testing
