#pragma once
// The camera's own settings page: one slider (with a number box), check box
// or list per setting of the device, acting on the camera as it changes.
// Nothing is stored; the camera keeps what it was given until it is reset.

#include <QDialog>

namespace Vorn::Platform::Camera {

class VideoCaptureDevice;

inline constexpr const char* CameraPropertyPageObjectName = "CameraPropertyPage";

class CameraPropertyPage : public QDialog {
    Q_OBJECT
public:
    CameraPropertyPage(VideoCaptureDevice& device, QWidget* parent = nullptr);
};

} // namespace Vorn::Platform::Camera
