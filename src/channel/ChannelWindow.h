#pragma once
// What the channel needs of the tray window. The channel sits below the tray in
// the dependency graph, so it knows the window only through this interface; the
// plug-in's composition root (src/plugin) tells the Client how to make one.

#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>

namespace Vorn::Core::RDPClient::Data {
struct ToClientMessage;
}

namespace Vorn::Core::RDPClient {

// Thrown by DataReceived on a window that has been closed for real (Quit): the
// user chose to have no tray window for the rest of the connection, so the
// channel logs and drops the request instead of putting a box on the screen.
class WindowGoneError final : public std::runtime_error {
public:
    WindowGoneError()
        : std::runtime_error("The tray window has been closed; no request can be handled until the "
                             "next connection") {}
};

class ChannelWindow {
public:
    virtual ~ChannelWindow() = default;

    // All of these run on the window thread.
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual void SetCaption(const QString& caption) = 0;
    virtual QString Caption() const = 0;
    // Set: the next close ends the window. Not set: a close only hides it.
    virtual void SetRealClosing(bool realClosing) = 0;
    virtual void Close() = 0;
    // True once the window has been closed for real (by Quit or a real close).
    virtual bool IsGone() const = 0;

    // Callable from any thread; returns when the request has been handled. A
    // failure inside the handling is thrown back to the caller; a window that
    // has been closed for real throws WindowGoneError.
    virtual void DataReceived(const Data::ToClientMessage& message) = 0;
    // The same, with the time the request arrived on the channel's receiving
    // thread (the signature throttle compares arrival times, not when a busy
    // window thread gets round to a request).
    virtual void DataReceivedAt(const Data::ToClientMessage& message,
                                std::chrono::steady_clock::time_point arrival) {
        static_cast<void>(arrival);
        DataReceived(message);
    }
};

// Constructs the window; called on the window thread.
using ChannelWindowFactory = std::function<std::unique_ptr<ChannelWindow>()>;

} // namespace Vorn::Core::RDPClient
