#include "platform/host/WindowThread.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <tuple>

#if defined(__SANITIZE_THREAD__)
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#endif

namespace Vorn::Platform::Host {

namespace {
// Work handed over travels through Qt's event queue, and results and
// exceptions come back through the promise's shared state, whose reference
// counts live in libstdc++: ThreadSanitizer sees the locking of neither in an
// uninstrumented build of those libraries. Tell it that handing over happens
// before the work runs, and that the work's end happens before the caller
// goes on.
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

// One piece of work for the window thread, built whole before it is posted
// (so the hand-over annotation covers all of it). Qt deletes it on the window
// thread once delivered, or with the context object when the loop stopped
// before reaching it. A waiting caller is settled however the work ends: run,
// failed, or dropped unrun; without that it would wait forever.
class WindowTask : public QEvent {
public:
    WindowTask(std::function<void()> fn, std::shared_ptr<std::promise<void>> done)
        : QEvent(Kind()), fn_(std::move(fn)), done_(std::move(done)) {}
    WindowTask(const WindowTask&) = delete;
    WindowTask& operator=(const WindowTask&) = delete;
    ~WindowTask() override {
        HandOverAcquire(this);
        if (done_ && !settled_)
            Settle(std::make_exception_ptr(std::runtime_error("The window thread has stopped")));
    }
    static QEvent::Type Kind() {
        static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
        return kind;
    }
    void Run() {
        HandOverAcquire(this);
        settled_ = true;
        std::exception_ptr failure;
        try {
            fn_();
        } catch (...) {
            failure = std::current_exception(); // posted work is background work: dropped
        }
        if (done_)
            Settle(failure);
    }

private:
    void Settle(std::exception_ptr failure) {
        settled_ = true;
        HandOverRelease(done_.get());
        try {
            if (failure)
                done_->set_exception(failure);
            else
                done_->set_value();
        } catch (...) {
        }
    }

    std::function<void()> fn_;
    std::shared_ptr<std::promise<void>> done_;
    bool settled_ = false;
};

// The window thread's context object: runs the work posted to it.
class TaskReceiver : public QObject {
protected:
    bool event(QEvent* e) override {
        HandOverAcquire(e); // before the first look at it
        if (e->type() != WindowTask::Kind())
            return QObject::event(e);
        static_cast<WindowTask*>(e)->Run();
        return true;
    }
};
// QApplication keeps references to argc/argv for its whole life.
int g_argc = 1;
char g_arg0[] = "vornts-client";
char* g_argv[] = {g_arg0, nullptr};
} // namespace

WindowThread& WindowThread::Instance() {
    static WindowThread instance;
    return instance;
}

void WindowThread::EnsureStarted() {
    // One start at a time. The lock below is let go while the new thread builds
    // its application; a second first use in that gap would see no context yet
    // and start a second thread (or adopt our half-built application as the
    // host's). It waits here instead and then finds the loop running.
    std::lock_guard start(startMutex_);
    std::unique_lock lock(mutex_);
    if (context_ != nullptr)
        return;
    if (stopped_)
        throw std::runtime_error("The window thread has been stopped");

    if (auto* app = QCoreApplication::instance()) {
        // The host brought its own Qt loop: serve from its thread.
        context_ = new TaskReceiver();
        context_->moveToThread(app->thread());
        ownsThread_ = false;
        return;
    }

    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, &ready] { Run(ready); });
    ownsThread_ = true;
    lock.unlock();
    started.get();
    // Stop the loop before Qt's own globals go away at exit (or at dlclose):
    // handlers registered now run before the destructors of what Qt set up earlier.
    std::atexit([] {
        try {
            Instance().exiting_ = true;
            Instance().Shutdown();
        } catch (...) {
        }
    });
}

void WindowThread::Run(std::promise<void>& ready) {
    auto app = std::make_unique<QApplication>(g_argc, g_argv);
    // Closing the last message box must not end the loop: a decode thread may be
    // waiting on it.
    QApplication::setQuitOnLastWindowClosed(false);
    {
        std::lock_guard lock(mutex_);
        context_ = new TaskReceiver();
    }
    ready.set_value();
    QApplication::exec();
    // At process exit Qt's own globals (the input devices the platform made
    // once the first window was shown, the per-thread GL context slot, ...) may
    // already be destroyed, and tearing down the application or windows still
    // parented to our context would touch them. The process is ending: leave
    // both to it.
    std::lock_guard lock(mutex_);
    if (exiting_) {
        context_ = nullptr;
        std::ignore = app.release();
        return;
    }
    delete context_;
    context_ = nullptr;
}

bool WindowThread::IsStarted() const {
    std::lock_guard lock(mutex_);
    return context_ != nullptr;
}

bool WindowThread::IsWindowThread() const {
    std::lock_guard lock(mutex_);
    return context_ != nullptr && QThread::currentThread() == context_->thread();
}

QObject* WindowThread::Context() const {
    std::lock_guard lock(mutex_);
    return context_;
}

void WindowThread::Invoke(const std::function<void()>& fn) {
    EnsureStarted();
    if (IsWindowThread()) {
        fn();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    {
        // Posted under the lock, so that the context cannot be deleted meanwhile.
        std::lock_guard lock(mutex_);
        if (context_ == nullptr)
            throw std::runtime_error("The window thread is not running");
        auto* task = new WindowTask([&fn] { fn(); }, done);
        HandOverRelease(task);
        QCoreApplication::postEvent(context_, task); // Qt owns it from here
    }
    try {
        finished.get();
    } catch (...) {
        HandOverAcquire(done.get());
        throw;
    }
    HandOverAcquire(done.get());
}

void WindowThread::Post(std::function<void()> fn) {
    EnsureStarted();
    std::lock_guard lock(mutex_);
    if (context_ == nullptr)
        return;
    auto* task = new WindowTask(std::move(fn), nullptr);
    HandOverRelease(task);
    QCoreApplication::postEvent(context_, task);
}

void WindowThread::Shutdown() {
    std::unique_lock lock(mutex_);
    if (stopped_)
        return;
    stopped_ = true;
    if (!ownsThread_) {
        if (context_ != nullptr)
            context_->deleteLater();
        context_ = nullptr;
        return;
    }
    if (!thread_.joinable())
        return;
    if (thread_.get_id() == std::this_thread::get_id())
        throw std::logic_error("The window thread cannot stop itself");
    // Posted under the lock: a loop that already ended on its own deletes the
    // context as soon as it can take the lock, and posting to a deleted object
    // leaves an event that Qt's teardown then follows into freed memory.
    if (context_ != nullptr)
        QMetaObject::invokeMethod(
            context_, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    lock.unlock();
    thread_.join();
}

WindowThread::~WindowThread() {
    try {
        Shutdown();
    } catch (...) {
    }
    if (thread_.joinable())
        thread_.detach();
}

} // namespace Vorn::Platform::Host
