#pragma once
// The plug-in's short-lived worker threads (a device listing, a camera's
// capture thread let go by the handler that ended its device) under one owner.
// The runtime joins them all at Terminated, after the window thread has
// stopped, so none of them runs our code once the host unloads the library.

#include <atomic>
#include <chrono>
#include <optional>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace Vorn::Platform::Host {

class BackgroundThreads {
public:
    static BackgroundThreads& Instance();

    // Runs body on a thread of its own; throws std::system_error when no
    // thread can be started. Threads that have finished are joined here too.
    void Start(std::function<void()> body);
    // Takes a running thread that cannot be joined where it is (it is the
    // caller's own thread); it is joined with the rest.
    void Adopt(std::thread thread);
    // Joins every thread. Not on one of them (that one is left to the next call).
    // With `within`, a started thread that has not ended by then (stuck in a
    // device call that never returns) is left running, still owned here;
    // true when every thread was joined.
    bool JoinAll(std::optional<std::chrono::milliseconds> within = std::nullopt);
    // Threads started or adopted and not yet joined.
    std::size_t Count() const;

    BackgroundThreads() = default;
    ~BackgroundThreads();
    BackgroundThreads(const BackgroundThreads&) = delete;
    BackgroundThreads& operator=(const BackgroundThreads&) = delete;

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished; // null for an adopted thread
    };
    void ReapLocked(std::list<Entry>& done);

    mutable std::mutex mutex_;
    std::list<Entry> threads_;
};

} // namespace Vorn::Platform::Host
