// The capture control on a workstation with no scanner and no camera. A
// program of its own: SANE reads where its configuration lives only once per
// process, and the other capture tests enable its test backend for theirs.
#include "CaptureFixture.h"

#include "capture/ScannerControl.h"
#include "platform/camera/SyntheticCamera.h"
#include "store/UnitOfWork.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

#include <fstream>

namespace Vorn::Testing {
namespace {

using Core::RDPClient::Controls::ScannerControl;
using Core::RDPClient::Enums::CameraModeEnum;
namespace XPO = Core::RDPClient::XPO;

class NoDevicesTest : public CaptureTest {
protected:
    void SetUp() override {
        CaptureTest::SetUp();
        // A SANE configuration without a single backend, in place before SANE
        // first starts in this program.
        std::ofstream(saneDir_.File("dll.conf")) << "";
        setenv("SANE_CONFIG_DIR", saneDir_.Path().c_str(), 1);
    }
    TempDir saneDir_;
};

TEST_F(NoDevicesTest, TheListShowsPleaseSelectAndNothingIsPreselected) {
    OnWindowThread([&] {
        {
            // The store still names the scanner of an earlier session.
            XPO::UnitOfWork uow;
            uow.CreateObject<XPO::SystemSettings>()->SetLastUsedDevice(QStringLiteral("test:0"));
            uow.CommitChanges();
        }
        QWidget window;
        auto* layout = new QVBoxLayout(&window);
        auto* control = new ScannerControl(&window);
        layout->addWidget(control);
        QSignalSpy loaded(control, &ScannerControl::DevicesLoaded);
        window.show();
        ASSERT_TRUE(PumpUntil([&] { return loaded.count() > 0; }));

        auto* list = control->findChild<QComboBox*>(QStringLiteral("deviceLookUpEdit"));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->count(), 0);
        EXPECT_EQ(list->currentIndex(), -1);
        EXPECT_EQ(list->placeholderText(), QStringLiteral("Please Select..."));
        EXPECT_TRUE(control->Devices().empty());
        EXPECT_EQ(control->SelectedDevice(), nullptr);
        EXPECT_EQ(control->CameraMode(), CameraModeEnum::NotSet);
        // "Monitor" still shows, the busy line is gone.
        EXPECT_FALSE(control->findChild<QWidget*>(QStringLiteral("monitorButton"))->isHidden());
        EXPECT_TRUE(control->findChild<QWidget*>(QStringLiteral("deviceBusyLine"))->isHidden());
        // A plain line says so and what to check.
        auto* line = control->findChild<QLabel*>(QStringLiteral("noDeviceLine"));
        ASSERT_NE(line, nullptr);
        EXPECT_FALSE(line->isHidden());
        EXPECT_TRUE(line->text().contains(QStringLiteral("switched on")));
        EXPECT_TRUE(line->text().contains(QStringLiteral("sane-airscan")));
        // The stored choice waits for its device to come back.
        XPO::UnitOfWork uow;
        EXPECT_EQ(XPO::FindSystemSettings(uow)->LastUsedDevice(), QStringLiteral("test:0"));
        EXPECT_TRUE(notifications_->Messages().empty());

        // A camera plugged in afterwards: "Look again" finds it and the line goes.
        auto camera = Platform::Camera::RegisterSyntheticCamera({.name = QStringLiteral("Late Cam")});
        auto* lookAgain = control->findChild<QPushButton*>(QStringLiteral("lookAgainButton"));
        ASSERT_NE(lookAgain, nullptr);
        EXPECT_FALSE(lookAgain->accessibleName().isEmpty());
        lookAgain->click();
        ASSERT_TRUE(PumpUntil([&] { return loaded.count() > 1; }));
        EXPECT_EQ(list->count(), 1);
        EXPECT_EQ(list->itemText(0), QStringLiteral("Late Cam"));
        EXPECT_TRUE(line->isHidden());
    });
}

} // namespace
} // namespace Vorn::Testing
