// The window thread's first use may come from several threads at once (a decode
// thread showing a failure while the connection thread opens the tray window).
// They must all end up on one window thread with one application, which the
// process can then stop and join. This program needs a process whose window
// thread has never run, so it runs alone.

#include "platform/host/WindowThread.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

using Vorn::Platform::Host::WindowThread;

TEST(WindowThreadStart, FirstUseFromManyThreadsAtOnceStartsOneWindowThread) {
    auto& windowThread = WindowThread::Instance();
    ASSERT_FALSE(windowThread.IsStarted());

    constexpr int kCallers = 8;
    std::atomic<int> waiting{kCallers};
    std::mutex seenMutex;
    std::set<QThread*> ranOn;
    std::set<QCoreApplication*> applications;
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back([&] {
            // Everyone reaches the first use together.
            waiting.fetch_sub(1);
            while (waiting.load() > 0)
                std::this_thread::yield();
            windowThread.Invoke([&] {
                std::lock_guard lock(seenMutex);
                ranOn.insert(QThread::currentThread());
                applications.insert(QCoreApplication::instance());
            });
        });
    for (auto& caller : callers)
        caller.join();

    EXPECT_EQ(ranOn.size(), 1u);
    EXPECT_EQ(applications.size(), 1u);
    EXPECT_TRUE(windowThread.IsStarted());
    // The thread that started is the one that stops: the loop ends and its
    // application is gone once Shutdown returns.
    windowThread.Shutdown();
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
}

} // namespace
