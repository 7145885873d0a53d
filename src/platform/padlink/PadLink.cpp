#include "platform/padlink/PadLink.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace Vorn::Platform::Pad::Link {

std::optional<QString> DeviceSocketPath(QString* error) {
    const QByteArray own = qgetenv("VORN_VIRTUAL_PAD_SOCKET");
    if (!own.isEmpty())
        return QString::fromLocal8Bit(own);
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return QString::fromLocal8Bit(runtime) + QStringLiteral("/vorn-virtual-pad.sock");
    // No runtime folder: a private one under /tmp. Another user could have made
    // it first to catch the pad's traffic, so it must be ours, a real folder, 0700.
    const uid_t uid = getuid();
    const QByteArray dir = QByteArrayLiteral("/tmp/vorn-virtual-pad-") + QByteArray::number(uid);
    if (mkdir(dir.constData(), 0700) != 0 && errno != EEXIST) {
        if (error)
            *error = QStringLiteral("cannot make %1: %2")
                         .arg(QString::fromLocal8Bit(dir), QString::fromLocal8Bit(std::strerror(errno)));
        return std::nullopt;
    }
    struct stat st {};
    if (lstat(dir.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid ||
        (st.st_mode & 077) != 0) {
        if (error)
            *error =
                QStringLiteral("%1 is not a private folder of this user").arg(QString::fromLocal8Bit(dir));
        return std::nullopt;
    }
    return QString::fromLocal8Bit(dir) + QStringLiteral("/socket");
}

namespace {
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
// With a deadline: each read waits only for the time left.
bool ReadAll(int fd, char* data, std::size_t size,
             std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt) {
    while (size > 0) {
        if (deadline) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready <= 0)
                return false;
        }
        const ssize_t n = recv(fd, data, size, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}
} // namespace

bool WriteFrame(int fd, const QByteArray& payload) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    QByteArray frame(4, Qt::Uninitialized);
    frame[0] = static_cast<char>(size >> 24);
    frame[1] = static_cast<char>(size >> 16);
    frame[2] = static_cast<char>(size >> 8);
    frame[3] = static_cast<char>(size);
    frame += payload; // one send: header and payload are never split between writers
    return WriteAll(fd, frame.constData(), static_cast<std::size_t>(frame.size()));
}

namespace {
bool ReadFrameUpTo(int fd, QByteArray& payload, std::uint32_t maxSize,
                   std::optional<std::chrono::steady_clock::time_point> deadline) {
    unsigned char header[4];
    if (!ReadAll(fd, reinterpret_cast<char*>(header), 4, deadline))
        return false;
    const std::uint32_t size = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                               (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
    if (size == 0 || size > maxSize)
        return false; // before anything is allocated for it
    payload.resize(static_cast<qsizetype>(size));
    return ReadAll(fd, payload.data(), size, deadline);
}
} // namespace

bool ReadFrame(int fd, QByteArray& payload) {
    return ReadFrameUpTo(fd, payload, kMaxFrame, std::nullopt);
}

bool ReadFrameBefore(int fd, QByteArray& payload, std::uint32_t maxSize,
                     std::chrono::steady_clock::time_point deadline) {
    return ReadFrameUpTo(fd, payload, std::min(maxSize, kMaxFrame), deadline);
}

int ConnectTo(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (native.size() >= static_cast<qsizetype>(sizeof addr.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(addr.sun_path, native.constData(), static_cast<std::size_t>(native.size()));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int saved = errno;
        close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

} // namespace Vorn::Platform::Pad::Link
