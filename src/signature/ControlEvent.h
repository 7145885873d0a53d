#pragma once
// A thread-safe list of event handlers. The signature control raises its events
// from the window thread, the pen-lift thread and background workers, and a
// delayed step may raise one after its control is gone, so handlers live here
// rather than in Qt signals of the control itself. Handlers run outside the
// lock, on the raising thread, in the order they were added.

#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace Vorn::Core::RDPClient::Controls {

using EventHandlerId = std::uint64_t;

template <class... Args> class ControlEvent {
public:
    using Handler = std::function<void(Args...)>;

    EventHandlerId Add(Handler handler) {
        std::lock_guard lock(mutex_);
        handlers_.emplace_back(++lastId_, std::move(handler));
        return lastId_;
    }

    void Remove(EventHandlerId id) {
        std::lock_guard lock(mutex_);
        std::erase_if(handlers_, [id](const auto& entry) { return entry.first == id; });
    }

    void Raise(Args... args) const {
        std::vector<std::pair<EventHandlerId, Handler>> handlers;
        {
            std::lock_guard lock(mutex_);
            handlers = handlers_;
        }
        for (const auto& entry : handlers)
            entry.second(args...);
    }

private:
    mutable std::mutex mutex_;
    EventHandlerId lastId_ = 0;
    std::vector<std::pair<EventHandlerId, Handler>> handlers_;
};

} // namespace Vorn::Core::RDPClient::Controls
