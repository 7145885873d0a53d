#pragma once
// Shared by the signature tests: the window thread, the virtual pad's model,
// waiting for events raised on other threads, and components that record.

#include "RecordingSigPlus.h"

#include "platform/host/UserNotifications.h"
#include "platform/host/WindowThread.h"
#include "platform/pad/SigPlusNET.h"
#include "vornts-virtual-pad/VirtualPad.h"
#include "signature/DelayedSteps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace Vorn::Testing {

inline void OnWindowThread(const std::function<void()>& fn) {
    Platform::Host::WindowThread::Instance().Invoke(fn);
}

// Counts raises of an event on any thread; Wait gives up after a generous bound
// so that a missing event fails the test instead of hanging it.
class EventCounter {
public:
    void Hit() {
        std::lock_guard lock(mutex_);
        ++count_;
        cv_.notify_all();
    }
    bool WaitFor(int count, std::chrono::milliseconds within = std::chrono::seconds(20)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, within, [&] { return count_ >= count; });
    }
    void Reset() {
        std::lock_guard lock(mutex_);
        count_ = 0;
    }
    int Count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    int count_ = 0;
};

// Installs a component factory that hands out recording wrappers around real
// virtual-pad instances, made up front (the factory cannot call itself).
class RecordingFactory {
public:
    explicit RecordingFactory(int instances = 3) {
        Platform::Pad::SetSigPlusFactory({});
        for (int i = 0; i < instances; ++i)
            pending_.push_back(std::make_shared<RecordingSigPlus>(Platform::Pad::CreateSigPlusNET()));
        Platform::Pad::SetSigPlusFactory([this]() -> std::shared_ptr<Platform::Pad::SigPlusNET> {
            std::lock_guard lock(mutex_);
            if (pending_.empty())
                throw std::runtime_error("the test made more components than it prepared");
            made_.push_back(pending_.front());
            pending_.pop_front();
            return made_.back();
        });
    }
    ~RecordingFactory() { Platform::Pad::SetSigPlusFactory({}); }

    // The next component the factory will hand out (to prepare failures).
    std::shared_ptr<RecordingSigPlus> Next(int index = 0) {
        std::lock_guard lock(mutex_);
        return pending_.at(index);
    }
    std::vector<std::shared_ptr<RecordingSigPlus>> AllMade() {
        std::lock_guard lock(mutex_);
        return made_;
    }
    std::shared_ptr<RecordingSigPlus> Made(int index) {
        std::lock_guard lock(mutex_);
        return made_.at(index);
    }

private:
    std::mutex mutex_;
    std::deque<std::shared_ptr<RecordingSigPlus>> pending_;
    std::vector<std::shared_ptr<RecordingSigPlus>> made_;
};

inline void AttachPad(Platform::Pad::PadModel model) {
    Platform::Pad::VirtualPadSettings settings;
    settings.model = model;
    settings.batteryLevel = 80;
    settings.scale = 1;
    Platform::Pad::VirtualPad::Instance().SetSettings(settings);
}

// Polls the LCD until the signing screen's box frame shows; the bound only
// keeps a broken build from hanging.
inline bool WaitForSigningScreen() {
    auto& pad = Platform::Pad::VirtualPad::Instance();
    for (int i = 0; i < 2000; ++i) {
        if (pad.IsOpen() && pad.PixelSet(2, 40) && pad.CaptureMode() == 2)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Set pixels of the LCD inside `area`.
inline int SetPixels(const QRect& area) {
    auto& pad = Platform::Pad::VirtualPad::Instance();
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += pad.PixelSet(x, y);
    return n;
}

inline int SetPixelsOnLcd() {
    const QSize lcd = Platform::Pad::VirtualPad::Instance().LcdSize();
    return SetPixels(QRect(QPoint(0, 0), lcd));
}

} // namespace Vorn::Testing
