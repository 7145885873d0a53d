#include "platform/host/BackgroundThreads.h"

#include <atomic>

namespace Vorn::Platform::Host {

BackgroundThreads& BackgroundThreads::Instance() {
    static BackgroundThreads threads;
    return threads;
}

BackgroundThreads::~BackgroundThreads() {
    // Reached when the library is unloaded (Terminated joined everything: the
    // list is empty) or when the process exits without Terminated. A thread
    // still running then may be blocked in a device call that never returns:
    // waiting for it would hang the exit, so it is left to the ending process.
    std::lock_guard lock(mutex_);
    for (auto& entry : threads_)
        if (entry.thread.joinable())
            entry.thread.detach(); // process exit only: Terminated joined every thread
}

void BackgroundThreads::ReapLocked(std::list<Entry>& done) {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->finished && it->finished->load()) {
            auto next = std::next(it);
            done.splice(done.end(), threads_, it);
            it = next;
        } else {
            ++it;
        }
    }
}

void BackgroundThreads::Start(std::function<void()> body) {
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([body = std::move(body), finished] {
        try {
            body();
        } catch (...) {
        }
        finished->store(true);
    });
    std::list<Entry> done;
    {
        std::lock_guard lock(mutex_);
        ReapLocked(done);
        threads_.push_back({std::move(thread), std::move(finished)});
    }
    for (auto& entry : done)
        entry.thread.join(); // past its body: returns at once
}

void BackgroundThreads::Adopt(std::thread thread) {
    if (!thread.joinable())
        return;
    std::lock_guard lock(mutex_);
    threads_.push_back({std::move(thread), nullptr});
}

void BackgroundThreads::JoinAll() {
    for (;;) {
        std::list<Entry> all;
        {
            std::lock_guard lock(mutex_);
            for (auto it = threads_.begin(); it != threads_.end();) {
                auto next = std::next(it);
                if (it->thread.get_id() != std::this_thread::get_id())
                    all.splice(all.end(), threads_, it);
                it = next;
            }
        }
        if (all.empty())
            return;
        // A thread being joined may start or adopt another: go round again.
        for (auto& entry : all)
            if (entry.thread.joinable())
                entry.thread.join();
    }
}

std::size_t BackgroundThreads::Count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

} // namespace Vorn::Platform::Host
