#include "platform/host/BackgroundThreads.h"

#include <atomic>

namespace Vorn::Platform::Host {

BackgroundThreads& BackgroundThreads::Instance() {
    static BackgroundThreads threads;
    return threads;
}

BackgroundThreads::~BackgroundThreads() {
    // Reached when the library is unloaded (Terminated joined everything: the
    // list is empty, unless a thread was stuck in a device call past
    // Terminated's wait, which the log says) or when the process exits without
    // Terminated. A thread still running then may be blocked in a device call
    // that never returns: waiting for it would hang the exit, so it is left to
    // the ending process.
    std::lock_guard lock(mutex_);
    for (auto& entry : threads_)
        if (entry.thread.joinable())
            entry.thread.detach(); // see above: exit, or a device call Terminated could not wait out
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

bool BackgroundThreads::JoinAll(std::optional<std::chrono::milliseconds> within) {
    const auto deadline = within ? std::optional(std::chrono::steady_clock::now() + *within) : std::nullopt;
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
            return true;
        std::list<Entry> stuck;
        for (auto it = all.begin(); it != all.end();) {
            auto next = std::next(it);
            if (deadline && it->finished) {
                while (!it->finished->load() && std::chrono::steady_clock::now() < *deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                if (!it->finished->load()) {
                    stuck.splice(stuck.end(), all, it);
                    it = next;
                    continue;
                }
            }
            if (it->thread.joinable())
                it->thread.join();
            it = next;
        }
        if (!stuck.empty()) {
            std::lock_guard lock(mutex_);
            threads_.splice(threads_.end(), stuck);
            return false;
        }
        // A thread being joined may start or adopt another: go round again.
    }
}

std::size_t BackgroundThreads::Count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

} // namespace Vorn::Platform::Host
