#include "channel/Runtime.h"

#include "channel/Logging.h"
#include "platform/host/BackgroundThreads.h"

namespace Vorn::Core::RDPClient {

namespace {
// How long Terminated waits for the device threads.
constexpr std::chrono::milliseconds kDeviceWait{10000};

void End(const std::function<void()>& part) noexcept {
    if (!part)
        return;
    try {
        part();
    } catch (...) {
    }
}
} // namespace

Runtime::~Runtime() {
    End(parts_.windowThread);
    End(parts_.store);
    End(parts_.padLink);
    // The listings and page reads use SANE: they are waited for before it
    // ends. One stuck in a backend call that never returns (a network scanner
    // gone silent, though its read was cancelled) is not waited for forever:
    // the host would never get its thread back. SANE is then left to the
    // process's exit, since ending it under a running call would crash.
    bool devicesDone = true;
    End([&devicesDone] { devicesDone = Platform::Host::BackgroundThreads::Instance().JoinAll(kDeviceWait); });
    if (devicesDone)
        End(parts_.sane);
    else
        End([] {
            LogError(QStringLiteral("Terminated: %1 scanner or camera call(s) still running after %2 s; "
                                    "the scanner library is left to the process's exit")
                         .arg(Platform::Host::BackgroundThreads::Instance().Count())
                         .arg(kDeviceWait.count() / 1000));
        });
    End(parts_.decodePool);
    // Whatever was handed over while the parts ended.
    End([] { Platform::Host::BackgroundThreads::Instance().JoinAll(); });
}

} // namespace Vorn::Core::RDPClient
