// Unloading stops the window thread while decode threads may still be handing
// work over. A hand-over that the stopped loop never ran must come back with a
// failure instead of waiting forever (the decode thread would outlive the
// library). This program stops the process's window thread, so it runs alone.

#include "platform/host/WindowThread.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace {

using Vorn::Platform::Host::WindowThread;
using namespace std::chrono_literals;

TEST(WindowThreadStop, HandOverDroppedByTheStoppedLoopFailsInsteadOfHanging) {
    auto& windowThread = WindowThread::Instance();
    std::atomic<bool> posting{false};
    std::atomic<bool> ran{false};
    std::future<void> late;

    windowThread.Invoke([&] {
        // The loop ends once this returns, before it reaches the work queued below.
        QCoreApplication::quit();
        late = std::async(std::launch::async, [&] {
            posting = true;
            windowThread.Invoke([&] { ran = true; });
        });
        while (!posting)
            std::this_thread::yield();
        std::this_thread::sleep_for(50ms); // let the other thread queue its work
    });
    windowThread.Shutdown();

    ASSERT_TRUE(late.valid());
    EXPECT_THROW(late.get(), std::runtime_error);
    EXPECT_FALSE(ran);
    // And no new work is accepted once stopped.
    EXPECT_THROW(windowThread.Invoke([] {}), std::runtime_error);
}

} // namespace
