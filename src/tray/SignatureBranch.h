#pragma once
// What the tray window needs of the signature requests: the throttle on the
// calling thread, the branch on the window thread, the pad half of a cancel,
// the real close of the slot for the current signature window, and the pad
// test command. The signature room provides the real one; the tray only
// dispatches to it.

class QWidget;

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace Vorn::Core::RDPClient::Data {
struct ToClientMessage;
struct ToServerMessage;
} // namespace Vorn::Core::RDPClient::Data

namespace Vorn::Core::RDPClient::Forms {

class SignatureBranch {
public:
    virtual ~SignatureBranch() = default;
    // Any thread, before the hand-over. False: drop the request silently.
    // arrival: when the request came in on the channel; none: now.
    virtual bool Throttle(std::optional<std::chrono::steady_clock::time_point> arrival) = 0;
    // Window thread.
    virtual void Handle(const Data::ToClientMessage& message) = 0;
    virtual void Cancel() = 0;
    virtual void CloseSignatureWindow() = 0;
    // padType: 1 wired, 2 Wi-Fi. Modal until the user closes the test window.
    virtual void RunPadTest(int padType) = 0;
    // Window thread. The current signature window, nullptr when there is none.
    virtual QWidget* CurrentSignatureWindow() const = 0;
};

// The signature requests of the signature room, replying through `sink`; null
// while this build has none.
std::unique_ptr<SignatureBranch> MakeSignatureBranch(std::function<void(Data::ToServerMessage)> sink);

} // namespace Vorn::Core::RDPClient::Forms
