#pragma once
// What one load of the plug-in owns from its entry point to Terminated.
//
// Made at the entry point and destroyed at Terminated (FreeRDP's form carries
// it in the init handle's user parameter, as FreeRDP's own channels carry
// their per-instance state; the published form, which has no such parameter,
// keeps it in the channel's state). Its destructor ends every part in this
// order, so that once it returns nothing of ours runs and the host may unload
// the library:
//   1. the window thread, with the tray window and every window, modal loop
//      and timer on it (nothing on it can then reach the parts below);
//   2. the store;
//   3. the pad link: its socket is shut down and both its threads joined;
//   4. SANE's session, after the plug-in's background threads (device
//      listings, a camera's capture thread) have been joined;
//   5. the decode pool: its workers are joined.
// A part that fails to end is passed over (nothing escapes into the host).

#include <functional>

namespace Vorn::Core::RDPClient {

class Runtime {
public:
    // How each part is ended; an empty one has nothing to end in this build.
    struct Parts {
        std::function<void()> windowThread;
        std::function<void()> store;
        std::function<void()> padLink;
        std::function<void()> sane;
        std::function<void()> decodePool;
    };

    explicit Runtime(Parts parts) : parts_(std::move(parts)) {}
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

private:
    Parts parts_;
};

} // namespace Vorn::Core::RDPClient
