#pragma once
// A camera made of code, for tests and the demo: a moving pattern with a
// slightly skewed white "document" on it, at the sizes and rates it is
// configured with, delivered on its own capture thread like a real camera.
//
// It is listed among the video input devices only while a registration made
// by a test or the demo is alive; the plug-in itself never registers one.

#include "platform/camera/VideoCaptureDevice.h"

#include <QImage>

namespace Vorn::Platform::Camera {

struct SyntheticCameraConfig {
    QString name = QStringLiteral("Synthetic Camera");
    // In the order the device reports them; the first one is its default format.
    std::vector<Camera::VideoCapabilities> capabilities{{QSize(640, 480), 30, 30}};
    double documentAngleDegrees = 7.0;
    // With no settings the camera offers no adjustable properties.
    bool adjustable = true;
    // Where set, every frame is this picture (its size is the frame size),
    // instead of the moving scene: for checks on exact pixels.
    QImage fixedFrame;
};

// Keeps a synthetic camera listed while it lives.
class SyntheticCameraRegistration {
public:
    SyntheticCameraRegistration() = default;
    explicit SyntheticCameraRegistration(std::string moniker) : moniker_(std::move(moniker)) {}
    SyntheticCameraRegistration(SyntheticCameraRegistration&& o) noexcept : moniker_(std::move(o.moniker_)) {
        o.moniker_.clear();
    }
    SyntheticCameraRegistration& operator=(SyntheticCameraRegistration&& o) noexcept;
    ~SyntheticCameraRegistration();
    const std::string& Moniker() const { return moniker_; }

private:
    std::string moniker_;
};

SyntheticCameraRegistration RegisterSyntheticCamera(SyntheticCameraConfig config);

class SyntheticCamera : public VideoCaptureDevice {
public:
    SyntheticCamera(std::string moniker, SyntheticCameraConfig config);
    ~SyntheticCamera() override;

    std::vector<Camera::VideoCapabilities> VideoCapabilities() override { return config_.capabilities; }
    bool HasNativeSource() const override { return sourceOpen_; }
    void ReleaseNativeSource() override {}
    std::vector<CameraControl> Controls() override;
    void SetControl(std::uint32_t id, int value) override;

    // The frames handed out so far (a test's clock).
    std::uint64_t FramesProduced() const { return frames_; }

    static bool IsSyntheticMoniker(const std::string& moniker);
    static std::vector<FilterInfo> Registered();
    static std::unique_ptr<VideoCaptureDevice> Open(const std::string& moniker);

protected:
    void OpenStream() override;
    bool NextFrame(QImage& frame) override;
    void CloseStream() noexcept override;

private:
    void Draw(QImage& frame);

    SyntheticCameraConfig config_;
    Camera::VideoCapabilities active_;
    QImage buffer_;
    std::chrono::steady_clock::time_point next_;
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<bool> sourceOpen_{false};
    std::atomic<int> brightness_{0}, contrast_{0};
};

} // namespace Vorn::Platform::Camera
