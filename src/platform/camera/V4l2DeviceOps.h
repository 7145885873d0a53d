#pragma once
// The few operations the V4L2 camera performs on its device node. The real
// node uses the system calls; tests put a user-space device behind the same
// operations (no kernel module can be loaded on the build machines), and
// libv4lconvert reaches the device through them too.

#include <sys/types.h>

#include <cstddef>
#include <memory>
#include <string>

struct libv4l_dev_ops;

namespace Vorn::Platform::Camera {

class V4l2DeviceOps {
public:
    virtual ~V4l2DeviceOps() = default;
    // Like ioctl(2): -1 with errno set on failure.
    virtual int Ioctl(unsigned long request, void* arg) = 0;
    // Like mmap(2) of a capture buffer; nullptr on failure.
    virtual void* Map(std::size_t length, off_t offset) = 0;
    virtual void Unmap(void* address, std::size_t length) = 0;
    // Waits until a filled buffer can be dequeued: 1 ready, 0 timed out, -1 error.
    virtual int WaitForFrame(int timeoutMs) = 0;
    // The file descriptor libv4lconvert is told about (-1 when there is none).
    virtual int Fd() const = 0;
};

// Opens a device node (O_RDWR | O_NONBLOCK). Throws CameraError.
std::unique_ptr<V4l2DeviceOps> OpenV4l2DeviceNode(const std::string& path);

// The libv4l device-operations table that forwards to a V4l2DeviceOps given as
// the private pointer.
const libv4l_dev_ops* V4lConvertOpsFor();

} // namespace Vorn::Platform::Camera
