// The plug-in library's composition root: the one place that knows every
// module. It tells the channel how to make the tray window and open the
// settings store, and exports the two entry points the host looks for.

#include "channel/Client.h"
#include "channel/Logging.h"
#include "platform/pad/PadClient.h"
#include "platform/scanner/SaneSession.h"
#include "store/DataLayer.h"
#include "tray/DesktopAlert.h" // MainForm.h holds it in a QPointer, which needs the full type
#include "tray/MainForm.h"

#include <memory>

namespace {

using Vorn::Core::RDPClient::Client;

void Compose() {
    Client::Composition composition;
    composition.createWindow = [] { return std::make_unique<Vorn::Core::RDPClient::Forms::MainForm>(); };
    // A store that cannot be opened never leaves the plug-in without one (an
    // in-memory stand-in takes its place); what went wrong is thrown for the
    // channel to log and show.
    composition.initializeDataLayer = [](const std::filesystem::path& file) {
        if (const std::string problem = Vorn::Core::RDPClient::XPO::StartDataLayer(file); !problem.empty())
            throw Vorn::Core::RDPClient::XPO::StoreError(problem);
    };
    // The host may unload the library after Terminated: each load owns a
    // Runtime that ends every part then, threads joined (channel/Runtime.h).
    Vorn::Core::RDPClient::Runtime::Parts parts;
    parts.store = [] { Vorn::Core::RDPClient::XPO::CloseDataLayer(); };
    parts.padLink = [] { Vorn::Platform::Pad::StopDeviceLink(); };
    // SANE is ended here, while every backend is whole: left to the process's
    // exit, a backend written in C++ runs its exit code after its own static
    // objects are gone, and crashes the host as it quits. Nothing happens when
    // no scanner was used.
    parts.sane = [] { Vorn::Platform::Scanner::SaneSession::Instance().Exit(); };
    composition.runtime = std::move(parts);
    Client::Compose(std::move(composition));
    // A pad device that is there but cannot be used is said in the log.
    Vorn::Platform::Pad::SetLinkWarning([](const QString& text) { Vorn::Core::RDPClient::LogWarning(text); });
}

} // namespace

extern "C" {

// The published entry point; FreeRDP uses it only when the Ex form is missing.
__attribute__((visibility("default"))) Win32::WtsApi32::BOOL
VirtualChannelEntry(Win32::WtsApi32::ChannelEntryPoints* entryPoints) {
    Compose();
    return Client::VirtualChannelEntry(entryPoints);
}

// FreeRDP's form, tried first; its write works from any thread.
__attribute__((visibility("default"))) Win32::WtsApi32::BOOL
VirtualChannelEntryEx(Win32::WtsApi32::ChannelEntryPointsEx* entryPoints, void* initHandle) {
    Compose();
    return Client::VirtualChannelEntryEx(entryPoints, initHandle);
}

} // extern "C"
