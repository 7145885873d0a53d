#pragma once
// Work run on a background worker after a wait. Nothing cancels a step once it
// is scheduled; a step owns whatever it needs (shared state, never a raw
// pointer to the control that scheduled it). Failures inside a step are
// swallowed: the pad's follow-ups are background work.
//
// The workers are joined when the process ends, so that no step is still
// running while the process-wide objects it may touch are being destroyed.

#include <chrono>
#include <functional>

namespace Vorn::Core::RDPClient::Helpers::DelayedSteps {

void Schedule(std::chrono::milliseconds delay, std::function<void()> step);

// Waits until every step scheduled so far has run (tests).
void WaitAll();

// Tests: while a Hold exists, a step whose wait is over waits on until the last
// Hold goes, so that a test can have a step come after what it does meanwhile
// however loaded the machine is. Let it go before WaitAll().
class Hold {
public:
    Hold();
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
};

} // namespace Vorn::Core::RDPClient::Helpers::DelayedSteps
