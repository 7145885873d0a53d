#include "platform/camera/VideoCaptureDevice.h"

#include "platform/camera/SyntheticCamera.h"
#include "platform/camera/V4l2Camera.h"
#include "platform/host/BackgroundThreads.h"

#include <algorithm>

namespace Vorn::Platform::Camera {

VideoCaptureDevice::~VideoCaptureDevice() {
    StopAndJoin();
}

void VideoCaptureDevice::StopAndJoin() noexcept {
    SignalToStop();
    // Asked on the capture thread by the id it recorded itself: thread_ is
    // still being assigned by Start() when the first frame can already be out.
    if (captureThreadId_.load() == std::this_thread::get_id()) {
        // A handler destroying its own device: the thread cannot wait for
        // itself, so the plug-in's background threads join it (by Terminated).
        if (thread_.joinable())
            Host::BackgroundThreads::Instance().Adopt(std::move(thread_));
        return;
    }
    if (thread_.joinable())
        thread_.join();
}

void VideoCaptureDevice::Start() {
    if (running_)
        return;
    if (thread_.joinable())
        thread_.join(); // a previous run that ended on its own
    {
        std::lock_guard lock(errorMutex_);
        lastError_.clear();
    }
    stop_ = false;
    running_ = true;
    thread_ = std::thread([this] { Run(); });
}

void VideoCaptureDevice::SignalToStop() {
    {
        std::lock_guard lock(stopMutex_);
        stop_ = true;
    }
    stopSignal_.notify_all();
}

void VideoCaptureDevice::WaitForStop() {
    // A handler stopping its own device: return before touching thread_, which
    // Start() may still be assigning on the thread that started us.
    if (captureThreadId_.load() == std::this_thread::get_id())
        return;
    if (thread_.joinable())
        thread_.join();
}

bool VideoCaptureDevice::SleepUnlessStopped(std::chrono::microseconds d) {
    std::unique_lock lock(stopMutex_);
    return !stopSignal_.wait_for(lock, d, [this] { return stop_.load(); });
}

VideoCaptureDevice::HandlerId VideoCaptureDevice::AddNewFrameHandler(NewFrameHandler handler) {
    std::lock_guard lock(handlersMutex_);
    handlers_.emplace_back(nextId_, std::move(handler));
    return nextId_++;
}

void VideoCaptureDevice::RemoveNewFrameHandler(HandlerId id) {
    {
        std::lock_guard lock(handlersMutex_);
        std::erase_if(handlers_, [id](const auto& h) { return h.first == id; });
    }
    if (captureThreadId_.load() != std::this_thread::get_id())
        std::lock_guard wait(dispatchMutex_);
}

std::string VideoCaptureDevice::LastError() const {
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

void VideoCaptureDevice::Run() {
    captureThreadId_ = std::this_thread::get_id();
    try {
        OpenStream();
        QImage frame;
        while (!stop_) {
            if (!NextFrame(frame))
                continue;
            std::lock_guard dispatch(dispatchMutex_);
            if (stop_)
                break;
            std::vector<NewFrameHandler> handlers;
            {
                std::lock_guard lock(handlersMutex_);
                for (auto& h : handlers_)
                    handlers.push_back(h.second);
            }
            for (auto& h : handlers) {
                try {
                    h(*this, frame);
                } catch (...) {
                    // A listener's failure costs that frame only.
                }
            }
            frame = QImage(); // the frame is the device's again
        }
    } catch (const std::exception& e) {
        std::lock_guard lock(errorMutex_);
        lastError_ = e.what();
    }
    CloseStream();
    captureThreadId_ = std::thread::id();
    running_ = false;
}

std::vector<FilterInfo> VideoInputDevices() {
    std::vector<FilterInfo> out = V4l2Camera::List();
    for (FilterInfo& f : SyntheticCamera::Registered())
        out.push_back(std::move(f));
    return out;
}

std::unique_ptr<VideoCaptureDevice> OpenVideoCaptureDevice(const std::string& moniker) {
    if (SyntheticCamera::IsSyntheticMoniker(moniker))
        return SyntheticCamera::Open(moniker);
    return V4l2Camera::Open(moniker);
}

} // namespace Vorn::Platform::Camera
