#pragma once
// The plug-in's window thread.
//
// The published channel contract assumes the host runs a window message loop
// on the thread that delivered Connected. FreeRDP runs no Qt loop there, so the
// plug-in owns one thread that owns the QApplication and every window, widget,
// settings-store access and scanner call. When the host process already has a
// QCoreApplication, its thread is the window thread instead.
//
// Work handed over with Invoke() also runs inside a modal window's nested loop
// (QDialog::exec() delivers posted events), which is what lets a cancel reach an
// open capture window.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

class QObject;

namespace Vorn::Platform::Host {

class WindowThread {
public:
    // One per process: Qt misbehaves when a second QApplication is made on a new thread.
    static WindowThread& Instance();

    // Starts the thread and its QApplication on first use; later calls return at once.
    void EnsureStarted();
    bool IsStarted() const;

    // True on the window thread itself.
    bool IsWindowThread() const;

    // Runs fn on the window thread and waits until it has finished. Called on the
    // window thread it runs fn directly (a blocking cross-thread call from the GUI
    // thread to itself would deadlock). An exception thrown by fn is rethrown here.
    void Invoke(const std::function<void()>& fn);

    template <class F> auto Call(F&& fn) -> std::invoke_result_t<F> {
        using R = std::invoke_result_t<F>;
        if constexpr (std::is_void_v<R>) {
            Invoke(std::forward<F>(fn));
        } else {
            std::optional<R> result;
            Invoke([&] { result.emplace(fn()); });
            return std::move(*result);
        }
    }

    // Queues fn on the window thread without waiting. Exceptions are swallowed:
    // posted work is background work.
    void Post(std::function<void()> fn);

    // Ends every modal loop open on the window thread: each modal dialog
    // (message boxes too) is rejected and each open menu closed. Their exec()
    // returns once control is back in their loop. Window thread only.
    static void EndModalLoops();

    // Runs fn on the window thread once no loop is nested in its own (no
    // modal dialog's or menu's exec() is on its stack): at once when none is,
    // else as soon as they have returned. A window that such a loop's caller
    // still uses is destroyed this way. Dropped when the thread stops first.
    void WhenUnwound(std::function<void()> fn);

    // Stops the event loop and joins the thread (only when the plug-in owns it).
    // After this the window thread cannot be started again in this process.
    void Shutdown();
    // The same, but waits at most `wait` for the thread to end (process exit):
    // a thread still running then is left unjoined. nullopt: waits as Shutdown.
    void ShutdownWithin(std::optional<std::chrono::milliseconds> wait);

    // An object that lives on the window thread; parent for window-thread timers.
    QObject* Context() const;

    // Registers (again) the exit handler that stops the thread at process exit.
    static void RegisterExitStop();

    ~WindowThread();

private:
    WindowThread() = default;
    WindowThread(const WindowThread&) = delete;
    WindowThread& operator=(const WindowThread&) = delete;

    void Run(std::promise<void>& ready);

    // How long the exit handler waits for the loop to end.
    static constexpr std::chrono::milliseconds kExitWait{2000};

    std::mutex startMutex_; // held for the whole of a start
    mutable std::mutex mutex_;
    std::thread thread_;
    QObject* context_ = nullptr; // owned by the window thread
    bool ownsThread_ = false;
    bool stopped_ = false;
    bool ended_ = false; // the loop has returned
    std::condition_variable endedCv_;
    std::atomic<bool> exiting_{false}; // set by the exit handler
};

} // namespace Vorn::Platform::Host
