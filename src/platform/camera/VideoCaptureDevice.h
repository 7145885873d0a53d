#pragma once
// The camera library as the capture control uses it: the list of video input
// devices, a capture device opened from a moniker string, its capabilities,
// start / signal stop / running / wait for stop, the frame event on the
// device's own capture thread, the native source, and the camera's own
// settings page.
//
// Two kinds of device sit behind it: V4L2 cameras (V4l2Camera.h) and, when a
// test or the demo registers one, synthetic cameras (SyntheticCamera.h).

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class QWidget;

namespace Vorn::Platform::Camera {

// One video input device: what the device list shows and the string that opens it again.
struct FilterInfo {
    QString Name;
    std::string MonikerString;
};

struct VideoCapabilities {
    QSize FrameSize;
    int AverageFrameRate = 0; // frames per second, the device's default interval for this size
    int MaximumFrameRate = 0;
    bool operator==(const VideoCapabilities&) const = default;
};

// A setting of the camera itself (V4L2's user controls: brightness, contrast,
// saturation, ... form the video processing amplifier).
struct CameraControl {
    enum class Kind { Integer, Boolean, Menu };
    std::uint32_t id = 0;
    QString name;
    Kind kind = Kind::Integer;
    int minimum = 0, maximum = 0, step = 1, defaultValue = 0, value = 0;
    std::vector<std::pair<int, QString>> menu; // Menu: value and label
};

class CameraError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class VideoCaptureDevice {
public:
    using HandlerId = std::uint64_t;
    // Called on the device's capture thread. The frame is 24-bit RGB and
    // belongs to the device: it is reused once the handler returns, so a
    // handler that keeps it makes a copy.
    using NewFrameHandler = std::function<void(VideoCaptureDevice& sender, const QImage& frame)>;

    virtual ~VideoCaptureDevice();
    VideoCaptureDevice(const VideoCaptureDevice&) = delete;
    VideoCaptureDevice& operator=(const VideoCaptureDevice&) = delete;

    const std::string& Source() const { return moniker_; }
    const QString& Name() const { return name_; }

    // In the device's order; empty when the device cannot say.
    virtual std::vector<Camera::VideoCapabilities> VideoCapabilities() = 0;
    // The capability to capture with; none: the device's current format.
    void SetVideoResolution(std::optional<Camera::VideoCapabilities> cap) { resolution_ = std::move(cap); }
    const std::optional<Camera::VideoCapabilities>& VideoResolution() const { return resolution_; }

    // Returns at once; frames follow on the capture thread. Nothing when running.
    void Start();
    // Returns at once; no frame is handed out after the capture thread saw it.
    void SignalToStop();
    bool IsRunning() const { return running_; }
    // Returns when the capture thread has ended (at once on the capture thread itself).
    void WaitForStop();
    void Stop() {
        SignalToStop();
        WaitForStop();
    }

    // Removing waits for a frame being delivered on another thread to finish,
    // so after it returns the handler is not running and will not run again.
    // Removing from inside a handler does not wait. A handler therefore must
    // not wait for the thread that removes it or stops the device (post, as
    // the capture control does), and must never destroy its own device.
    HandlerId AddNewFrameHandler(NewFrameHandler handler);
    void RemoveNewFrameHandler(HandlerId id);

    // Why the capture thread ended early (the device could not be opened, was
    // unplugged, ...); empty when it did not.
    std::string LastError() const;

    // The open device underneath (file handle, buffers, converter).
    virtual bool HasNativeSource() const = 0;
    // Releases it at once; a stopped device only. Harmless when there is none.
    virtual void ReleaseNativeSource() = 0;

    // The camera's own settings; empty when it has none to adjust.
    virtual std::vector<CameraControl> Controls() = 0;
    virtual void SetControl(std::uint32_t id, int value) = 0;
    bool SupportsAdjustableProperties() { return !Controls().empty(); }
    // A modal page with one slider or box per control, acting on the camera at
    // once; nothing is stored. Window thread only.
    void DisplayPropertyPage(QWidget* parent);

protected:
    VideoCaptureDevice(std::string moniker, QString name)
        : moniker_(std::move(moniker)), name_(std::move(name)) {}

    // Capture-thread hooks. OpenStream throws CameraError; NextFrame waits for
    // one frame and returns false when there is none yet (it must return
    // within a fraction of a second so a stop is seen); CloseStream must not throw.
    virtual void OpenStream() = 0;
    virtual bool NextFrame(QImage& frame) = 0;
    virtual void CloseStream() noexcept = 0;

    bool StopRequested() const { return stop_; }
    // Sleeps up to d; returns false at once when a stop is signalled.
    bool SleepUnlessStopped(std::chrono::microseconds d);
    // Every derived destructor calls this before its members go.
    void StopAndJoin() noexcept;

private:
    void Run();

    std::string moniker_;
    QString name_;
    std::optional<Camera::VideoCapabilities> resolution_;

    std::thread thread_;
    std::atomic<std::thread::id> captureThreadId_{};
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::mutex stopMutex_;
    std::condition_variable stopSignal_;

    std::mutex handlersMutex_;
    std::vector<std::pair<HandlerId, NewFrameHandler>> handlers_;
    HandlerId nextId_ = 1;
    std::mutex dispatchMutex_; // held while a frame is handed out

    mutable std::mutex errorMutex_;
    std::string lastError_;
};

// The video input devices: V4L2 cameras first (by /dev/videoN), then the
// synthetic cameras registered in this process.
std::vector<FilterInfo> VideoInputDevices();
// A device that is not yet running. Throws CameraError for an unknown moniker.
std::unique_ptr<VideoCaptureDevice> OpenVideoCaptureDevice(const std::string& moniker);

} // namespace Vorn::Platform::Camera
