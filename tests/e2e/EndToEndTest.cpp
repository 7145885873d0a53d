// A real session end to end: xfreerdp under a private Xvfb loads the built
// plug-in and connects over loopback to vornts-server, which sends requests
// down the VORNTS channel and reports the replies that come back.

#include "SessionHarness.h"
#include "messages/Gzip.h"
#include "messages/MessageFrames.h"
#include "messages/ToServerMessage.h"
#include "platform/padlink/SigString.h"
#include "platform/scanner/SaneOptions.h"
#include "store/CameraScannerProfile.h"
#include "store/CameraScannerSetting.h"
#include "store/DataLayer.h"
#include "store/SystemSettings.h"
#include "store/UnitOfWork.h"
#include "support/EsclEmulator.h"
#include "support/LogFiles.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QImage>
#include <QSysInfo>

#include <fstream>
#include <memory>
#include <regex>
#include <thread>

using namespace Vorn::Testing;
using namespace Vorn::Testing::E2e;
using namespace std::chrono_literals;

namespace {

std::unique_ptr<XServer> g_x;
std::string g_skip;
std::string g_failure; // set up went wrong in a way that must not pass as a skip

const std::regex kJoined(R"re(^joined client="([^"]*)")re");
const std::regex kDisconnected(R"(^disconnected)");
const std::regex kPadWindow("^Virtual Signature Pad$");

// The virtual pad's window shows its LCD at a whole-number scale, and nothing else.
constexpr int kLcdWidth = 240;

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

} // namespace

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const QString client = ClientProgram();
        if (QProcess::execute("sh", {"-c", "command -v \"$0\" >/dev/null && command -v Xvfb >/dev/null && "
                                           "command -v xdotool >/dev/null",
                                     client}) != 0) {
            g_skip = client.toStdString() +
                     ", Xvfb or xdotool missing (scripts/install-deps.sh installs them)";
            return;
        }
        g_skip = PrivateAddinsProblem();
        if (!g_skip.empty())
            return;
        g_x = std::make_unique<XServer>();
        if (!g_x->Ok())
            g_failure = "Xvfb did not start";
    }
    static void TearDownTestSuite() {
        g_x.reset();
    }

    // A prerequisite missing: skipped here, an install fault under CI.
    static void SkipOrFail(const std::string& why) {
        if (InCi())
            FAIL() << "missing prerequisite under CI=true: " << why;
        GTEST_SKIP() << why;
    }

    void SetUp() override {
        if (!g_failure.empty())
            FAIL() << g_failure;
        if (!g_skip.empty())
            return SkipOrFail(g_skip);
        x_ = std::make_unique<XClient>(g_x->Display());
        ASSERT_TRUE(x_->Ok());
        peer_ = std::make_unique<PeerProcess>(VORN_SERVER_PATH, dir_.Path());
        ASSERT_TRUE(peer_->Ok()) << peer_->Transcript();
        pad_ = std::make_unique<PadDeviceProcess>(VORN_PAD_DEVICE_PATH, g_x->Display(), dir_.Path() / "pad");
        ASSERT_TRUE(pad_->Ok()) << pad_->Transcript();
    }

    void TearDown() override {
        std::optional<int> exit;
        if (client_ && client_->Running()) {
            // A message box left open holds the connection thread; a user would
            // dismiss it before closing the session.
            for (int i = 0; i < 3; ++i)
                if (auto box = WaitForPluginWindow("DIALOG", 0s))
                    DismissMessageBox(*box);
            exit = client_->CloseWindow(*x_);
            EXPECT_TRUE(exit.has_value()) << "xfreerdp did not exit after its window was closed";
            // A clean end: Disconnected and Terminated ran and the plug-in let
            // the library go without a crash.
            if (exit) {
                EXPECT_EQ(*exit, 0) << "xfreerdp ended badly after its window was closed";
            }
        } else if (client_ && !client_->Running()) {
            // It ended before the test could close it: whatever its status, not by a signal.
            EXPECT_NE(client_->WaitExit(0s), std::optional<int>(-1)) << "xfreerdp crashed";
        }
        // An abort in an exit handler (heap corruption) fails the test even
        // where the status did not show it.
        if (client_ && !client_->Running()) {
            const std::string crash = client_->CrashReport();
            EXPECT_TRUE(crash.empty()) << "xfreerdp crashed: " << crash;
        }
        if (HasFailure()) {
            std::cerr << (peer_ ? peer_->Transcript() : "") << (client_ ? client_->Log() : "")
                      << (pad_ ? pad_->Transcript() : "");
        }
        client_.reset();
        peer_.reset();
        pad_.reset();
    }

    // Starts xfreerdp and waits until the plug-in has joined the channel.
    std::string Connect(const QStringList& extra = {}) {
        client_ =
            std::make_unique<RdpClientProcess>(g_x->Display(), peer_->Port(), dir_.Path() / "home", extra);
        auto joined = peer_->WaitFor(kJoined, 30s);
        if (!joined)
            return {};
        std::smatch m;
        std::regex_search(*joined, m, kJoined);
        main_ = x_->WaitForWindow(client_->Pid(), std::regex("^FreeRDP"), 10s);
        return m[1];
    }

    // A window of the plug-in of the given kind ("DIALOG": a message box;
    // "UTILITY": the greeting alert), waited for.
    std::optional<XWindow> WaitForPluginWindow(const std::string& type, Seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            for (auto& w : PluginWindows())
                if (w.type == type)
                    return w;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    // Dismisses a message box as a user would: focus, then Enter on its OK button.
    bool DismissMessageBox(const XWindow& box) {
        x_->Focus(box.id);
        XDoTool(g_x->Display(), {"key", "--clearmodifiers", "Return"});
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            bool open = false;
            for (auto& w : PluginWindows())
                open = open || w.id == box.id;
            if (!open)
                return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    // Signs on the pad window as a person would: waits for the signing screen
    // (the Finish button drawn at the top right), drags a stroke through the
    // signing box, then taps Finish. Returns the LCD points of the stroke.
    std::vector<QPoint> SignOnPad(const XWindow& pad) {
        const int scale = std::max(1, pad.width / kLcdWidth);
        const int lcdHeight = pad.height / scale;
        const int finishX = kLcdWidth - 28, finishY = 12;
        const auto deadline = std::chrono::steady_clock::now() + 15s;
        while (x_->DarkPixels(pad.id, (finishX - 15) * scale, (finishY - 5) * scale, 30 * scale, 10 * scale) <
               20) {
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the pad never showed its signing screen";
                return {};
            }
            std::this_thread::sleep_for(100ms);
        }
        const QString id = QString::number(pad.id);
        auto at = [&](int x, int y) {
            return QStringList{"mousemove", "--window", id, QString::number(x * scale + scale / 2),
                               QString::number(y * scale + scale / 2)};
        };
        std::vector<QPoint> stroke;
        const int mid = 24 + (lcdHeight - 24) / 2, amp = (lcdHeight - 24) / 4;
        for (int i = 0; i <= 12; ++i)
            stroke.emplace_back(40 + i * 13, mid + (i % 2 ? amp : -amp));
        QStringList args = at(stroke[0].x(), stroke[0].y());
        args << "mousedown"
             << "1";
        for (std::size_t i = 1; i < stroke.size(); ++i)
            args << at(stroke[i].x(), stroke[i].y()) << "sleep"
                 << "0.03";
        args << "mouseup"
             << "1"
             << "sleep"
             << "0.3";
        args << at(finishX, finishY) << "click"
             << "1";
        EXPECT_TRUE(XDoTool(g_x->Display(), args));
        return stroke;
    }

    std::filesystem::path ReplyFile(int number) const {
        char name[32];
        std::snprintf(name, sizeof name, "reply-%04d.bin", number);
        return peer_->RepliesDir() / name;
    }

    // A request whose gzip header is followed by something that is not
    // deflate data, sent by the peer as it stands.
    bool SendCorruptRequest() {
        const auto corrupt = dir_.File("corrupt.bin");
        {
            std::ofstream f(corrupt, std::ios::binary);
            const char bytes[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03this is not deflate data";
            f.write(bytes, sizeof bytes - 1);
        }
        return peer_->Command("raw " + corrupt.string());
    }

    // The hidden tray window, known by its caption; another one than `except`.
    std::optional<unsigned long> WaitForTrayWindow(Seconds timeout, unsigned long except = 0) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            for (auto& w : x_->WindowsOf(client_->Pid(), false))
                if (w.name == "Vorn TS Client: 127.0.0.1" && w.id != except)
                    return w.id;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return std::nullopt;
    }

    // Windows of the xfreerdp process other than the session window itself.
    std::vector<XWindow> PluginWindows() {
        std::vector<XWindow> result;
        for (auto& w : x_->VisibleWindowsOf(client_->Pid()))
            if (!main_ || w.id != main_->id)
                result.push_back(w);
        return result;
    }

    TempDir dir_;
    std::unique_ptr<XClient> x_;
    std::unique_ptr<PeerProcess> peer_;
    std::unique_ptr<RdpClientProcess> client_;
    std::unique_ptr<PadDeviceProcess> pad_;
    std::optional<XWindow> main_;
};

TEST_F(EndToEnd, ClientJoinsTheChannelAndCaptionsItsWindowWithTheServer) {
    const std::string name = Connect();
    ASSERT_FALSE(name.empty()) << "no client joined the channel";
    // The name FreeRDP announces is the one the plug-in answers to.
    EXPECT_EQ(QString::fromStdString(name).toUpper(), QSysInfo::machineHostName().left(15).toUpper());
    // FreeRDP passes the server name as single-byte text; the hidden tray
    // window carries it in its caption.
    EXPECT_TRUE(WaitForTrayWindow(5s)) << "no window captioned \"Vorn TS Client: 127.0.0.1\"";
}

TEST_F(EndToEnd, RequestsWithoutAReplyAreServedQuietly) {
    ASSERT_FALSE(Connect().empty());
    // The greeting shows an alert on the workstation and answers nothing.
    ASSERT_TRUE(peer_->Command("startup"));
    EXPECT_TRUE(WaitForPluginWindow("UTILITY", 10s)) << "no greeting alert";
    // ClearSignature is accepted and ignored; a request for another
    // workstation is dropped without a word.
    ASSERT_TRUE(peer_->Command("clear"));
    ASSERT_TRUE(peer_->Command("signature to=ELSEWHERE"));
    ASSERT_TRUE(peer_->Command("startup to=ELSEWHERE"));
    EXPECT_TRUE(peer_->Command("quiet 4", 10s)) << "a reply came";
    EXPECT_FALSE(WaitForPluginWindow("DIALOG", 0s)) << "a message box opened";
    EXPECT_FALSE(x_->WaitForWindow(pad_->Pid(), kPadWindow, 0s)) << "a signature capture started";
}

TEST_F(EndToEnd, VcOptionRaisesTheLogLevelOfTheSession) {
    ASSERT_FALSE(Connect({"/vc:vornts,loglevel:debug,nosuchoption:1"}).empty());
    ASSERT_TRUE(peer_->Command("startup"));
    ASSERT_TRUE(WaitForPluginWindow("UTILITY", 10s)) << "no greeting alert";
    // Every event is on disc when it is written.
    const auto folder = dir_.Path() / "home" / ".local" / "share" / "Vorn" / "RDPClient";
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (log.find("Request handled: MessageType 7") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        log = ReadLogFiles(folder);
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_NE(log.find("[INF] Option \"loglevel:debug\" taken"), std::string::npos) << log;
    EXPECT_NE(log.find("[ERR] Option \"nosuchoption:1\" ignored: unknown option"), std::string::npos) << log;
    EXPECT_NE(log.find("[DBG] Connected: channel VORNTS open"), std::string::npos) << log;
    EXPECT_NE(log.find("[DBG] Request received: MessageType 7"), std::string::npos) << log;
    EXPECT_FALSE(WaitForPluginWindow("DIALOG", 0s)) << "a message box opened";
}

TEST_F(EndToEnd, TheClientsWorkingFolderStaysItsOwnForARelativeDrivePath) {
    // xfreerdp runs in its home folder; FreeRDP opens the files of a drive
    // redirected as ./docs relative to its working folder whenever the server
    // asks for them, so that folder must still be the client's own once the
    // plug-in has been loaded and the session is up.
    const auto home = dir_.Path() / "home";
    std::filesystem::create_directories(home / "docs");
    std::ofstream(home / "docs" / "hello.txt") << "hello";
    ASSERT_FALSE(Connect({"/drive:docs,./docs"}).empty());
    ASSERT_TRUE(WaitForTrayWindow(10s));
    const auto cwd = std::filesystem::read_symlink("/proc/" + std::to_string(client_->Pid()) + "/cwd");
    EXPECT_EQ(cwd, std::filesystem::canonical(home));
    EXPECT_TRUE(std::filesystem::exists(cwd / "docs" / "hello.txt"));
    // The session goes on as before: a request is served.
    ASSERT_TRUE(peer_->Command("startup"));
    EXPECT_TRUE(WaitForPluginWindow("UTILITY", 10s)) << "no greeting alert";
}

TEST_F(EndToEnd, SignatureCapturedOnThePadComesBackOnce) {
    ASSERT_FALSE(Connect().empty());
    ASSERT_TRUE(peer_->Command("signature 2"));
    auto pad = x_->WaitForWindow(pad_->Pid(), kPadWindow, 15s);
    ASSERT_TRUE(pad) << "the pad window did not open";
    const auto stroke = SignOnPad(*pad);
    ASSERT_FALSE(stroke.empty());
    ASSERT_TRUE(peer_->Command("wait 20", 30s)) << "no reply";
    // Exactly one: neither the thank-you screen nor the pad's reset answers again.
    EXPECT_TRUE(peer_->Command("quiet 4", 10s)) << "a second reply came";

    const std::string frame = ReadFile(ReplyFile(1));
    ASSERT_FALSE(frame.empty());
    const auto reply = Vorn::Core::RDPClient::ParseReplyFrame(QByteArrayView(frame.data(), frame.size()));
    EXPECT_EQ(static_cast<int>(reply.MessageType), 104);
    EXPECT_EQ(reply.ClientName, QSysInfo::machineHostName().left(15).toUpper());
    EXPECT_EQ(reply.ServerName, QStringLiteral("Server"));
    ASSERT_TRUE(reply.Data.has_value());
    // Data is the pad's signature string: the one stroke drawn in the signing
    // box (the Finish tap lies outside it), every point inside the pad's range.
    const auto sig = Vorn::Platform::Pad::DecodeSigString(reply.Data->toStdString());
    ASSERT_EQ(sig.strokes.size(), 1u) << reply.Data->toStdString();
    EXPECT_GE(sig.strokes[0].size(), stroke.size());
    for (const QPoint& p : sig.strokes[0]) {
        EXPECT_GE(p.x(), sig.xStart);
        EXPECT_LE(p.x(), sig.xStop);
        EXPECT_GE(p.y(), sig.yStart);
        EXPECT_LE(p.y(), sig.yStop);
    }
}

TEST_F(EndToEnd, LargeRequestArrivesInChunksAndDecodes) {
    ASSERT_FALSE(Connect().empty());
    // 150 000 bytes on the wire: First, 92 Middle and a Last chunk of 1600 bytes.
    ASSERT_TRUE(peer_->Command("signature 2 pad=150000"));
    auto sent = peer_->Output().Last(std::regex(R"(^sent CaptureSignature\(4\).* bytes=(\d+))"));
    ASSERT_TRUE(sent);
    EXPECT_GE(std::stoi(sent->substr(sent->rfind('=') + 1)), 150000);
    // It decoded: the capture it asks for starts and answers.
    auto pad = x_->WaitForWindow(pad_->Pid(), kPadWindow, 15s);
    ASSERT_TRUE(pad) << "the large request did not start a capture";
    EXPECT_FALSE(WaitForPluginWindow("DIALOG", 0s)) << "the large request was reported as a failure";
    ASSERT_FALSE(SignOnPad(*pad).empty());
    EXPECT_TRUE(peer_->Command("wait 20", 30s)) << "no reply";
}

TEST_F(EndToEnd, CorruptRequestIsReportedAndLaterRequestsWork) {
    ASSERT_FALSE(Connect().empty());
    ASSERT_TRUE(SendCorruptRequest());
    auto box = WaitForPluginWindow("DIALOG", 15s);
    ASSERT_TRUE(box) << "the corrupt request was not reported";
    ASSERT_TRUE(DismissMessageBox(*box)) << "the message box did not close";
    EXPECT_TRUE(peer_->Command("quiet 1", 5s));

    // The session goes on: a greeting and a signature are served as before.
    ASSERT_TRUE(peer_->Command("startup"));
    EXPECT_TRUE(WaitForPluginWindow("UTILITY", 10s)) << "no greeting after the corrupt request";
    ASSERT_TRUE(peer_->Command("signature 2"));
    auto pad = x_->WaitForWindow(pad_->Pid(), kPadWindow, 15s);
    ASSERT_TRUE(pad);
    ASSERT_FALSE(SignOnPad(*pad).empty());
    EXPECT_TRUE(peer_->Command("wait 20", 30s)) << "no reply after the corrupt request";
}

TEST_F(EndToEnd, ASignatureIsSignedAndAnsweredWhileAReadFailureBoxIsOpen) {
    // The pad is a device of its own: a message box of the plug-in, modal as
    // it is, does not keep the pen from the pad.
    ASSERT_FALSE(Connect().empty());
    ASSERT_TRUE(SendCorruptRequest());
    ASSERT_TRUE(WaitForPluginWindow("DIALOG", 15s)) << "the corrupt request was not reported";
    ASSERT_TRUE(peer_->Command("signature 2"));
    auto pad = x_->WaitForWindow(pad_->Pid(), kPadWindow, 15s);
    ASSERT_TRUE(pad) << "the pad window did not open";
    ASSERT_FALSE(SignOnPad(*pad).empty());
    EXPECT_TRUE(peer_->Command("wait 20", 30s)) << "no reply while the box was open";
    EXPECT_TRUE(WaitForPluginWindow("DIALOG", 0s)) << "the box is still there";
}

TEST_F(EndToEnd, APadDeviceKilledMidSignatureLeavesTheSessionAndTheNextRequestIsAnswered) {
    ASSERT_FALSE(Connect().empty());
    ASSERT_TRUE(peer_->Command("signature 2"));
    ASSERT_TRUE(x_->WaitForWindow(pad_->Pid(), kPadWindow, 15s)) << "the pad window did not open";
    pad_->Kill();
    // Unplugged mid-signature: nothing is answered and the session goes on.
    EXPECT_TRUE(peer_->Command("quiet 4", 10s)) << "a reply came from a pad that went";
    ASSERT_TRUE(client_->Running()) << "xfreerdp went with the pad";

    // Plugged in again: the next request is signed and answered.
    ASSERT_TRUE(pad_->Start()) << pad_->Transcript();
    ASSERT_TRUE(peer_->Command("signature 2"));
    auto pad = x_->WaitForWindow(pad_->Pid(), kPadWindow, 15s);
    ASSERT_TRUE(pad) << "the pad that came back did not open";
    ASSERT_FALSE(SignOnPad(*pad).empty());
    EXPECT_TRUE(peer_->Command("wait 20", 30s)) << "no reply once the pad was back";
    EXPECT_TRUE(client_->Running());
}

TEST_F(EndToEnd, ReconnectOpensTheChannelAgainAndServesTheNextRequest) {
    // FreeRDP reconnects by itself when the connection drops, in the same
    // process: the plug-in sees Disconnected and then a second Connected.
    ASSERT_FALSE(Connect({"/auto-reconnect", "/auto-reconnect-max-retries:5"}).empty());
    const auto first = WaitForTrayWindow(5s);
    ASSERT_TRUE(first);
    ASSERT_TRUE(peer_->Command("disconnect"));
    ASSERT_TRUE(peer_->Command("connect 30", 40s)) << "the client did not come back";
    EXPECT_TRUE(client_->Running());
    EXPECT_FALSE(WaitForPluginWindow("DIALOG", 1s)) << "the second Connected reported a failure";
    // Disconnected closed the first tray window for real; Connected made a new one.
    EXPECT_TRUE(WaitForTrayWindow(5s, *first)) << "no new tray window";
    bool firstStillThere = false;
    for (auto& w : x_->WindowsOf(client_->Pid(), false))
        firstStillThere = firstStillThere || w.id == *first;
    EXPECT_FALSE(firstStillThere) << "the first tray window outlived the disconnect";

    ASSERT_TRUE(peer_->Command("signature 2"));
    auto pad = x_->WaitForWindow(pad_->Pid(), kPadWindow, 15s);
    ASSERT_TRUE(pad) << "the new window did not serve the request";
    ASSERT_FALSE(SignOnPad(*pad).empty());
    EXPECT_TRUE(peer_->Command("wait 20", 30s)) << "no reply after the reconnect";
}

// --- Capture requests ----------------------------------------------------------
//
// The capture window is driven by name over AT-SPI (tools/vornts-server/
// capture-window.py) as a person would: choose the device, take the picture,
// Save or Cancel. The plug-in gets the demo's devices: SANE's test scanner
// (A4 colour pages) and a synthetic camera registered by its demo hook.

namespace {
const std::regex kCaptureWindow("^Vorn Camera Scanner$");
std::unique_ptr<AccessibilityBus> g_bus;
std::string g_captureSkip;
} // namespace

class CaptureEndToEnd : public EndToEnd {
protected:
    static void SetUpTestSuite() {
        EndToEnd::SetUpTestSuite();
        if (!g_skip.empty() || !g_failure.empty())
            return;
        g_captureSkip = AccessibilityBus::Missing();
        if (!g_captureSkip.empty())
            return;
        g_bus = std::make_unique<AccessibilityBus>(g_x->Display());
        if (g_bus->Address().isEmpty())
            g_failure = "the accessibility bus did not start";
    }
    static void TearDownTestSuite() {
        g_bus.reset();
        EndToEnd::TearDownTestSuite();
    }

    void SetUp() override {
        EndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!g_captureSkip.empty())
            return SkipOrFail(g_captureSkip);
        // SANE's test backend alone (no probing for real scanners), A4 colour at 150 dpi.
        const auto sane = dir_.Path() / "sane";
        std::filesystem::create_directories(sane);
        std::ofstream(sane / "dll.conf") << "test\n";
        std::ofstream(sane / "test.conf") << "number_of_devices 1\nmode Color\nresolution 150.0\n"
                                             "test-picture \"Color pattern\"\ngeometry_max 300.0\n"
                                             "br_x 210.0\nbr_y 297.0\n";
        // Read by the client started next (the harness passes the environment on).
        qputenv("SANE_CONFIG_DIR", QByteArray::fromStdString(sane.string()));
        qputenv("VORN_DEMO_SYNTHETIC_CAMERA", "1280x720");
        qputenv("DBUS_SESSION_BUS_ADDRESS", g_bus->Address().toUtf8());
        qputenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1");
    }
    void TearDown() override {
        EndToEnd::TearDown();
        for (const char* name : {"SANE_CONFIG_DIR", "VORN_DEMO_SYNTHETIC_CAMERA", "DBUS_SESSION_BUS_ADDRESS",
                                 "QT_LINUX_ACCESSIBILITY_ALWAYS_ON"})
            qunsetenv(name);
    }

    // capture-window.py with the arguments; its output lines, or a failure.
    ProgramResult Drive(const QStringList& args, Seconds timeout = 90s) {
        auto result = RunProgram(
            "/usr/bin/python3", QStringList{VORN_CAPTURE_WINDOW_SCRIPT} + args,
            {{"DISPLAY", g_x->Display()}, {"DBUS_SESSION_BUS_ADDRESS", g_bus->Address()}}, timeout);
        if (result.exitCode != 0)
            ADD_FAILURE() << "capture-window.py " << args.join(' ').toStdString() << " failed:\n"
                          << result.output;
        return result;
    }
    // The Unix time in ms the driver took just before pressing Save.
    static std::optional<std::int64_t> SavedAt(const ProgramResult& r) {
        std::smatch m;
        static const std::regex saved(R"(capture-window: saved at (\d+))");
        if (!std::regex_search(r.output, m, saved))
            return std::nullopt;
        return std::stoll(m[1]);
    }

    std::optional<XWindow> WaitForCaptureWindow(Seconds timeout) {
        return x_->WaitForWindow(client_->Pid(), kCaptureWindow, timeout);
    }
    bool WaitForCaptureWindowGone(Seconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (x_->WaitForWindow(client_->Pid(), kCaptureWindow, 0s)) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }

    Vorn::Core::RDPClient::Data::ToServerMessage Reply(int number) {
        const std::string frame = ReadFile(ReplyFile(number));
        EXPECT_FALSE(frame.empty()) << "no reply " << number;
        return Vorn::Core::RDPClient::ParseReplyFrame(QByteArrayView(frame.data(), frame.size()));
    }
    static QImage Picture(const Vorn::Core::RDPClient::Data::ToServerMessage& reply) {
        if (!reply.Data)
            return {};
        return QImage::fromData(*reply.Data, "PNG");
    }
};

TEST_F(CaptureEndToEnd, AnIDWithAnAutomaticExpiryComesBackWithThePictureAndTheSaveTimePlusAYear) {
    ASSERT_FALSE(Connect().empty());
    // A picture of our own, loaded from disc: the reply must carry exactly it.
    QImage picture(97, 61, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x * 2, y * 4, (x ^ y) & 0xff));
    const auto file = dir_.File("id-card.png");
    ASSERT_TRUE(picture.save(QString::fromStdString(file.string())));

    ASSERT_TRUE(peer_->Command("id 1 years auto"));
    const auto run = Drive({"save", "--source", QString::fromStdString(file.string())});
    ASSERT_TRUE(peer_->Command("wait 30", 40s)) << "no reply";
    const auto received = QDateTime::currentDateTime();
    EXPECT_TRUE(peer_->Command("quiet 3", 10s)) << "a second reply came";

    const auto reply = Reply(1);
    EXPECT_EQ(static_cast<int>(reply.MessageType), 101);
    EXPECT_EQ(reply.ClientName, QSysInfo::machineHostName().left(15).toUpper());
    EXPECT_EQ(reply.ServerName, QStringLiteral("Server"));
    EXPECT_FALSE(reply.DriverName || reply.FileName || reply.SignatureName);
    EXPECT_EQ(Picture(reply).convertToFormat(QImage::Format_RGB32), picture);
    ASSERT_TRUE(reply.TakenDate && reply.ExpiryDate);
    // "Captured On:" is set when Save completes, and the expiry is it plus a year.
    const auto savedAt = SavedAt(run);
    ASSERT_TRUE(savedAt);
    const QDateTime yearBefore = reply.ExpiryDate->ToQDateTime().addYears(-1);
    EXPECT_GE(yearBefore.toMSecsSinceEpoch(), *savedAt - 1000) << reply.ExpiryDate->ToIso8601().toStdString();
    EXPECT_LE(yearBefore, received.addSecs(1)) << reply.ExpiryDate->ToIso8601().toStdString();
    EXPECT_TRUE(WaitForCaptureWindowGone(5s));
}

TEST_F(CaptureEndToEnd, ADriversIDFromTheCameraComesBackWithTheDriversName) {
    ASSERT_FALSE(Connect().empty());
    ASSERT_TRUE(peer_->Command("driverid \"Ann Lee\""));
    Drive({"save", "--source", "camera"});
    ASSERT_TRUE(peer_->Command("wait 30", 40s)) << "no reply";
    const auto reply = Reply(1);
    EXPECT_EQ(static_cast<int>(reply.MessageType), 103);
    EXPECT_EQ(reply.DriverName, QStringLiteral("Ann Lee"));
    const QImage snapshot = Picture(reply);
    EXPECT_FALSE(snapshot.isNull());
    EXPECT_LE(snapshot.width(), 1280);
    EXPECT_LE(snapshot.height(), 720);
    // Without AutoIDExpiry the "Expiry:" field stays empty: the minimum date, no zone.
    ASSERT_TRUE(reply.ExpiryDate);
    EXPECT_EQ(reply.ExpiryDate->ToIso8601(), QStringLiteral("0001-01-01T00:00:00"));
    EXPECT_TRUE(reply.TakenDate.has_value());
}

TEST_F(CaptureEndToEnd, AnAttachmentFromTheScannerComesBackAsSendAttachmentOnly) {
    ASSERT_FALSE(Connect().empty());
    ASSERT_TRUE(peer_->Command("attachment"));
    Drive({"save", "--source", "scanner"});
    ASSERT_TRUE(peer_->Command("wait 60", 70s)) << "no reply";
    EXPECT_TRUE(peer_->Command("quiet 3", 10s)) << "a second reply came";
    EXPECT_FALSE(peer_->Output().Last(std::regex(R"(^reply #\d+ SendID\()")))
        << "an attachment was sent as an ID";
    const auto reply = Reply(1);
    EXPECT_EQ(static_cast<int>(reply.MessageType), 102);
    EXPECT_FALSE(reply.ExpiryDate || reply.DriverName);
    EXPECT_TRUE(reply.TakenDate.has_value());
    // An A4 page from the test scanner (at its 150 dpi, before any trim).
    const QImage page = Picture(reply);
    ASSERT_FALSE(page.isNull());
    EXPECT_GT(page.height(), page.width());
}

TEST_F(CaptureEndToEnd, TheUsersCancelSendsSendCancelWithSixNullKeys) {
    ASSERT_FALSE(Connect().empty());
    ASSERT_TRUE(peer_->Command("id 1 years auto"));
    Drive({"cancel"});
    ASSERT_TRUE(peer_->Command("wait 30", 40s)) << "no reply";
    // The reply as it came over the wire: every other key present and null.
    const std::string frame = ReadFile(ReplyFile(1));
    ASSERT_GT(frame.size(), 4u);
    const QByteArray json = Vorn::Core::RDPClient::Helpers::Gzip::Decompress(
        QByteArrayView(frame.data() + 4, frame.size() - 4), 1 << 20);
    for (const char* key : {"Data", "DriverName", "ExpiryDate", "FileName", "SignatureName", "TakenDate"})
        EXPECT_TRUE(json.contains(QByteArray("\"") + key + "\":null")) << key << " in " << json.toStdString();
    const auto reply = Reply(1);
    EXPECT_EQ(static_cast<int>(reply.MessageType), 106);
    EXPECT_EQ(reply.ServerName, QStringLiteral("Server"));
    EXPECT_TRUE(WaitForCaptureWindowGone(5s));
}

TEST_F(CaptureEndToEnd, ARemoteCancelClosesTheWindowAndNothingIsSent) {
    ASSERT_FALSE(Connect().empty());
    ASSERT_TRUE(peer_->Command("attachment"));
    ASSERT_TRUE(WaitForCaptureWindow(20s)) << "the capture window did not open";
    ASSERT_TRUE(peer_->Command("cancel"));
    EXPECT_TRUE(WaitForCaptureWindowGone(15s)) << "the cancel did not close the window";
    EXPECT_TRUE(peer_->Command("quiet 4", 10s)) << "a reply came";
    EXPECT_FALSE(WaitForPluginWindow("DIALOG", 0s)) << "a message box opened";
}

TEST_F(CaptureEndToEnd, ACaptureInTheScannerTestSendsNothing) {
    ASSERT_FALSE(Connect().empty());
    Drive({"scanner-test"});
    ASSERT_TRUE(WaitForCaptureWindow(20s)) << "the scanner test did not open the capture window";
    Drive({"save", "--source", "camera"});
    EXPECT_TRUE(WaitForCaptureWindowGone(10s));
    EXPECT_TRUE(peer_->Command("quiet 4", 10s)) << "the scanner test sent a reply";
}

TEST_F(CaptureEndToEnd, ADisconnectWhileTheWindowIsOpenClosesItAndTheNextSessionCaptures) {
    ASSERT_FALSE(Connect({"/auto-reconnect", "/auto-reconnect-max-retries:5"}).empty());
    ASSERT_TRUE(peer_->Command("id 1 years auto"));
    ASSERT_TRUE(WaitForCaptureWindow(20s));
    ASSERT_TRUE(peer_->Command("disconnect"));
    ASSERT_TRUE(peer_->Command("connect 30", 40s)) << "the client did not come back";
    EXPECT_TRUE(WaitForCaptureWindowGone(10s)) << "the capture window outlived the disconnect";
    EXPECT_TRUE(client_->Running());
    EXPECT_FALSE(WaitForPluginWindow("DIALOG", 1s)) << "a failure was reported";
    EXPECT_TRUE(peer_->Command("quiet 2", 10s)) << "the closed window replied";

    ASSERT_TRUE(peer_->Command("attachment"));
    Drive({"save", "--source", "scanner"});
    ASSERT_TRUE(peer_->Command("wait 60", 70s)) << "no reply after the reconnect";
    EXPECT_EQ(static_cast<int>(Reply(1).MessageType), 102);
}

// --- A network scanner --------------------------------------------------------
//
// Our eSCL scanner emulator (in this process, on 127.0.0.1) behind SANE's
// airscan backend is the client's only scanner. The store the client opens is
// prepared beforehand with that scanner chosen last and a default profile of
// the scanner's own choices: the feeder, 200 dpi, grey, an ID card.

class NetworkScannerEndToEnd : public CaptureEndToEnd {
protected:
    static constexpr const char* kDeviceName = "airscan:e0:Front Desk MFP";
    static constexpr const char* kListName = "eSCL Front Desk MFP";

    void SetUp() override {
        CaptureEndToEnd::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        emulator_ = std::make_unique<EsclEmulator>();
        const auto sane = dir_.Path() / "sane-airscan";
        std::filesystem::create_directories(sane);
        if (!PrepareAirscanBackend(sane.string(), "Front Desk MFP", emulator_->Url()))
            return SkipOrFail("SANE's airscan backend (sane-airscan) is not installed");
        qputenv("SANE_CONFIG_DIR", QByteArray::fromStdString(sane.string()));
        SeedStore();
    }
    void TearDown() override {
        CaptureEndToEnd::TearDown();
        emulator_.reset();
    }

    void SeedStore() {
        namespace XPO = Vorn::Core::RDPClient::XPO;
        namespace S = Vorn::Platform::Scanner;
        const auto folder = dir_.Path() / "home" / ".local" / "share" / "Vorn" / "RDPClient";
        std::filesystem::create_directories(folder);
        XPO::InitializeDataLayer(folder / "Vorn.Core.RDPClientDatabase.db");
        {
            XPO::UnitOfWork uow;
            uow.CreateObject<XPO::SystemSettings>()->SetLastUsedDevice(QString::fromLatin1(kDeviceName));
            auto* device = uow.CreateObject<XPO::CameraScannerSetting>();
            device->SetName(QString::fromLatin1(kListName));
            device->SetDeviceID(QString::fromLatin1(kListName));
            device->SetScannerType(XPO::ScannerTypeEnum::Scanner);
            auto* profile = uow.CreateObject<XPO::CameraScannerProfile>();
            profile->SetProfileName(QStringLiteral("ID cards from the feeder"));
            profile->SetCameraScannerSetting(device);
            profile->SetIsDefault(true);
            profile->SetScanSource(static_cast<int>(S::ScanSource::Feeder));
            profile->SetScanResolution(200);
            profile->SetScanColourMode(static_cast<int>(S::ScanColourMode::Grey));
            profile->SetScanPageSize(static_cast<int>(S::ScanPageSize::IdCard));
            uow.CommitChanges();
        }
        XPO::CloseDataLayer();
    }

    std::unique_ptr<EsclEmulator> emulator_;
};

TEST_F(NetworkScannerEndToEnd, AnIDFromTheFeederComesBackAtTheProfilesSizeResolutionAndMode) {
    emulator_->SetFeederPages(1);
    ASSERT_FALSE(Connect().empty());
    ASSERT_TRUE(peer_->Command("id 1 years auto"));
    Drive({"save", "--source", "scanner", "--device", QString::fromLatin1(kListName)});
    ASSERT_TRUE(peer_->Command("wait 60", 70s)) << "no reply";
    EXPECT_TRUE(peer_->Command("quiet 3", 10s)) << "a second reply came";
    const auto reply = Reply(1);
    EXPECT_EQ(static_cast<int>(reply.MessageType), 101);
    const QImage id = Picture(reply);
    ASSERT_FALSE(id.isNull());
    // 85.6 x 54 mm at 200 dpi, grey.
    EXPECT_NEAR(id.width(), 674, 2);
    EXPECT_NEAR(id.height(), 425, 2);
    EXPECT_TRUE(id.allGray());
    const auto jobs = emulator_->Jobs();
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_EQ(jobs[0].source, "Feeder");
    EXPECT_EQ(jobs[0].colorMode, "Grayscale8");
    EXPECT_EQ(jobs[0].resolution, 200);
}

TEST_F(NetworkScannerEndToEnd, ARemoteCancelDuringASilentTransferClosesTheWindowWithinASecond) {
    emulator_->SetFault(EsclEmulator::Fault::NeverSend);
    ASSERT_FALSE(Connect().empty());
    ASSERT_TRUE(peer_->Command("attachment"));
    Drive({"scan", "--source", "scanner", "--device", QString::fromLatin1(kListName)});
    const auto asked = std::chrono::steady_clock::now() + 20s;
    while (emulator_->PageRequests() == 0 && std::chrono::steady_clock::now() < asked)
        std::this_thread::sleep_for(20ms);
    ASSERT_GT(emulator_->PageRequests(), 0) << "the page was never asked for";
    std::this_thread::sleep_for(300ms); // the transfer is under way and silent
    ASSERT_TRUE(WaitForCaptureWindow(0s));
    const auto cancelled = std::chrono::steady_clock::now();
    ASSERT_TRUE(peer_->Command("cancel"));
    ASSERT_TRUE(WaitForCaptureWindowGone(10s)) << "the cancel did not close the window";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - cancelled);
    EXPECT_LT(took.count(), 1000) << "the window closed " << took.count() << " ms after the cancel";
    EXPECT_TRUE(peer_->Command("quiet 4", 10s)) << "a reply came";
    EXPECT_FALSE(WaitForPluginWindow("DIALOG", 0s)) << "a message box opened";
    ASSERT_EQ(emulator_->Jobs().size(), 1u);
    EXPECT_TRUE(emulator_->Jobs()[0].deletedWhileHeld) << "the scanner was not told";
}
