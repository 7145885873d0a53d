#pragma once
// A V4L2 camera: format negotiation, memory-mapped streaming and conversion to
// 24-bit RGB through libv4lconvert, on the device's own capture thread.
//
// The device node is reached only through V4l2DeviceOps, so the same code runs
// against a user-space device in the tests.

#include "platform/camera/V4l2DeviceOps.h"
#include "platform/camera/VideoCaptureDevice.h"

#include <linux/videodev2.h>

struct v4lconvert_data;

namespace Vorn::Platform::Camera {

class V4l2Camera : public VideoCaptureDevice {
public:
    using OpsFactory = std::function<std::unique_ptr<V4l2DeviceOps>()>;
    V4l2Camera(std::string moniker, QString name, OpsFactory open);
    ~V4l2Camera() override;

    std::vector<Camera::VideoCapabilities> VideoCapabilities() override;
    bool HasNativeSource() const override;
    void ReleaseNativeSource() override;
    std::vector<CameraControl> Controls() override;
    void SetControl(std::uint32_t id, int value) override;

    // The pixel format the device streams in while running (after negotiation).
    std::uint32_t StreamPixelFormat() const { return streamFormat_; }

    // /dev/videoN nodes that capture video, each with its card name and the
    // stable /dev/v4l/by-id path to it where there is one.
    static std::vector<FilterInfo> List();
    // Opens a device path from the list (only character devices under /dev).
    static std::unique_ptr<VideoCaptureDevice> Open(const std::string& moniker);

protected:
    void OpenStream() override;
    bool NextFrame(QImage& frame) override;
    void CloseStream() noexcept override;

private:
    std::shared_ptr<V4l2DeviceOps> Ops(); // opened on first use

    OpsFactory open_;
    mutable std::mutex opsMutex_;
    std::shared_ptr<V4l2DeviceOps> ops_;

    // Capture-thread state.
    std::shared_ptr<V4l2DeviceOps> streamOps_;
    v4lconvert_data* convert_ = nullptr;
    v4l2_format src_{}, dst_{};
    struct Buffer {
        void* start = nullptr;
        std::size_t length = 0;
    };
    std::vector<Buffer> buffers_;
    bool streaming_ = false;
    std::vector<unsigned char> rgb_;
    std::atomic<std::uint32_t> streamFormat_{0};
};

} // namespace Vorn::Platform::Camera
