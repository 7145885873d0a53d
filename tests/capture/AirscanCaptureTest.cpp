// The capture control scanning from a network scanner (our eSCL emulator
// behind SANE's airscan backend): the profile's own scanner choices reach the
// scanner, a feeder batch runs from the window, faults are said in plain
// words, and a page that never comes is dropped when the window closes.
#include "CaptureFixture.h"
#include "../platform/scanner/AirscanFixture.h"

#include "capture/CameraScannerProfileControl.h"
#include "capture/ScanChoicesEditor.h"
#include "capture/ScannerControl.h"
#include "capture/ScannerProfileForm.h"
#include "platform/scanner/Wia.h"
#include "store/CameraScannerProfile.h"
#include "store/UnitOfWork.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace Vorn::Testing {
namespace {

using Core::RDPClient::Controls::ScannerControl;
namespace Scanner = Platform::Scanner;
using Fault = EsclEmulator::Fault;

class AirscanCaptureTest : public AirscanFixtureT<CaptureTest> {
protected:
    void TearDown() override {
        OnWindowThread([this] { window_.reset(); });
        AirscanFixtureT<CaptureTest>::TearDown();
    }

    // Window thread: where the control lists the emulated scanner; -1 when it does not.
    int ListedIndex() const {
        int index = -1;
        for (size_t i = 0; i < control_->Devices().size(); ++i)
            if (control_->Devices()[i]->DeviceID.toStdString() == DeviceName())
                index = static_cast<int>(i);
        return index;
    }

    // Window thread: the capture window with the network scanner chosen.
    void OpenAndChoose() {
        window_ = std::make_unique<QDialog>();
        window_->resize(1024, 768);
        auto* layout = new QVBoxLayout(window_.get());
        control_ = new ScannerControl(window_.get());
        layout->addWidget(control_);
        QObject::connect(control_, &ScannerControl::ImageGrabbed, control_,
                         [this](QObject*, QImage image, bool) { raised_.push_back(image); });
        window_->show();
        ASSERT_TRUE(PumpUntil([&] { return control_->DevicesListed(); }));
        const int index = ListedIndex();
        ASSERT_GE(index, 0);
        EXPECT_EQ(control_->Devices()[static_cast<size_t>(index)]->Name.toStdString(), ListName());
        control_->SelectDevice(index);
        ASSERT_NE(control_->CurrentProfile(), nullptr);
        control_->CurrentProfile()->SetCurrentIntent(Scanner::WIA_INTENT_NONE);
        notifications_->Clear();
    }
    void PressScan() { control_->findChild<QPushButton*>(QStringLiteral("scanButton"))->click(); }
    std::vector<QString> BoxTexts() const {
        std::vector<QString> texts;
        for (const auto& box : notifications_->Messages())
            texts.push_back(box.text);
        return texts;
    }

    std::unique_ptr<QDialog> window_;
    ScannerControl* control_ = nullptr;
    std::vector<QImage> raised_;
};

TEST_F(AirscanCaptureTest, ProfileChoicesReachTheScannerAndTheFeederBatchRunsFromTheWindow) {
    Emulator().SetFeederPages(3);
    OnWindowThread([&] {
        OpenAndChoose();
        auto* profile = control_->CurrentProfile();
        profile->SetScanSource(static_cast<int>(Scanner::ScanSource::Feeder));
        profile->SetScanResolution(200);
        profile->SetScanColourMode(static_cast<int>(Scanner::ScanColourMode::Grey));
        profile->SetScanPageSize(static_cast<int>(Scanner::ScanPageSize::IdCard));
        PressScan();

        // Three sheets: the first two handed on, the last kept for Save.
        EXPECT_TRUE(BoxTexts().empty()) << BoxTexts().front().toStdString();
        ASSERT_EQ(raised_.size(), 2u);
        const QImage kept = control_->Image();
        ASSERT_FALSE(kept.isNull());
        for (const QImage& page : {raised_[0], raised_[1], kept}) {
            // 85.6 x 54 mm at 200 dpi.
            EXPECT_NEAR(page.width(), 674, 2);
            EXPECT_NEAR(page.height(), 425, 2);
            EXPECT_TRUE(page.allGray());
        }
    });
    const auto jobs = Emulator().Jobs();
    ASSERT_FALSE(jobs.empty());
    EXPECT_EQ(jobs[0].source, "Feeder");
    EXPECT_EQ(jobs[0].colorMode, "Grayscale8");
    EXPECT_EQ(jobs[0].resolution, 200);
}

TEST_F(AirscanCaptureTest, FaultsAreSaidInPlainWordsAndNothingIsKept) {
    struct Case {
        Fault fault;
        Scanner::ScanSource source;
        int sheets;
        const char* words;
    };
    // Page faults from the flatbed: from the feeder the batch goes on with the
    // next sheet, and that is the batch's own test.
    const Case cases[] = {
        {Fault::Jam, Scanner::ScanSource::Feeder, 3, "Paper is jammed"},
        {Fault::CoverOpen, Scanner::ScanSource::Feeder, 3, "cover is open"},
        {Fault::None, Scanner::ScanSource::Feeder, 0, "feeder is empty"},
        {Fault::ShortJpeg, Scanner::ScanSource::Flatbed, 3, "did not come through whole"},
        {Fault::Drop, Scanner::ScanSource::Flatbed, 3, "connection to the scanner was lost"},
    };
    OnWindowThread([&] {
        OpenAndChoose();
        control_->CurrentProfile()->SetScanResolution(75);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.words);
            control_->CurrentProfile()->SetScanSource(static_cast<int>(c.source));
            Emulator().SetFeederPages(c.sheets);
            Emulator().SetFault(c.fault);
            notifications_->Clear();
            PressScan();
            ASSERT_EQ(BoxTexts().size(), 1u);
            EXPECT_TRUE(BoxTexts()[0].contains(QString::fromLatin1(c.words))) << BoxTexts()[0].toStdString();
            EXPECT_TRUE(raised_.empty());
            EXPECT_TRUE(control_->Image().isNull()) << "a failed page is never kept as good";
        }
    });
}

TEST_F(AirscanCaptureTest, ClosingTheWindowDuringAPageThatNeverComesEndsTheScanWithinASecond) {
    Emulator().SetFault(Fault::NeverSend);
    OnWindowThread([&] {
        OpenAndChoose();
        control_->CurrentProfile()->SetScanResolution(75);
        QElapsedTimer sinceClose;
        QString dialogText;
        QTimer poll;
        poll.setInterval(50);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (sinceClose.isValid() || Emulator().PageRequests() == 0)
                return;
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* dialog = qobject_cast<QProgressDialog*>(w); dialog && dialog->isVisible())
                    dialogText = dialog->labelText();
            sinceClose.start();
            window_->close(); // what a remote cancel does to the capture window
        });
        poll.start();
        PressScan();
        ASSERT_TRUE(sinceClose.isValid());
        EXPECT_LT(sinceClose.elapsed(), 1000);
        // The dialog names the scanner as the list does, not by its SANE name.
        EXPECT_EQ(dialogText.toStdString(), "Transferring a page from " + ListName() + "...");
        EXPECT_TRUE(raised_.empty());
        EXPECT_TRUE(control_->Image().isNull());
        EXPECT_TRUE(BoxTexts().empty());
    });
    // The scanner was told to drop the job.
    ASSERT_EQ(Emulator().Jobs().size(), 1u);
    EXPECT_TRUE(Emulator().Jobs()[0].deletedWhileHeld);
}

TEST_F(AirscanCaptureTest, ASlowScannerIsOpenedWithoutHoldingTheWindowAndScansOnceItAnswers) {
    Emulator().SetCapabilitiesDelay(1500);
    OnWindowThread([&] {
        window_ = std::make_unique<QDialog>();
        auto* layout = new QVBoxLayout(window_.get());
        control_ = new ScannerControl(window_.get());
        layout->addWidget(control_);
        window_->show();
        ASSERT_TRUE(PumpUntil([&] { return control_->DevicesListed(); }));
        const int index = ListedIndex();
        ASSERT_GE(index, 0);
        QElapsedTimer selecting;
        selecting.start();
        control_->SelectDevice(index);
        EXPECT_LT(selecting.elapsed(), 1000) << "the selection waited for the scanner";
        auto* scan = control_->findChild<QPushButton*>(QStringLiteral("scanButton"));
        EXPECT_FALSE(scan->isEnabled());
        EXPECT_FALSE(control_->findChild<QWidget*>(QStringLiteral("deviceBusyLine"))->isHidden());
        EXPECT_EQ(control_->findChild<QLabel*>(QStringLiteral("deviceBusyLabel"))->text().toStdString(),
                  "Connecting to " + ListName() + "...");

        ASSERT_TRUE(PumpUntil([&] { return scan->isEnabled() && control_->CurrentProfile() != nullptr; }));
        EXPECT_TRUE(control_->findChild<QWidget*>(QStringLiteral("deviceBusyLine"))->isHidden());
        control_->CurrentProfile()->SetScanResolution(75);
        scan->click();
        EXPECT_FALSE(control_->Image().isNull());
        EXPECT_TRUE(BoxTexts().empty());
    });
}

TEST_F(AirscanCaptureTest, AScannerSwitchedOffAndOnAgainIsReconnectedOffTheWindowThreadAtScan) {
    OnWindowThread([&] {
        OpenAndChoose();
        control_->CurrentProfile()->SetScanResolution(75);
        Emulator().Stop();
        PressScan();
        ASSERT_EQ(BoxTexts().size(), 1u);
        EXPECT_TRUE(BoxTexts()[0].contains(QStringLiteral("does not answer"))) << BoxTexts()[0].toStdString();
        notifications_->Clear();

        // Back on, but slow to tell its capabilities: Scan does not wait for it.
        SwitchOnAgain();
        Emulator().SetCapabilitiesDelay(1500);
        auto* scan = control_->findChild<QPushButton*>(QStringLiteral("scanButton"));
        QElapsedTimer pressed;
        pressed.start();
        scan->click();
        EXPECT_LT(pressed.elapsed(), 1000) << "Scan waited for the scanner";
        EXPECT_FALSE(scan->isEnabled());
        ASSERT_TRUE(PumpUntil([&] { return scan->isEnabled(); }));
        control_->CurrentProfile()->SetScanResolution(75);
        scan->click();
        EXPECT_FALSE(control_->Image().isNull());
        EXPECT_TRUE(BoxTexts().empty()) << BoxTexts().front().toStdString();
    });
}

TEST_F(AirscanCaptureTest, ProfileEditorOffersTheScannersChoicesAndStoresThem) {
    OnWindowThread([&] {
        OpenAndChoose();
        std::vector<QSize> sizes;
        std::unique_ptr<Scanner::Device> device;
        Scanner::DeviceManager manager;
        for (Scanner::DeviceInfo& info : manager)
            if (info.DeviceID().toStdString() == DeviceName())
                device = info.Connect();
        ASSERT_TRUE(device);
        const int oid = control_->CurrentProfile()->Oid();
        Core::RDPClient::Forms::ScannerProfileForm form(oid, &device->Items(1), sizes);
        auto* choices = form.ProfileControl()->ScanChoices();
        ASSERT_NE(choices, nullptr);
        EXPECT_FALSE(choices->isHidden());
        auto texts = [](QComboBox* list) {
            QStringList out;
            for (int i = 0; i < list->count(); ++i)
                out << list->itemText(i);
            return out;
        };
        EXPECT_EQ(texts(choices->SourceList()),
                  QStringList({"As the scanner is set", "Flatbed", "Feeder", "Feeder, both sides"}));
        EXPECT_EQ(texts(choices->ResolutionList()),
                  QStringList({"By the quality", "75 dpi", "100 dpi", "150 dpi", "200 dpi", "300 dpi", "600 dpi"}));
        EXPECT_EQ(texts(choices->ColourList()), QStringList({"By the quality", "Colour", "Grey"}));
        EXPECT_FALSE(choices->PageWidth()->isEnabled());

        choices->SourceList()->setCurrentIndex(3);
        choices->ResolutionList()->setCurrentIndex(4);
        choices->ColourList()->setCurrentIndex(2);
        choices->PageSizeList()->setCurrentIndex(choices->PageSizeList()->findText(QStringLiteral("Custom")));
        EXPECT_TRUE(choices->PageWidth()->isEnabled());
        choices->PageWidth()->setValue(120.5);
        choices->PageHeight()->setValue(80);
        form.OkButton()->click();

        Core::RDPClient::XPO::UnitOfWork reread;
        auto* stored = reread.GetObjectByKey<Core::RDPClient::XPO::CameraScannerProfile>(oid);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->ScanSource(), static_cast<int>(Scanner::ScanSource::Duplex));
        EXPECT_EQ(stored->ScanResolution(), 200);
        EXPECT_EQ(stored->ScanColourMode(), static_cast<int>(Scanner::ScanColourMode::Grey));
        EXPECT_EQ(stored->ScanPageSize(), static_cast<int>(Scanner::ScanPageSize::Custom));
        EXPECT_EQ(stored->ScanPageWidth(), 1205);
        EXPECT_EQ(stored->ScanPageHeight(), 800);
    });
}

} // namespace
} // namespace Vorn::Testing
