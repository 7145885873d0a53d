#include "channel/Runtime.h"

#include "platform/host/BackgroundThreads.h"

namespace Vorn::Core::RDPClient {

namespace {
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
    // The listings use SANE: they are waited for before it ends.
    End([] { Platform::Host::BackgroundThreads::Instance().JoinAll(); });
    End(parts_.sane);
    End(parts_.decodePool);
    // Whatever was handed over while the parts ended.
    End([] { Platform::Host::BackgroundThreads::Instance().JoinAll(); });
}

} // namespace Vorn::Core::RDPClient
