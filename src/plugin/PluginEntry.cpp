// The plug-in library's composition root: the one place that knows every
// module. It tells the channel how to make the tray window and open the
// settings store, and exports the two entry points the host looks for.

#include "channel/Client.h"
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
    // The host unloads the library after Terminated: our threads must be gone by then.
    composition.stopWindowThreadAtTerminate = true;
    // SANE is ended here, while every backend is whole: left to the process's
    // exit, a backend written in C++ runs its exit code after its own static
    // objects are gone, and crashes the host as it quits. Nothing happens when
    // no scanner was used.
    composition.atTerminate = [] { Vorn::Platform::Scanner::SaneSession::Instance().Exit(); };
    Client::Compose(std::move(composition));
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
