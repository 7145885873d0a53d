// The real libvornts-client.so loaded by a host that unloads it (dlclose)
// after Terminated, as the published channel API allows: with the pad device
// program serving and the plug-in holding the pad open, and a capture window
// probing for scanners, Terminated must leave none of the plug-in's threads
// behind, and the device going away afterwards must not reach unloaded code.

#include "messages/MessageFrames.h"
#include "messages/ToClientMessage.h"
#include "platform/padlink/PadLink.h"
#include "platform/padlink/PadWire.h"
#include "PluginHostSupport.h"
#include "support/FakeChannelHost.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDataStream>
#include <QFile>
#include <QIODevice>
#include <QWidget>

#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;
using Vorn::Testing::FakeChannelHost;
namespace Link = Vorn::Platform::Pad::Link;
using namespace Vorn::Testing::PluginHost;

std::string ThreadName(const std::filesystem::path& task) {
    std::ifstream comm(task / "comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// The process's threads that carry no name of their own: the plug-in's (it
// names none, so they keep the program's name) and the host's. Threads that
// system libraries start and keep for as long as they stay loaded name
// themselves (Qt's D-Bus connection thread, libusb's event thread, which SANE's
// USB backends leave behind): they run none of the plug-in's code.
std::size_t ThreadCount() {
    const std::string program = ThreadName("/proc/self");
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        if (ThreadName(entry.path()) == program)
            ++n;
    return n;
}

// The names of all the process's threads, for a failure's message.
std::string ThreadNames() {
    std::string names;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
        names += ThreadName(entry.path()) + "; ";
    return names;
}


TEST(PluginUnload, NoThreadOutlivesTerminatedAndTheDeviceGoingLaterReachesNothing) {
    Vorn::Testing::TempDir home;
    setenv("HOME", home.Path().c_str(), 1);
    setenv("XDG_DATA_HOME", (home.Path() / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.Path() / "config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.Path().c_str(), 1);
    // The system's own SANE set-up: probing every backend takes a while, so
    // the capture window's listing is still running at Terminated.
    unsetenv("SANE_CONFIG_DIR");
    const QString socket = QString::fromStdString((home.Path() / "pad.sock").string());
    setenv("VORN_VIRTUAL_PAD_SOCKET", socket.toLocal8Bit().constData(), 1);
    setenv("VORN_VIRTUAL_PAD_CONFIG", (home.Path() / "pad.ini").c_str(), 1);

    // The pad device program, as a desktop session runs it.
    pid_t device = 0;
    {
        std::string program = VORN_PAD_DEVICE_PATH;
        char* argv[] = {program.data(), nullptr};
        ASSERT_EQ(posix_spawn(&device, program.c_str(), nullptr, nullptr, argv, environ), 0);
    }
    ASSERT_TRUE(WaitUntil([&] { return DeviceWelcome(socket) == Link::kWelcomeOk; }, 20s))
        << "the pad device did not start";

    const std::size_t before = ThreadCount();
    void* handle = dlopen(VORN_PLUGIN_FILE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    auto entryEx =
        reinterpret_cast<Win32::WtsApi32::VirtualChannelEntryExFn>(dlsym(handle, "VirtualChannelEntryEx"));
    ASSERT_NE(entryEx, nullptr);
    {
        FakeChannelHost host(FakeChannelHost::Form::FreeRdpEx);
        ASSERT_EQ(host.LoadEx(entryEx), 1);
        host.Initialized();
        host.Connect(QStringLiteral("TS01"));

        // A signature: the plug-in holds the pad open over its link.
        host.SendMessage(Request(4, 1));
        ASSERT_TRUE(WaitUntil([&] { return DeviceWelcome(socket) == Link::kWelcomeBusy; }, 20s))
            << "the plug-in never took the pad";
        // An ID picture: the capture window opens and lists the devices.
        host.SendMessage(Request(1));
        ASSERT_TRUE(WaitUntil([] { return WindowShown(QStringLiteral("Vorn Camera Scanner")); }, 20s));
        EXPECT_GT(ThreadCount(), before);

        host.Terminate();
        EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the window thread was not stopped";
        EXPECT_EQ(DeviceWelcome(socket), Link::kWelcomeOk) << "the plug-in still holds the pad link";
    }
    ASSERT_EQ(dlclose(handle), 0);
    // Nothing of ours is left running: the count is what it was before the load.
    EXPECT_TRUE(WaitUntil([&] { return ThreadCount() <= before; }, 5s))
        << ThreadCount() << " unnamed threads, " << before << " before the load; all: " << ThreadNames();

    // The device goes: nothing of the unloaded plug-in may wake up for it.
    ASSERT_EQ(kill(device, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(device, &status, 0), device);
    std::this_thread::sleep_for(500ms);
    SUCCEED() << "still alive after the device exited";
}

} // namespace
