#pragma once
// Work for the window thread, sent as our own Qt event.
//
// The event is built whole before it is posted, and Qt deletes it on the
// window thread once it is delivered, or unrun together with its receiver.
// Qt's event queue (and libstdc++'s shared states) are not instrumented in
// this distribution's builds, so ThreadSanitizer cannot see the locking that
// orders a post before its delivery: posting and receiving mark it for that
// tool (HandOverRelease / HandOverAcquire, no-ops in other builds).

#include <QEvent>
#include <QObject>

#include <functional>
#include <future>
#include <memory>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace Vorn::Platform::Host {

// What one thread did before HandOverRelease(x) happens before what another
// does after HandOverAcquire(x).
inline void HandOverRelease([[maybe_unused]] const void* what) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(what));
#endif
}
inline void HandOverAcquire([[maybe_unused]] const void* what) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(what));
#endif
}

class WindowTask : public QEvent {
public:
    // done: the promise of a caller that waits, settled however the work ends
    // (run, failed, or dropped unrun: it would wait forever otherwise); none
    // for background work, whose exceptions are dropped.
    explicit WindowTask(std::function<void()> fn, std::shared_ptr<std::promise<void>> done = nullptr);
    WindowTask(const WindowTask&) = delete;
    WindowTask& operator=(const WindowTask&) = delete;
    ~WindowTask() override;

    static QEvent::Type Kind();
    void Run();

private:
    void Settle(std::exception_ptr failure);

    std::function<void()> fn_;
    std::shared_ptr<std::promise<void>> done_;
    bool settled_ = false;
};

// Lives on the window thread and runs the WindowTasks posted to it.
class WindowTaskReceiver : public QObject {
protected:
    bool event(QEvent* e) override;
};

} // namespace Vorn::Platform::Host
