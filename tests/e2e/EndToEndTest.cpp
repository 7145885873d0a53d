// A real session end to end: xfreerdp under a private Xvfb loads the built
// plug-in and connects over loopback to vornts-server, which sends requests
// down the VORNTS channel and reports the replies that come back.

#include "SessionHarness.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <QFile>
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

const std::regex kJoined(R"(^joined client="([^"]*)")");
const std::regex kDisconnected(R"(^disconnected)");

} // namespace

class EndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (QProcess::execute("sh", {"-c", "command -v xfreerdp && command -v Xvfb && command -v xdotool"}) != 0) {
            g_skip = "xfreerdp, Xvfb or xdotool missing (scripts/install-deps.sh installs them)";
            return;
        }
        g_skip = EnsurePluginLinked(VORN_PLUGIN_PATH);
        if (!g_skip.empty())
            return;
        g_x = std::make_unique<XServer>();
        if (!g_x->Ok())
            g_skip = "Xvfb did not start";
    }
    static void TearDownTestSuite() { g_x.reset(); }

    void SetUp() override {
        if (!g_skip.empty())
            GTEST_SKIP() << g_skip;
        x_ = std::make_unique<XClient>(g_x->Display());
        ASSERT_TRUE(x_->Ok());
        peer_ = std::make_unique<PeerProcess>(VORN_SERVER_PATH, dir_.Path());
        ASSERT_TRUE(peer_->Ok()) << peer_->Transcript();
    }

    void TearDown() override {
        std::optional<int> exit;
        if (client_ && client_->Running()) {
            exit = client_->CloseWindow(*x_);
            EXPECT_TRUE(exit.has_value()) << "xfreerdp did not exit after its window was closed";
        }
        if (HasFailure()) {
            std::cerr << (peer_ ? peer_->Transcript() : "") << (client_ ? client_->Log() : "");
        }
        client_.reset();
        peer_.reset();
    }

    // Starts xfreerdp and waits until the plug-in has joined the channel.
    std::string Connect(const QStringList& extra = {}) {
        client_ = std::make_unique<RdpClientProcess>(g_x->Display(), peer_->Port(), dir_.Path() / "home", extra);
        auto joined = peer_->WaitFor(kJoined, 30s);
        if (!joined)
            return {};
        std::smatch m;
        std::regex_search(*joined, m, kJoined);
        main_ = x_->WaitForWindow(client_->Pid(), std::regex("^FreeRDP"), 10s);
        return m[1];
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
    std::optional<XWindow> main_;
};

TEST_F(EndToEnd, ClientJoinsTheChannelUnderItsOwnName) {
    const std::string name = Connect();
    ASSERT_FALSE(name.empty()) << "no join";
    // The name FreeRDP announces is the one the plug-in compares requests with.
    EXPECT_EQ(QString::fromStdString(name).toUpper(), QSysInfo::machineHostName().toUpper());
}
