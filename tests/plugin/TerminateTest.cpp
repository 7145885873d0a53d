// What the plug-in ends at Terminated, in the order the library's unload
// needs: the tray window, the window thread, the decode threads, and only then
// SANE (composed here the way PluginEntry.cpp composes it), so that no scan is
// running when SANE ends and no backend is left for the process's exit.
// This program stops the process's window thread, so it runs alone.

#include "../platform/scanner/SaneTestBackend.h"
#include "channel/Client.h"
#include "platform/host/UserNotifications.h"
#include "platform/host/WindowThread.h"
#include "platform/scanner/SaneSession.h"
#include "platform/scanner/Wia.h"
#include "support/FakeChannelHost.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <string>

namespace Vorn::Core::RDPClient {
namespace {

using Platform::Host::WindowThread;
using Platform::Scanner::SaneSession;
using Testing::FakeChannelHost;

std::atomic<bool> g_windowAlive{false};

class PlainWindow final : public ChannelWindow {
public:
    PlainWindow() { g_windowAlive = true; }
    ~PlainWindow() override { g_windowAlive = false; }
    void Show() override {}
    void Hide() override {}
    void SetCaption(const QString&) override {}
    QString Caption() const override { return {}; }
    void SetRealClosing(bool) override {}
    void Close() override {}
    bool IsGone() const override { return false; }
    void DataReceived(const Data::ToClientMessage&) override {}
};

// True while SANE's test backend is loaded into the process (the dll backend
// loads it on first use and unloads it when SANE ends).
bool TestBackendLoaded() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libsane-test.so") != std::string::npos)
            return true;
    return false;
}

struct SeenAtTerminate {
    int calls = 0;
    bool windowAlive = true;
    bool windowThreadTakesWork = true;
    bool backendLoaded = false;
};

class TerminateTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("XDG_DATA_HOME", data_.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", config_.Path().c_str(), 1);
        notifications_ = std::make_shared<Platform::Host::RecordingNotifications>();
        Platform::Host::SetNotifications(notifications_);
    }
    void TearDown() override { Platform::Host::SetNotifications(nullptr); }

    void Compose(std::function<void()> atTerminate) {
        Client::Composition composition;
        composition.createWindow = [] { return std::make_unique<PlainWindow>(); };
        composition.initializeDataLayer = [](const std::filesystem::path&) {};
        Runtime::Parts parts;
        parts.sane = std::move(atTerminate);
        composition.runtime = std::move(parts);
        Client::Compose(std::move(composition));
    }

    Testing::TempDir data_;
    Testing::TempDir config_;
    std::shared_ptr<Platform::Host::RecordingNotifications> notifications_;
};

// Both cases share the one window thread a process may have; the first stops it.
TEST_F(TerminateTest, EndsSaneOnlyAfterTheWindowAndItsThreadAreGone) {
    Testing::PrepareSaneTestBackend();
    SeenAtTerminate seen;
    Compose([&seen] {
        ++seen.calls;
        seen.windowAlive = g_windowAlive;
        try {
            WindowThread::Instance().Invoke([] {});
        } catch (const std::runtime_error&) {
            seen.windowThreadTakesWork = false;
        }
        seen.backendLoaded = TestBackendLoaded();
        SaneSession::Instance().Exit();
    });

    FakeChannelHost host;
    ASSERT_EQ(host.Load(&Client::VirtualChannelEntry), 1);
    host.Connect(QStringLiteral("TS01"));
    ASSERT_TRUE(g_windowAlive);
    // The scanner is used on the window thread, as the capture control uses it.
    WindowThread::Instance().Invoke([] {
        Platform::Scanner::DeviceManager manager;
        ASSERT_GE(manager.Count(), 1);
        manager.DeviceInfos(1).Connect();
    });
    ASSERT_TRUE(TestBackendLoaded());

    host.Disconnect();
    host.Terminate();

    EXPECT_EQ(seen.calls, 1);
    EXPECT_FALSE(seen.windowAlive);
    EXPECT_FALSE(seen.windowThreadTakesWork);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(seen.backendLoaded); // SANE was still whole when the hook began
    EXPECT_FALSE(TestBackendLoaded()) << "SANE was not ended";

    // SANE can be started again by a later load in the same process.
    Platform::Scanner::DeviceManager again;
    EXPECT_GE(again.Count(), 1);
    SaneSession::Instance().Exit();
}

TEST_F(TerminateTest, AFailureWhileEndingStaysInThePlugin) {
    int calls = 0;
    Compose([&calls] {
        ++calls;
        throw std::runtime_error("cannot end");
    });
    FakeChannelHost host;
    ASSERT_EQ(host.Load(&Client::VirtualChannelEntry), 1);
    EXPECT_NO_THROW(host.Terminate());
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace Vorn::Core::RDPClient
