// A host that exits without ever sending Terminated (a crash handler's exit,
// libFuzzer's fork mode, a client killed between its events): the plug-in
// loaded, the tray window up with the greeting shown, the pad held open over
// its link to the pad device program and a capture window listing devices.
// The process must then end by itself, cleanly: exit status 0, no sanitizer
// report, no hang (ctest's timeout). Exit status 2: what the exit is meant to
// meet was never reached, so nothing was shown.
//
//   plugin_exit_host PLUGIN PAD_DEVICE

#include "messages/MessageFrames.h"
#include "messages/ToClientMessage.h"
#include "platform/padlink/PadLink.h"
#include "platform/padlink/PadWire.h"
#include "PluginHostSupport.h"
#include "support/FakeChannelHost.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDataStream>
#include <QIODevice>
#include <QWidget>

#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Vorn::Testing::FakeChannelHost;
namespace Link = Vorn::Platform::Pad::Link;
using namespace Vorn::Testing::PluginHost;

int Unmet(const char* what) {
    std::fprintf(stderr, "plugin_exit_host: %s\n", what);
    std::fflush(stderr);
    std::_Exit(2);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return Unmet("usage: plugin_exit_host PLUGIN PAD_DEVICE");
    // The same folder every run (the exit leaves it behind), next to the program.
    const std::string home = std::filesystem::absolute("exit-host-home").string();
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", home.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    const std::string socket = home + "/pad.sock";
    setenv("VORN_VIRTUAL_PAD_SOCKET", socket.c_str(), 1);
    setenv("VORN_VIRTUAL_PAD_CONFIG", (home + "/pad.ini").c_str(), 1);
    // SANE's own test backend only: what the system's backends do with a
    // process that exits under them (one sets up OpenSSL on the listing
    // thread) is theirs, not the plug-in's.
    std::filesystem::create_directories(home + "/sane");
    std::ofstream(home + "/sane/dll.conf") << "test\n";
    setenv("SANE_CONFIG_DIR", (home + "/sane").c_str(), 1);

    // The pad device program; it goes when this process does.
    const pid_t device = fork();
    if (device == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        execl(argv[2], argv[2], static_cast<char*>(nullptr));
        std::_Exit(127);
    }
    if (device < 0 || !WaitUntil([&] { return DeviceWelcome(QString::fromStdString(socket)) == Link::kWelcomeOk; }, 20s))
        return Unmet("the pad device did not start");

    void* handle = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return Unmet(dlerror());
    auto entryEx =
        reinterpret_cast<Win32::WtsApi32::VirtualChannelEntryExFn>(dlsym(handle, "VirtualChannelEntryEx"));
    // Never destroyed: an exiting host runs no destructors of its own objects.
    auto* host = new FakeChannelHost(FakeChannelHost::Form::FreeRdpEx);
    if (entryEx == nullptr || host->LoadEx(entryEx) != 1)
        return Unmet("the plug-in was not registered");
    host->Initialized();
    host->Connect(QStringLiteral("TS01"));
    host->SendMessage(Request(7)); // the greeting
    host->SendMessage(Request(4, 1)); // a signature: the pad is held open
    if (!WaitUntil([&] { return DeviceWelcome(QString::fromStdString(socket)) == Link::kWelcomeBusy; }, 20s))
        return Unmet("the plug-in never took the pad");
    host->SendMessage(Request(1)); // an ID picture: the capture window lists devices
    if (!WaitUntil([] { return WindowShown(QStringLiteral("Vorn Camera Scanner")); }, 20s))
        return Unmet("no capture window");
    std::this_thread::sleep_for(1s); // drawn, and still listing the scanners

    std::fprintf(stderr, "plugin_exit_host: exiting without Terminated\n");
    std::fflush(stderr);
    std::exit(0);
}
