// A real session on a Wayland desktop: wlfreerdp3 on Weston loads the built
// plug-in, whose windows are then Wayland clients; they are found and driven
// by name over AT-SPI only (no X11 calls reach them). The virtual signature
// pad is a device of its own, as a real pad is: it runs on an X server of its
// own beside the desktop, where the test signs on it with the mouse.
// Screenshots of the desktop go to the build tree (wayland-screens/).

#include "SessionHarness.h"
#include "messages/MessageFrames.h"
#include "messages/ToServerMessage.h"
#include "platform/padlink/SigString.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QImage>

#include <fstream>
#include <memory>
#include <regex>
#include <thread>

using namespace Vorn::Testing;
using namespace Vorn::Testing::E2e;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<TempDir> g_dir;
std::unique_ptr<XServer> g_desktopX; // Weston's output window lives here
std::unique_ptr<XServer> g_padX;     // the pad device's own screen
std::unique_ptr<WestonProcess> g_weston;
std::unique_ptr<AccessibilityBus> g_bus;
std::string g_skip, g_failure;

const std::regex kJoined(R"re(^joined client="([^"]*)")re");

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

} // namespace

class Wayland : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QProcess::execute("sh", {"-c", "command -v wlfreerdp3 && command -v weston && command -v Xvfb && "
                                           "command -v xdotool && command -v import"}) != 0) {
            g_skip = "wlfreerdp3, weston, Xvfb, xdotool or imagemagick missing (scripts/install-deps.sh)";
            return;
        }
        if (g_skip = AccessibilityBus::Missing(); !g_skip.empty())
            return;
        if (g_skip = PrivateAddinsProblem(); !g_skip.empty())
            return;
        g_dir = std::make_unique<TempDir>();
        g_desktopX = std::make_unique<XServer>();
        g_padX = std::make_unique<XServer>();
        if (!g_desktopX->Ok() || !g_padX->Ok()) {
            g_failure = "Xvfb did not start";
            return;
        }
        g_weston = std::make_unique<WestonProcess>(g_desktopX->Display(), g_dir->Path() / "runtime");
        if (!g_weston->Ok()) {
            g_failure = "Weston did not start:\n" + g_weston->Log();
            return;
        }
        g_bus = std::make_unique<AccessibilityBus>(g_desktopX->Display());
        if (g_bus->Address().isEmpty())
            g_failure = "the accessibility bus did not start";
    }
    static void TearDownTestSuite() {
        g_bus.reset();
        g_weston.reset();
        g_padX.reset();
        g_desktopX.reset();
        g_dir.reset();
    }

    void SetUp() override {
        if (!g_failure.empty())
            FAIL() << g_failure;
        if (!g_skip.empty()) {
            if (InCi())
                FAIL() << "missing prerequisite under CI=true: " << g_skip;
            GTEST_SKIP() << g_skip;
        }
        peer_ = std::make_unique<PeerProcess>(VORN_SERVER_PATH, dir_.Path());
        ASSERT_TRUE(peer_->Ok()) << peer_->Transcript();
        pad_ = std::make_unique<PadDeviceProcess>(VORN_PAD_DEVICE_PATH, g_padX->Display(), dir_.Path() / "pad");
        ASSERT_TRUE(pad_->Ok()) << pad_->Transcript();
        if (WithTray()) {
            auto trayEnv = QProcessEnvironment::systemEnvironment();
            trayEnv.insert("DBUS_SESSION_BUS_ADDRESS", g_bus->Address());
            tray_.setProcessEnvironment(trayEnv);
            tray_.setProcessChannelMode(QProcess::MergedChannels);
            tray_.start("/usr/bin/python3", {VORN_FAKE_SNI_WATCHER});
            ASSERT_TRUE(trayOut_.WaitFor(std::regex("^fake-sni: ready"), 15s)) << "the fake tray did not start";
        }
        auto env = g_weston->ClientEnvironment();
        env.emplace_back("DBUS_SESSION_BUS_ADDRESS", g_bus->Address());
        env.emplace_back("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
        client_ = std::make_unique<RdpClientProcess>(QString(), peer_->Port(), dir_.Path() / "home", QStringList{},
                                                     env);
        ASSERT_TRUE(peer_->WaitFor(kJoined, 30s)) << "no client joined the channel";
    }

    void TearDown() override {
        if (HasFailure())
            Screenshot("failure");
        if (client_ && peer_) {
            // The peer's end drops the connection; the client then ends by
            // itself, through Disconnected and Terminated.
            peer_.reset();
            const auto exit = client_->WaitExit(20s);
            EXPECT_TRUE(exit.has_value()) << "wlfreerdp3 did not end after the server went";
            EXPECT_NE(exit, std::optional<int>(-1)) << "wlfreerdp3 crashed";
            const std::string crash = client_->CrashReport();
            EXPECT_TRUE(crash.empty()) << "wlfreerdp3 crashed: " << crash;
        }
        if (HasFailure())
            std::cerr << (peer_ ? peer_->Transcript() : "") << (client_ ? client_->Log() : "")
                      << (pad_ ? pad_->Transcript() : "") << (g_weston ? g_weston->Log() : "");
        client_.reset();
        peer_.reset();
        pad_.reset();
        if (tray_.state() != QProcess::NotRunning) {
            tray_.terminate(); // its bus name goes with it
            tray_.waitForFinished(5000);
        }
    }

    // A desktop that hosts StatusNotifierItems (a fake one on the bus).
    virtual bool WithTray() const { return false; }

    // capture-window.py against the desktop's accessibility bus, as a Wayland client would see it.
    ProgramResult Drive(const QStringList& args, Seconds timeout = 60s) {
        auto env = g_weston->ClientEnvironment();
        env.emplace_back("DBUS_SESSION_BUS_ADDRESS", g_bus->Address());
        return RunProgram("/usr/bin/python3", QStringList{VORN_CAPTURE_WINDOW_SCRIPT} + args, env, timeout);
    }
    // The plug-in's shown windows by name, and whether each has the keyboard.
    std::vector<std::string> Windows() {
        std::vector<std::string> names;
        std::istringstream lines(Drive({"windows"}, 20s).output);
        std::string line;
        while (std::getline(lines, line))
            if (line.rfind("capture-window: window ", 0) == 0)
                names.push_back(line.substr(23));
        return names;
    }
    bool WaitForWindow(const std::string& entry, Seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            for (const auto& w : Windows())
                if (w == entry)
                    return true;
            std::this_thread::sleep_for(300ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }
    void Screenshot(const std::string& name) {
        const auto folder = std::filesystem::path(VORN_SCREENSHOT_DIR);
        std::filesystem::create_directories(folder);
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        EXPECT_TRUE(g_weston->Screenshot(folder / (test + "-" + name + ".png"))) << "no screenshot";
    }
    Vorn::Core::RDPClient::Data::ToServerMessage Reply(int number) {
        char name[32];
        std::snprintf(name, sizeof name, "reply-%04d.bin", number);
        const std::string frame = ReadFile(peer_->RepliesDir() / name);
        EXPECT_FALSE(frame.empty()) << "no reply " << number;
        return Vorn::Core::RDPClient::ParseReplyFrame(QByteArrayView(frame.data(), frame.size()));
    }

    TempDir dir_;
    QProcess tray_;
    LineReader trayOut_{tray_};
    std::unique_ptr<PeerProcess> peer_;
    std::unique_ptr<PadDeviceProcess> pad_;
    std::unique_ptr<RdpClientProcess> client_;
};

TEST_F(Wayland, WithoutATrayTheWindowStaysShownAndASignatureComesBack) {
    // Weston hosts no StatusNotifierItem and there is no XEmbed on Wayland:
    // the tray window is the plug-in's face, shown as an ordinary window.
    EXPECT_TRUE(WaitForWindow("Vorn TS Client: 127.0.0.1", 15s) ||
                WaitForWindow("Vorn TS Client: 127.0.0.1 [active]", 0s))
        << "no tray window shown";
    Screenshot("tray-window");

    ASSERT_TRUE(peer_->Command("signature 2"));
    const auto signer = RunProgram("bash", {VORN_SIGN_PAD_SCRIPT}, {{"DISPLAY", g_padX->Display()}}, 60s);
    ASSERT_EQ(signer.exitCode, 0) << signer.output;
    ASSERT_TRUE(peer_->Command("wait 20", 30s)) << "no reply";
    EXPECT_TRUE(peer_->Command("quiet 3", 10s)) << "a second reply came";
    const auto reply = Reply(1);
    EXPECT_EQ(static_cast<int>(reply.MessageType), 104);
    ASSERT_TRUE(reply.Data.has_value());
    const auto sig = Vorn::Platform::Pad::DecodeSigString(reply.Data->toStdString());
    EXPECT_GE(sig.strokes.size(), 1u) << reply.Data->toStdString();
}

TEST_F(Wayland, AnIDLoadedFromDiscComesBackAndTheWindowCameUpWithTheKeyboard) {
    QImage picture(83, 47, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 3, y * 5, (x * y) & 0xff));
    const auto file = dir_.File("id-card.png");
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string())));

    ASSERT_TRUE(peer_->Command("id 1 years auto"));
    // It cannot place itself on Wayland; it must still be in front, with the keyboard.
    EXPECT_TRUE(WaitForWindow("Vorn Camera Scanner [active]", 20s))
        << "the capture window did not take the keyboard";
    Screenshot("capture-window");
    const auto run = Drive({"save", "--source", QString::fromStdString(file.string())});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    ASSERT_TRUE(peer_->Command("wait 30", 40s)) << "no reply";
    const auto reply = Reply(1);
    EXPECT_EQ(static_cast<int>(reply.MessageType), 101);
    ASSERT_TRUE(reply.Data.has_value());
    EXPECT_EQ(QImage::fromData(*reply.Data, "PNG").convertToFormat(QImage::Format_RGB32), picture);
    EXPECT_TRUE(reply.ExpiryDate.has_value());
}

TEST_F(Wayland, ARemoteCancelClosesTheCaptureWindowAndNothingIsSent) {
    ASSERT_TRUE(peer_->Command("attachment"));
    ASSERT_TRUE(WaitForWindow("Vorn Camera Scanner [active]", 20s) || WaitForWindow("Vorn Camera Scanner", 0s))
        << "the capture window did not open";
    ASSERT_TRUE(peer_->Command("cancel"));
    const auto deadline = std::chrono::steady_clock::now() + 15s;
    bool gone = false;
    while (!gone && std::chrono::steady_clock::now() < deadline) {
        gone = Drive({"count"}, 20s).output.find("capture-window: open 0") != std::string::npos;
        if (!gone)
            std::this_thread::sleep_for(300ms);
    }
    EXPECT_TRUE(gone) << "the cancel did not close the window";
    EXPECT_TRUE(peer_->Command("quiet 4", 10s)) << "a reply came";
    Screenshot("after-cancel");
}

class WaylandWithTray : public Wayland {
protected:
    bool WithTray() const override { return true; }
};

TEST_F(WaylandWithTray, WhereTheDesktopHostsStatusNotifierItemsTheIconGoesThereAndNoWindowShows) {
    EXPECT_TRUE(trayOut_.WaitFor(std::regex("^fake-sni: registered "), 15s))
        << "no StatusNotifierItem was registered";
    // The tray window stays hidden once the icon is in the tray; the greeting still shows.
    ASSERT_TRUE(peer_->Command("startup"));
    std::this_thread::sleep_for(1s);
    for (const auto& w : Windows())
        EXPECT_EQ(w.find("Vorn TS Client"), std::string::npos) << "a tray window is shown: " << w;
    Screenshot("tray-icon");
}
