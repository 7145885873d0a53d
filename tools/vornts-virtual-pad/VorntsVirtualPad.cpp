// The Virtual Signature Pad as a device: owns the pad window, the LCD and the
// pen, and serves them to the plug-in's pad component over a Unix socket in
// the user's runtime folder. Runs until SIGTERM, SIGINT or SIGHUP.
//
//   vornts-virtual-pad [--socket PATH]
//
// The pad's model, battery level and window scale come from its own settings
// file (docs/pad.md). The window appears while the plug-in holds the pad open.

#include "QuietRuntimeFolder.h"
#include "ToolCli.h"
#include "platform/host/WindowThread.h"
#include "vornts-virtual-pad/PadDevice.h"
#include "platform/padlink/PadLink.h"
#include "vornts-virtual-pad/VirtualPad.h"

#include <QString>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <string>

using namespace Vorn::Platform;

namespace {
constexpr const char* kTool = "vornts-virtual-pad";

const char* ModelName(Pad::PadModel model) {
    switch (model) {
    case Pad::PadModel::Wired:
        return "wired pad (model 11, 240 x 64 LCD)";
    case Pad::PadModel::WiFi:
        return "Wi-Fi pad (model 58, 240 x 128 LCD)";
    case Pad::PadModel::None:
        break;
    }
    return "unplugged pad (model none)";
}
} // namespace

int main(int argc, char** argv) {
    Vorn::Tools::DropRuntimeFolderWarning();
    QString path;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--socket")) {
            if (i + 1 >= argc)
                return Vorn::Tools::UsageError(kTool, "--socket needs a path");
            path = QString::fromLocal8Bit(argv[++i]);
        } else if (!std::strcmp(argv[i], "--version")) {
            Vorn::Tools::PrintVersion(kTool);
            return Vorn::Tools::ExitOk;
        } else if (!std::strcmp(argv[i], "-h") || !std::strcmp(argv[i], "--help")) {
            std::printf("Usage: vornts-virtual-pad [--socket PATH] [--version]\n"
                        "Serves the Virtual Signature Pad to the Vorn RDP client plug-in.\n"
                        "Default socket: $VORN_VIRTUAL_PAD_SOCKET, $XDG_RUNTIME_DIR/vorn-virtual-pad.sock,\n"
                        "or /tmp/vorn-virtual-pad-<uid>/socket. Settings: %s\n",
                        qPrintable(Pad::VirtualPad::SettingsPath()));
            return 0;
        } else {
            return Vorn::Tools::UsageError(kTool, std::string("unknown argument '") + argv[i] + "'");
        }
    }
    if (path.isEmpty()) {
        QString error;
        const auto where = Pad::Link::DeviceSocketPath(&error);
        if (!where) {
            std::fprintf(stderr, "vornts-virtual-pad: %s\n", qPrintable(error));
            return 1;
        }
        path = *where;
    }

    // The signals are taken by sigwait below; every thread started from here on
    // inherits the mask and leaves them alone.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    auto& pad = Pad::VirtualPad::Instance();
    Pad::PadDeviceServer server;
    QString error;
    if (!server.Start(path, &error)) {
        // A second start (the session started one, then the menu) ends here and
        // leaves the running one alone.
        Vorn::Tools::Complain(kTool, error.toStdString(),
                              "A pad that runs already (the desktop session starts one) needs nothing more; "
                              "otherwise give another --socket PATH.",
                              1);
        Host::WindowThread::Instance().Shutdown();
        return 1;
    }
    std::printf("vornts-virtual-pad: %s ready on %s\n", ModelName(pad.Settings().model), qPrintable(path));
    std::fflush(stdout);

    int sig = 0;
    sigwait(&stop, &sig);
    std::printf("vornts-virtual-pad: stopping (signal %d)\n", sig);
    std::fflush(stdout);
    server.Stop();
    Host::WindowThread::Instance().Shutdown();
    return 0;
}
