#pragma once
// The plug-in-wide channel state and the host's callbacks.
//
// One set per process: the host loads the plug-in once and calls one of the two
// entry points once. Everything the host calls arrives on the host's connection
// thread, one call at a time; SendMessage may be called from any thread.

#include "channel/ChannelWindow.h"
#include "channel/Runtime.h"
#include "channel/WtsApi32.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace Vorn::Core::RDPClient::Data {
struct ToServerMessage;
}

namespace Vorn::Core::RDPClient {

class ReceivedMessageHandler;

class Client {
public:
    static constexpr const char* ChannelName = "VORNTS";
    // Messages decoded at once, and complete messages that may wait for a
    // decode; a message beyond that is a read failure. With the request caps
    // (messages/Limits.h) this bounds what a peer can make us hold.
    static constexpr std::size_t kDecodeWorkers = 4;
    static constexpr std::size_t kMaxQueuedRequests = 32;

    static constexpr std::uint32_t ChannelOptionsValue = Win32::WtsApi32::ChannelOptions::EncryptRDP |
                                                         Win32::WtsApi32::ChannelOptions::PriorityHigh |
                                                         Win32::WtsApi32::ChannelOptions::CompressRDP;

    // What the composition root (src/plugin) plugs in: how to make the tray
    // window, how to open the settings store, and whether each load owns a
    // Runtime (channel/Runtime.h).
    struct Composition {
        ChannelWindowFactory createWindow;
        // What it throws is logged and shown (without waiting) as the store's
        // start-up problem; the plug-in goes on either way.
        std::function<void(const std::filesystem::path& databaseFile)> initializeDataLayer;
        // Set by the library: the entry point makes a Runtime and Terminated
        // destroys it, so that the library can be unloaded after it. These
        // end the parts the channel does not know (store, pad link, SANE); the
        // channel adds the window thread and the decode pool. Unset
        // (in-process tests): Terminated ends nothing and the window thread
        // stays for the next case.
        std::optional<Runtime::Parts> runtime;
        // How a decode worker thread is started; none: std::thread. Tests
        // make it fail as a thread or address-space limit would.
        std::function<std::thread(std::function<void()>)> startThread;
        // What a request's arrival time is read from on the receiving thread;
        // none: the steady clock. Tests place requests in time with it.
        std::function<std::chrono::steady_clock::time_point()> clock;
    };
    static void Compose(Composition composition);

    // The two entry forms. Both return true when the channel is registered.
    static Win32::WtsApi32::BOOL VirtualChannelEntry(Win32::WtsApi32::ChannelEntryPoints* entryPoints);
    static Win32::WtsApi32::BOOL VirtualChannelEntryEx(Win32::WtsApi32::ChannelEntryPointsEx* entryPoints,
                                                       void* initHandle);

    // The published callbacks.
    static void VirtualChannelInitEventProc(void* initHandle, Win32::WtsApi32::UINT event, void* data,
                                            Win32::WtsApi32::UINT dataLength);
    // FreeRDP's form of it, with the user parameter the entry point gave
    // (this load's Runtime, or none).
    static void VirtualChannelInitEventProcEx(void* userParam, void* initHandle, Win32::WtsApi32::UINT event,
                                              void* data, Win32::WtsApi32::UINT dataLength);
    static void VirtualChannelOpenEvent(Win32::WtsApi32::DWORD openHandle, Win32::WtsApi32::UINT event,
                                        void* data, std::uint32_t dataLength, std::uint32_t totalLength,
                                        std::uint32_t dataFlags);

    // Builds the reply frame and hands it to the host in one write. True when
    // the frame was built and handed over (whatever the host answered); false
    // after a reported failure. Callable from any thread.
    static bool SendMessage(const Data::ToServerMessage& message);

    // Opens the settings store in the product's data folder; a failure is shown
    // and start-up goes on.
    static void GetDBPathAndInitializeDataLayer();

    // The current tray window, or none. Holders keep it alive; it is destroyed
    // on the window thread once the last holder lets go.
    static std::shared_ptr<ChannelWindow> CurrentWindow();

    // The open handle of the channel; 0 until it is opened.
    static std::uint32_t OpenChannel();

    // Frames handed to the host whose completion has not been reported yet.
    static std::size_t PendingFrameCount();

    // Waits until every message received so far has been decoded and its
    // hand-over or its failure box has run on the window thread (tests). Not
    // on the window thread.
    static void JoinDecodeThreads();
    // The decode worker threads running (at most kDecodeWorkers).
    static std::size_t DecodeWorkerCount();
    // Ends the decode workers once the queue is done (Terminated); the next
    // message starts them again. Called on the host's thread.
    static void StopDecodeWorkers();

    // Queues one complete message for the decode workers.
    static void StartDecode(std::unique_ptr<ReceivedMessageHandler> message);
};

} // namespace Vorn::Core::RDPClient
