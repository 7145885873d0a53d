// The scanner component against a network scanner: our eSCL emulator on
// 127.0.0.1 behind SANE's airscan backend, driven as the capture flow drives
// it. Pages come through on their own thread, so a scanner that keeps a page
// back never holds the window thread, and every fault a network scanner has
// comes out as its own ScannerFault.

#include "AirscanFixture.h"

#include "platform/host/WindowThread.h"
#include "platform/scanner/SaneSession.h"
#include "platform/scanner/Wia.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPushButton>
#include <QTimer>

#include <sane/sane.h>

#include "support/TempDir.h"

#include <csignal>
#include <filesystem>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Vorn::Platform::Scanner;
using Vorn::Platform::Host::WindowThread;
using Vorn::Testing::AirscanFixture;
using Fault = Vorn::Testing::EsclEmulator::Fault;

namespace {

class AirscanScannerTest : public AirscanFixture {
protected:
    static std::unique_ptr<Device> Connect() {
        DeviceManager manager;
        for (DeviceInfo& info : manager)
            if (info.DeviceID().toStdString() == DeviceName())
                return info.Connect();
        ADD_FAILURE() << "no device " << DeviceName();
        return nullptr;
    }

    static void Set(Item& item, const char* name, const QVariant& value) {
        Property* p = item.Properties().Find(QString::fromLatin1(name));
        ASSERT_NE(p, nullptr) << name;
        p->SetValue(value);
    }

    // One page; the decoded picture, or nothing when cancelled.
    static std::optional<QImage> Page(Item& item) {
        auto file = WindowThread::Instance().Call([&] { return CommonDialog().ShowTransfer(item, wiaFormatJPEG); });
        if (!file)
            return std::nullopt;
        QImage image;
        image.loadFromData(file->FileData().BinaryData(), "JPEG");
        return image;
    }

    static ScannerFault FaultOfPage(Item& item) {
        try {
            Page(item);
        } catch (const ScannerError& e) {
            return e.Fault();
        }
        return ScannerFault::Other;
    }

    // Runs a transfer whose page never comes and ends it with `end` once the
    // dialog shows; how long the dialog stayed after that.
    template <typename End>
    static qint64 CancelledAfter(Item& item, End end, QWidget** ownerOut = nullptr) {
        qint64 elapsed = -1;
        WindowThread::Instance().Call([&] {
            auto owner = std::make_unique<QWidget>();
            owner->setWindowTitle(QStringLiteral("Owner"));
            owner->show();
            if (ownerOut)
                *ownerOut = owner.get();
            QElapsedTimer clock;
            QTimer timer;
            timer.setInterval(50);
            bool ended = false;
            QObject::connect(&timer, &QTimer::timeout, [&] {
                if (ended || Emulator().PageRequests() == 0)
                    return; // wait until the page has been asked for
                for (QWidget* w : QApplication::topLevelWidgets()) {
                    if (w->objectName() == TransferDialogObjectName && w->isVisible()) {
                        ended = true;
                        clock.start();
                        end(w, owner);
                        return;
                    }
                }
            });
            timer.start();
            auto file = CommonDialog().ShowTransfer(item, wiaFormatJPEG, false, owner.get());
            elapsed = clock.isValid() ? clock.elapsed() : -1;
            EXPECT_FALSE(file.has_value()) << "a cancelled transfer brings nothing back";
        });
        return elapsed;
    }
};

TEST_F(AirscanScannerTest, FlatbedPageHasTheAskedResolutionModeAndArea) {
    auto device = Connect();
    ASSERT_TRUE(device);
    Item& item = device->Items(1);
    Set(item, "resolution", 100);
    Set(item, "mode", QStringLiteral("Gray"));
    auto page = Page(item);
    ASSERT_TRUE(page);
    // The whole platen (8.5 x 11.69 in) at 100 dpi.
    EXPECT_EQ(page->width(), 850);
    EXPECT_EQ(page->height(), 1169);
    EXPECT_TRUE(page->isGrayscale());
    const auto jobs = Emulator().Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].source, "Platen");
    EXPECT_EQ(jobs[0].colorMode, "Grayscale8");
    EXPECT_EQ(jobs[0].resolution, 100);
}

TEST_F(AirscanScannerTest, FeederGivesEverySheetThenReportsItEmptyAndDuplexGivesBothSides) {
    for (const auto& [source, pagesPerSheet] : {std::pair{"ADF", 1}, std::pair{"ADF Duplex", 2}}) {
        SCOPED_TRACE(source);
        Emulator().SetFeederPages(2);
        int pages = 0;
        ScannerFault end = ScannerFault::Other;
        for (int i = 0; i < 6; ++i) {
            auto device = Connect(); // anew for every page, as the flow does
            ASSERT_TRUE(device);
            Item& item = device->Items(1);
            Set(item, "resolution", 75);
            Set(item, "source", QString::fromLatin1(source));
            try {
                ASSERT_TRUE(Page(item));
                ++pages;
            } catch (const ScannerError& e) {
                end = e.Fault();
                EXPECT_EQ(e.Status(), SANE_STATUS_NO_DOCS);
                break;
            }
        }
        EXPECT_EQ(pages, 2 * pagesPerSheet);
        EXPECT_EQ(end, ScannerFault::OutOfPaper);
        SaneSession::Instance().CloseAll();
    }
}

TEST_F(AirscanScannerTest, EveryNetworkFaultIsToldApart) {
    struct Case {
        const char* name;
        Fault fault;
        const char* source;
        int sheets;
        ScannerFault expected;
    };
    const Case cases[] = {
        {"jam", Fault::Jam, "ADF", 3, ScannerFault::Jammed},
        {"cover open", Fault::CoverOpen, "ADF", 3, ScannerFault::CoverOpen},
        {"empty feeder", Fault::None, "ADF", 0, ScannerFault::OutOfPaper},
        {"dropped mid-page", Fault::Drop, "Flatbed", 3, ScannerFault::ConnectionLost},
        {"JPEG cut short", Fault::ShortJpeg, "Flatbed", 3, ScannerFault::PageCutShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Emulator().SetFeederPages(c.sheets);
        Emulator().SetFault(c.fault);
        auto device = Connect();
        ASSERT_TRUE(device);
        Item& item = device->Items(1);
        Set(item, "resolution", 150);
        Set(item, "source", QString::fromLatin1(c.source));
        try {
            Page(item);
            ADD_FAILURE() << "no failure";
        } catch (const ScannerError& e) {
            EXPECT_EQ(e.Fault(), c.expected) << e.what();
            EXPECT_NE(PlainWords(e), QString::fromUtf8(e.what())) << "said in plain words";
        }
        Emulator().SetFault(Fault::None);
        device.reset();
        SaneSession::Instance().CloseAll();
    }
    // Afterwards the scanner works as before.
    auto device = Connect();
    ASSERT_TRUE(device);
    EXPECT_TRUE(Page(device->Items(1)));
}

TEST_F(AirscanScannerTest, PageThatNeverComesIsCancelledWithinASecondAndTheNextPageIsFresh) {
    auto device = Connect();
    ASSERT_TRUE(device);
    Item& item = device->Items(1);
    Set(item, "resolution", 75);
    Emulator().SetFault(Fault::NeverSend);

    const qint64 byButton = CancelledAfter(item, [](QWidget* dialog, auto&) {
        if (auto* cancel = dialog->findChild<QPushButton*>())
            cancel->click();
    });
    EXPECT_GE(byButton, 0);
    EXPECT_LT(byButton, 1000);

    const qint64 byClosing = CancelledAfter(item, [](QWidget*, auto& owner) { owner->close(); });
    EXPECT_GE(byClosing, 0);
    EXPECT_LT(byClosing, 1000);

    const qint64 byGoing = CancelledAfter(item, [](QWidget*, auto& owner) { owner.reset(); });
    EXPECT_GE(byGoing, 0);
    EXPECT_LT(byGoing, 1000);

    // The scanner was told each time (the job deleted while it held the
    // page back), and a healthy page afterwards comes from a job of its own.
    Emulator().SetFault(Fault::None);
    auto page = Page(item);
    ASSERT_TRUE(page);
    const auto jobs = Emulator().Jobs();
    ASSERT_EQ(jobs.size(), 4u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_TRUE(jobs[i].deletedWhileHeld) << "job " << i;
    EXPECT_FALSE(jobs.back().deletedWhileHeld);
    EXPECT_EQ(jobs.back().pagesSent, 1);
}

TEST_F(AirscanScannerTest, BusyScannerIsToldAndItsRetriesCanBeCancelled) {
    Emulator().SetFault(Fault::Busy);
    auto device = Connect();
    ASSERT_TRUE(device);
    Item& item = device->Items(1);
    Set(item, "resolution", 75);
    // While the backend retries by itself, the dialog stays live.
    qint64 elapsed = -1;
    WindowThread::Instance().Call([&] {
        QTimer::singleShot(300, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->objectName() == TransferDialogObjectName && w->isVisible())
                    if (auto* cancel = w->findChild<QPushButton*>()) {
                        cancel->click();
                        return;
                    }
        });
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(CommonDialog().ShowTransfer(item, wiaFormatJPEG).has_value());
        elapsed = clock.elapsed();
    });
    EXPECT_LT(elapsed, 1300);
    // Left to its retries, the backend gives up with "busy".
    EXPECT_EQ(FaultOfPage(item), ScannerFault::Busy);
}

TEST_F(AirscanScannerTest, ScannerSwitchedOffAfterTheListWasMadeIsUnreachable) {
    auto device = Connect();
    ASSERT_TRUE(device);
    Item& item = device->Items(1);
    Set(item, "resolution", 75);
    Emulator().Stop();
    EXPECT_EQ(FaultOfPage(item), ScannerFault::Unreachable);
}

#ifdef VORNTS_DEVICES_TOOL
// The support tool scanning from the network scanner: Ctrl-C while the
// scanner holds the page back ends it at once with 130, the scanner told.
TEST_F(AirscanScannerTest, DevicesToolEndsOnCtrlCWhileThePageNeverComes) {
    Emulator().SetFault(Fault::NeverSend);
    Vorn::Testing::TempDir work;
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (chdir(work.Path().c_str()) != 0)
            _exit(126);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, STDOUT_FILENO);
        dup2(devnull, STDERR_FILENO);
        execl(VORNTS_DEVICES_TOOL, VORNTS_DEVICES_TOOL, "scan", DeviceName().c_str(), "--out", "page",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    QElapsedTimer waited;
    waited.start();
    while (Emulator().PageRequests() == 0 && waited.elapsed() < 20000)
        usleep(20000);
    ASSERT_GT(Emulator().PageRequests(), 0) << "the tool never asked for the page";
    QElapsedTimer sinceInterrupt;
    sinceInterrupt.start();
    kill(child, SIGINT);
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && sinceInterrupt.elapsed() < 10000)
        usleep(10000);
    if (done == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the tool did not end after Ctrl-C";
    }
    EXPECT_LT(sinceInterrupt.elapsed(), 1000);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_FALSE(std::filesystem::exists(work.File("page-001.jpg")));
    ASSERT_EQ(Emulator().Jobs().size(), 1u);
    EXPECT_TRUE(Emulator().Jobs()[0].deletedWhileHeld);
}
#endif

} // namespace
