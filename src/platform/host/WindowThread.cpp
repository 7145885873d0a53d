#include "platform/host/WindowThread.h"

#include "platform/host/WindowTask.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QPainter>
#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <tuple>

namespace Vorn::Platform::Host {

namespace {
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
        context_ = new WindowTaskReceiver();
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
    RegisterExitStop();
}

namespace {
std::atomic<bool> g_exitStopRan{false};
std::atomic<bool> g_exitStopPending{false};
} // namespace

// Stops the loop before Qt's own globals go away at exit (or at dlclose):
// a handler runs before the destructors of what was set up before it was
// registered. Qt sets up more as windows are first shown and painted (the
// paint engine's, the fonts', each image format's), so the handler is
// registered again a little after each window is shown; only the latest,
// which runs first, does anything. After Terminated it finds the thread
// stopped already. A host that exits without Terminated may leave the thread
// where it cannot end (waiting on a lock the exiting thread holds, a device
// call that never returns): it is given a while to end, and otherwise left to
// the process.
void WindowThread::RegisterExitStop() {
    g_exitStopPending = false;
    std::atexit([] {
        if (g_exitStopRan.exchange(true))
            return;
        try {
            Instance().exiting_ = true;
            Instance().ShutdownWithin(kExitWait);
        } catch (...) {
        }
    });
}

namespace {
// On the window thread: once a window just shown has been painted for the
// first time (what it set up in Qt is there now), and again a little later,
// the exit stop is registered again.
class ShowWatcher final : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!watched->isWidgetType() || !static_cast<QWidget*>(watched)->isWindow())
            return false;
        static const char* const kFresh = "vornFirstPaintPending";
        if (event->type() == QEvent::Show) {
            watched->setProperty(kFresh, true);
            if (!g_exitStopPending.exchange(true))
                QTimer::singleShot(1000, this, [] { WindowThread::RegisterExitStop(); });
        } else if (event->type() == QEvent::UpdateRequest && watched->property(kFresh).toBool()) {
            watched->setProperty(kFresh, QVariant());
            // Queued: runs once this paint has returned.
            QTimer::singleShot(0, this, [] { WindowThread::RegisterExitStop(); });
        }
        return false;
    }
};
} // namespace

void WindowThread::Run(std::promise<void>& ready) {
    auto app = std::make_unique<QApplication>(g_argc, g_argv);
    // Qt takes the first thread that uses it for the process's main thread; in
    // a host without Qt that is this one. Qt keeps a record per thread, held by
    // every object living on the thread, and lets go of this one twice: when
    // the thread ends (at Terminated) and again in its exit handlers, which
    // take the main thread to live until exit. The objects Qt itself keeps
    // here until then (the platform plug-in's, the input method's, each image
    // format's) then free the record one object early, and the last of them
    // writes into freed memory as the host exits (glibc aborts with
    // "corrupted double-linked list"). This object, never destroyed, holds the
    // reference that the second let-go drops. Where this thread is not Qt's
    // first, it merely keeps the record until the process ends.
    static QObject* const keepsThreadRecord = new QObject;
    (void)keepsThreadRecord;
    // Closing the last message box must not end the loop: a decode thread may be
    // waiting on it.
    QApplication::setQuitOnLastWindowClosed(false);
    // Qt sets up parts of itself (the paint engine's state, the fonts, the
    // style) on first use and ends them at exit in the reverse order. Set up
    // here, before the exit stop is registered, they are ended only after it
    // has stopped this thread, never under a window still painting.
    {
        QWidget probe;
        probe.resize(16, 16);
        std::ignore = probe.grab();
        QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
        QPainter painter(&image);
        painter.drawText(0, 12, QStringLiteral("x"));
    }
    {
        std::lock_guard lock(mutex_);
        context_ = new WindowTaskReceiver();
        app->installEventFilter(new ShowWatcher(context_));
    }
    ready.set_value();
    QApplication::exec();
    // At process exit Qt's own globals (the input devices the platform made
    // once the first window was shown, the per-thread GL context slot, ...) may
    // already be destroyed, and tearing down the application or windows still
    // parented to our context would touch them. The process is ending: leave
    // both to it.
    std::lock_guard lock(mutex_);
    ended_ = true;
    endedCv_.notify_all();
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

void WindowThread::EndModalLoops() {
    // Menus first: a menu's loop may hold the dialog opened from its action.
    for (int guard = 0; guard < 64; ++guard) {
        QWidget* popup = QApplication::activePopupWidget();
        if (popup == nullptr)
            break;
        popup->close();
    }
    std::vector<QPointer<QDialog>> dialogs;
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible() && dialog->isModal())
            dialogs.emplace_back(dialog);
    for (auto& dialog : dialogs)
        if (dialog)
            dialog->reject();
}

void WindowThread::WhenUnwound(std::function<void()> fn) {
    // The window thread's own loop is level 1 (0 where a host pumps events by
    // hand); every modal exec() adds one.
    if (QThread::currentThread()->loopLevel() <= 1) {
        fn();
        return;
    }
    QObject* context = Context();
    if (context == nullptr)
        return;
    QTimer::singleShot(10, context, [this, fn = std::move(fn)]() mutable { WhenUnwound(std::move(fn)); });
}

void WindowThread::Shutdown() {
    ShutdownWithin(std::nullopt);
}

void WindowThread::ShutdownWithin(std::optional<std::chrono::milliseconds> wait) {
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
            context_,
            [] {
                // Not quit(): a window that refuses to close (a capture window
                // still busy) makes Qt ignore a quit, and the join would hang.
                // exit() ends every loop on the thread, the modal ones too.
                WindowThread::EndModalLoops();
                QCoreApplication::exit(0);
            },
            Qt::QueuedConnection);
    if (wait && !endedCv_.wait_for(lock, *wait, [this] { return ended_; }))
        return; // still running: left joinable, to the ending process
    lock.unlock();
    thread_.join();
}

WindowThread::~WindowThread() {
    try {
        ShutdownWithin(kExitWait);
    } catch (...) {
    }
    // Only at process exit without Terminated: Terminated joined the thread
    // (so a library unloaded after it leaves nothing here), and a thread that
    // did not end within the exit wait is left to the ending process.
    if (thread_.joinable())
        thread_.detach();
}

} // namespace Vorn::Platform::Host
