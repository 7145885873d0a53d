#pragma once
// What the hosts that load the real plug-in library share: requests addressed
// to this workstation, the pad device's answer to a second client, and a look
// at the plug-in's windows.

#include "messages/MessageFrames.h"
#include "messages/ToClientMessage.h"
#include "platform/padlink/PadLink.h"
#include "platform/padlink/PadWire.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDataStream>
#include <QIODevice>
#include <QWidget>

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <optional>
#include <thread>

namespace Vorn::Testing::PluginHost {

namespace Link = Vorn::Platform::Pad::Link;

template <class F> inline bool WaitUntil(F&& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

inline QString ThisWorkstation() {
    std::array<char, 256> name{};
    gethostname(name.data(), name.size() - 1);
    return QString::fromLocal8Bit(name.data()).section(QLatin1Char('.'), 0, 0).left(15);
}

inline QByteArray Request(int type, std::optional<int> pad = std::nullopt) {
    using namespace Vorn::Core::RDPClient;
    Data::ToClientMessage message;
    message.ClientName = ThisWorkstation();
    message.MessageType = static_cast<decltype(message.MessageType)>(type);
    if (pad)
        message.SignaturePadType = static_cast<Enums::SignaturePadTypeEnum>(*pad);
    return EncodeRequest(message);
}

// The Welcome the device gives a second client: busy while the plug-in holds
// the link, ok once it let go; -1 without an answer.
inline int DeviceWelcome(const QString& socket) {
    const int fd = Link::ConnectTo(socket);
    if (fd < 0)
        return -1;
    timeval tv{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    QByteArray hello;
    {
        QDataStream out(&hello, QIODevice::WriteOnly);
        Link::Prepare(out);
        out << quint8(Link::Hello) << Link::kPadMagic << Link::kPadProtocolVersion;
    }
    QByteArray welcome;
    int status = -1;
    if (Link::WriteFrame(fd, hello) && Link::ReadFrame(fd, welcome)) {
        QDataStream in(welcome);
        Link::Prepare(in);
        quint8 kind = 0, st = 0;
        quint16 version = 0;
        in >> kind >> version >> st;
        if (kind == Link::Welcome)
            status = st;
    }
    close(fd);
    return status;
}

// True when a top-level window with this title is shown on the plug-in's
// window thread (the process's one Qt application).
inline bool WindowShown(const QString& title) {
    auto* app = QCoreApplication::instance();
    if (app == nullptr)
        return false;
    bool shown = false;
    QMetaObject::invokeMethod(
        app,
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (w->isVisible() && w->windowTitle() == title)
                    shown = true;
        },
        Qt::BlockingQueuedConnection);
    return shown;
}

} // namespace Vorn::Testing::PluginHost
