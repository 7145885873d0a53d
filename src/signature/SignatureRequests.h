#pragma once
// The signature branch of the dispatcher and the tray window's slot for the one
// current signature window. MainForm holds one of these:
//
//   - Throttle() runs before the hand-over to the window thread and compares
//     the requests' arrival times; a request it refuses is dropped silently
//     (no sound, no reply).
//   - Handle() runs on the window thread: Exclamation sound, pad query, then a
//     fresh hidden signature window whose control starts the capture. It throws
//     for a request without SignaturePadType (after the sound and the pad query).
//   - The reply (SendSignature, 104: MessageType and Data only; the sink adds
//     ClientName and ServerName) goes to the sink on the pad's pen-lift thread.
//   - Cancel() is the pad half of a cancel request; CloseSignatureWindow() is
//     what the tray window's real close does with the slot.
//   - RunPadTest() is the tray's "Test ... Signature Pad" command.

#include <cstdint>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace Vorn::Core::RDPClient::Data {
struct ToClientMessage;
struct ToServerMessage;
} // namespace Vorn::Core::RDPClient::Data

namespace Vorn::Core::RDPClient::Enums {
enum class SignaturePadTypeEnum : std::int32_t;
}

namespace Vorn::Core::RDPClient::Forms {

class SignatureControlForm;

class SignatureRequests {
public:
    using ReplySink = std::function<void(Data::ToServerMessage)>;
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // clock: tests pass their own to place requests exactly; the steady clock
    // otherwise (a wall-clock change must not open or close the throttle).
    explicit SignatureRequests(ReplySink sink, Clock clock = {});
    ~SignatureRequests(); // window thread: releases every signature window it holds

    SignatureRequests(const SignatureRequests&) = delete;
    SignatureRequests& operator=(const SignatureRequests&) = delete;

    // Any thread. True when the request arrived strictly more than
    // InvocationInterval from the last accepted one (the first always passes);
    // the test and the update are one step under a lock. arrival: when the
    // request came in on the channel's receiving thread; none: the clock now.
    // Requests taken out of their order of arrival (several decode threads)
    // are still compared by arrival, either way round.
    bool Throttle(std::optional<std::chrono::steady_clock::time_point> arrival = std::nullopt);
    static constexpr std::chrono::milliseconds InvocationInterval{3000};

    // Window thread. The CaptureSignature branch after a passed throttle.
    void Handle(const Data::ToClientMessage& message);

    // Window thread. Cancels and releases the current signature window; nothing
    // when there is none.
    void Cancel();

    // Window thread. Closes and releases every signature window (real close of
    // the tray window).
    void CloseSignatureWindow();

    // Window thread. Makes a window for the given model the current one, starts
    // the capture and shows it modally until the user closes it; then releases
    // it. Nobody listens to its signature. A requested capture it displaces keeps
    // running (and replies) until it has reported or the tray window closes.
    void RunPadTest(Enums::SignaturePadTypeEnum model);

    // Window thread. The current signature window, nullptr when there is none.
    SignatureControlForm* CurrentSignatureWindow() const;

    // How long the pad's follow-up steps wait in the windows made from now on;
    // the controls' own 3000 ms unless a test shortens it.
    void SetDelayedStepDelay(std::optional<std::chrono::milliseconds> delay) { delay_ = delay; }

    // For tests that reach this class only through the tray window: the clock
    // and follow-up delay that instances made from now on start with. Empty
    // values restore the steady clock and the controls' own delay.
    static void SetTestDefaults(Clock clock, std::optional<std::chrono::milliseconds> delay);

private:
    struct Slot;
    struct ReplyChannel;
    void CreateSignaturePad(Enums::SignaturePadTypeEnum model);
    std::unique_ptr<Slot> NewSlot(std::unique_ptr<SignatureControlForm> form, bool replies);
    std::unique_ptr<SignatureControlForm> NewForm(std::optional<Enums::SignaturePadTypeEnum> model);
    void ReleaseCurrent();
    void ReleaseDisplaced(SignatureControlForm* form);

    std::shared_ptr<ReplyChannel> replies_;
    Clock clock_;

    std::mutex throttleMutex_;
    std::optional<std::chrono::steady_clock::time_point> lastInvocationTime_;

    std::unique_ptr<Slot> current_;
    std::vector<std::unique_ptr<Slot>> displaced_;
    std::shared_ptr<bool> alive_;
    std::optional<std::chrono::milliseconds> delay_;
};

} // namespace Vorn::Core::RDPClient::Forms
