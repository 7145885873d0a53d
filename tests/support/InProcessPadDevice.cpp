#include "support/InProcessPadDevice.h"

#include "vornts-virtual-pad/PadDevice.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace Vorn::Testing {

struct InProcessPadDevice::Impl {
    std::mutex mutex;
    Platform::Pad::PadDeviceServer server;
    QString dir, path;
    bool running = false;
};

InProcessPadDevice& InProcessPadDevice::Instance() {
    static auto* device = new InProcessPadDevice; // Close() ends what it started
    return *device;
}

InProcessPadDevice::InProcessPadDevice() : impl_(std::make_shared<Impl>()) {
    QByteArray templ = QFile::encodeName(QDir::tempPath()) + "/vorn-pad-XXXXXX";
    if (mkdtemp(templ.data()))
        impl_->dir = QFile::decodeName(templ);
    impl_->path = impl_->dir + QStringLiteral("/socket");
    // The component in this process finds the device where the program would say.
    setenv("VORN_VIRTUAL_PAD_SOCKET", QFile::encodeName(impl_->path).constData(), 1);
    Start();
}

QString InProcessPadDevice::Path() const {
    return impl_->path;
}

bool InProcessPadDevice::Start() {
    std::lock_guard lock(impl_->mutex);
    if (impl_->running)
        return true;
    QString error;
    if (impl_->server.Start(impl_->path, &error))
        return impl_->running = true;
    qWarning("In-process virtual pad: %s", qPrintable(error));
    return false;
}

void InProcessPadDevice::Stop() {
    std::lock_guard lock(impl_->mutex);
    impl_->server.Stop();
    impl_->running = false;
}

void InProcessPadDevice::Close() {
    Stop();
    RemoveSocket();
}

void InProcessPadDevice::RemoveSocket() {
    unlink(QFile::encodeName(impl_->path).constData());
    rmdir(QFile::encodeName(impl_->dir).constData());
}

} // namespace Vorn::Testing
