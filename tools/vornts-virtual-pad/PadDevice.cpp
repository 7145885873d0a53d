#include "vornts-virtual-pad/PadDevice.h"

#include "platform/padlink/PadLink.h"
#include "platform/padlink/PadWire.h"
#include "platform/pad/SigPlusNET.h"
#include "vornts-virtual-pad/VirtualPad.h"

#include <QFile>
#include <QFont>
#include <QIODevice>
#include <QSizeF>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <list>
#include <system_error>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace Vorn::Platform::Pad {

using namespace Link;

namespace {

// One client on the device.
struct Connection : std::enable_shared_from_this<Connection> {
    int fd = -1;
    std::mutex writeMutex;
    std::mutex mutex;
    std::condition_variable cv; // an acknowledgement came, or the client went
    bool closed = false;
    std::uint32_t eventSeq = 0, acked = 0;
    std::map<std::uint32_t, std::shared_ptr<SigPlusNET>> instances; // serving thread only
    std::uint32_t nextId = 1;
    std::thread thread;

    bool Write(const QByteArray& payload) {
        std::lock_guard lock(writeMutex);
        return WriteFrame(fd, payload);
    }

    void SendEvent(EventKind event, std::uint32_t instance, std::uint32_t seq) {
        QByteArray payload;
        QDataStream out(&payload, QIODevice::WriteOnly);
        Prepare(out);
        out << quint8(Event) << quint8(event) << quint32(instance) << quint32(seq);
        Write(payload);
    }

    // On the device's pen thread: tell the client and wait until its handlers
    // have run, as a pen lift on a local pad would, or until it is gone.
    void PenUp(std::uint32_t instance) {
        std::uint32_t seq;
        {
            std::lock_guard lock(mutex);
            if (closed)
                return;
            seq = ++eventSeq;
        }
        SendEvent(kEventPenUp, instance, seq);
        std::unique_lock lock(mutex);
        cv.wait(lock, [&] { return closed || acked >= seq; });
    }

    void Serve();
    QByteArray Handle(QDataStream& in);
};

std::shared_ptr<SigPlusNET> Find(Connection& c, std::uint32_t id) {
    auto it = c.instances.find(id);
    if (it == c.instances.end())
        throw std::logic_error("The pad knows no such component instance");
    return it->second;
}

void SetInt(SigPlusNET& pad, quint8 field, qint32 v) {
    switch (field) {
    case FieldTabletXStart:
        return pad.SetTabletXStart(v);
    case FieldTabletXStop:
        return pad.SetTabletXStop(v);
    case FieldTabletYStart:
        return pad.SetTabletYStart(v);
    case FieldTabletYStop:
        return pad.SetTabletYStop(v);
    case FieldLogicalXSize:
        return pad.SetTabletLogicalXSize(v);
    case FieldLogicalYSize:
        return pad.SetTabletLogicalYSize(v);
    case FieldCaptureMode:
        return pad.SetLCDCaptureMode(v);
    case FieldDisplayPenWidth:
        return pad.SetDisplayPenWidth(v);
    case FieldJustifyMode:
        return pad.SetJustifyMode(v);
    case FieldImageXSize:
        return pad.SetImageXSize(v);
    case FieldImageYSize:
        return pad.SetImageYSize(v);
    case FieldImagePenWidth:
        return pad.SetImagePenWidth(v);
    default:
        throw std::invalid_argument("Unknown setting");
    }
}

void SetBool(SigPlusNET& pad, quint8 field, bool v) {
    switch (field) {
    case FieldAntiAlias:
        return pad.SetAntiAliasEnable(v);
    case FieldSaveSigInfo:
        return pad.SetSaveSigInfo(v);
    case FieldTranslateBitmap:
        return pad.SetTranslateBitmapEnable(v);
    default:
        throw std::invalid_argument("Unknown setting");
    }
}

// Runs one request; the results go to `out`. Throws what the operation throws.
void Run(Connection& c, quint16 op, quint32 id, QDataStream& in, QDataStream& out) {
    qint32 a = 0, b = 0, x = 0, y = 0, w = 0, h = 0;
    switch (op) {
    case OpCreate: {
        const std::uint32_t newId = c.nextId++;
        auto pad = CreateVirtualPadInstance();
        std::weak_ptr<Connection> weak = c.shared_from_this();
        pad->AddPenUpHandler([weak, newId] {
            if (auto conn = weak.lock())
                conn->PenUp(newId);
        });
        c.instances[newId] = std::move(pad);
        out << quint32(newId);
        return;
    }
    case OpDispose: {
        auto it = c.instances.find(id);
        if (it != c.instances.end()) {
            it->second->Dispose();
            c.instances.erase(it);
        }
        return;
    }
    default:
        break;
    }
    auto pad = Find(c, id);
    switch (op) {
    case OpConnectQuery:
        out << pad->TabletConnectQuery();
        return;
    case OpSetTabletState:
        in >> a;
        pad->SetTabletState(a);
        return;
    case OpGetTabletState:
        out << qint32(pad->GetTabletState());
        return;
    case OpModelNumber:
        out << qint32(pad->TabletModelNumber());
        return;
    case OpClose:
        pad->Close();
        return;
    case OpSendCmd: {
        QByteArray command;
        qint32 replySize = 0, timeout = 0;
        in >> command >> replySize >> timeout;
        if (replySize < 0 || replySize > 4096)
            throw std::invalid_argument("Reply buffer size out of range");
        QByteArray reply(replySize, '\0');
        const auto* cmd = reinterpret_cast<const std::uint8_t*>(command.constData());
        auto* rep = reinterpret_cast<std::uint8_t*>(reply.data());
        const int n = pad->LCDSendCmdData({cmd, std::size_t(command.size())}, int(command.size()),
                                          {rep, std::size_t(reply.size())}, timeout);
        out << qint32(n) << reply;
        return;
    }
    case OpSetInt: {
        quint8 field = 0;
        in >> field >> a;
        SetInt(*pad, field, a);
        return;
    }
    case OpSetBool: {
        quint8 field = 0;
        bool v = false;
        in >> field >> v;
        SetBool(*pad, field, v);
        return;
    }
    case OpSetSigWindow:
        in >> a >> x >> y >> w >> h;
        pad->SetSigWindow(a, x, y, w, h);
        return;
    case OpLcdSetWindow:
        in >> x >> y >> w >> h;
        out << pad->LCDSetWindow(x, y, w, h);
        return;
    case OpLcdClear:
        out << pad->LCDClear();
        return;
    case OpLcdRefresh:
        in >> a >> x >> y >> w >> h;
        out << pad->LCDRefresh(a, x, y, w, h);
        return;
    case OpLcdSendGraphic: {
        in >> a >> b >> x >> y;
        const QImage image = ReadImage(in);
        out << pad->LCDSendGraphic(a, b, x, y, image);
        return;
    }
    case OpLcdWriteString: {
        QFont font;
        QString text;
        in >> a >> b >> x >> y >> font >> text;
        out << pad->LCDWriteString(a, b, x, y, font, text);
        return;
    }
    case OpLcdStringWidth:
    case OpLcdStringHeight: {
        QFont font;
        QString text;
        in >> font >> text;
        out << qint32(op == OpLcdStringWidth ? pad->LCDStringWidth(font, text)
                                             : pad->LCDStringHeight(font, text));
        return;
    }
    case OpHotSpotClear:
        pad->KeyPadClearHotSpotList();
        return;
    case OpHotSpotAdd:
        in >> a >> b >> x >> y >> w >> h;
        pad->KeyPadAddHotSpot(a, b, x, y, w, h);
        return;
    case OpHotSpotQuery:
        in >> a;
        out << qint32(pad->KeyPadQueryHotSpot(a));
        return;
    case OpClearTablet:
        pad->ClearTablet();
        return;
    case OpClearSigWindow:
        in >> a;
        pad->ClearSigWindow(a);
        return;
    case OpPointCount:
        out << qint32(pad->NumberOfTabletPoints());
        return;
    case OpGetSigString:
        out << QByteArray::fromStdString(pad->GetSigString());
        return;
    case OpSetSigString: {
        QByteArray sig;
        in >> sig;
        pad->SetSigString(sig.toStdString());
        return;
    }
    case OpGetImageXSize:
        out << qint32(pad->GetImageXSize());
        return;
    case OpGetImageYSize:
        out << qint32(pad->GetImageYSize());
        return;
    case OpGetSigImage:
        WriteImage(out, pad->GetSigImage());
        return;
    case OpBoxInk: {
        QSizeF size;
        in >> size;
        const auto ink = VirtualPadBoxInk(*pad, size);
        out << quint32(ink.size());
        for (const auto& poly : ink)
            out << poly;
        return;
    }
    default:
        throw std::invalid_argument("Unknown pad operation");
    }
}

QByteArray Connection::Handle(QDataStream& in) {
    quint32 seq = 0, id = 0;
    quint16 op = 0;
    in >> seq >> op >> id;
    QByteArray results;
    QDataStream out(&results, QIODevice::WriteOnly);
    Prepare(out);
    quint8 status = kReplyOk;
    QString message;
    try {
        Run(*this, op, id, in, out);
        if (in.status() != QDataStream::Ok)
            throw std::invalid_argument("Truncated pad request");
    } catch (const std::invalid_argument& e) {
        status = kReplyInvalidArgument;
        message = QString::fromUtf8(e.what());
    } catch (const std::logic_error& e) {
        status = kReplyLogicError;
        message = QString::fromUtf8(e.what());
    } catch (const std::exception& e) {
        status = kReplyFailed;
        message = QString::fromUtf8(e.what());
    }
    QByteArray payload;
    QDataStream reply(&payload, QIODevice::WriteOnly);
    Prepare(reply);
    reply << quint8(Reply) << seq << status;
    if (status == kReplyOk)
        payload += results;
    else
        reply << message;
    return payload;
}

void Connection::Serve() {
    QByteArray frame;
    while (ReadFrame(fd, frame)) {
        QDataStream in(frame);
        Prepare(in);
        quint8 kind = 0;
        in >> kind;
        if (kind == Request) {
            if (!Write(Handle(in)))
                break;
        } else if (kind == Ack) {
            quint32 seq = 0;
            in >> seq;
            std::lock_guard lock(mutex);
            acked = std::max(acked, seq);
            cv.notify_all();
        } else {
            break; // not this protocol
        }
    }
    // The client went (or was dropped): as if the pad were unplugged from it.
    {
        std::lock_guard lock(mutex);
        closed = true;
        cv.notify_all();
    }
    for (auto& [id, pad] : instances) {
        try {
            pad->Dispose();
        } catch (...) {
        }
    }
    instances.clear();
    shutdown(fd, SHUT_RDWR);
}

void SendWelcome(int fd, WelcomeStatus status) {
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    Prepare(out);
    out << quint8(Welcome) << quint16(kPadProtocolVersion) << quint8(status);
    WriteFrame(fd, payload);
}

} // namespace

// A client that has connected and not finished its Hello yet. Each one is
// greeted on a thread of its own with one deadline for the whole Hello, so a
// client that stalls or drips its bytes holds nobody else up.
struct Greeting {
    int fd = -1; // -1 once closed or handed to a Connection (under Impl::mutex)
    std::thread thread;
    std::atomic<bool> done{false};
};

// Greetings at once; a program opening more is refused until some end.
constexpr std::size_t kMaxGreetings = 16;

struct PadDeviceServer::Impl {
    std::mutex mutex;
    int listenFd = -1;
    QString path;
    std::thread acceptThread;
    std::shared_ptr<Connection> active;
    std::list<std::shared_ptr<Greeting>> greetings;
    bool stopping = false;

    std::shared_ptr<Connection> Active() {
        std::lock_guard lock(mutex);
        return active;
    }

    // Under mutex: closes a greeting's socket unless it was handed on.
    static void CloseLocked(Greeting& g) {
        if (g.fd >= 0)
            close(g.fd);
        g.fd = -1;
    }

    void Greet(const std::shared_ptr<Greeting>& g) {
        const int fd = g->fd; // stays open until this thread closes or hands it on
        QByteArray hello;
        quint8 kind = 0;
        quint32 magic = 0;
        quint16 version = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHandshakeMs);
        if (ReadFrameBefore(fd, hello, kMaxHelloFrame, deadline)) {
            QDataStream in(hello);
            Prepare(in);
            in >> kind >> magic >> version;
        }
        std::unique_lock lock(mutex);
        if (stopping || kind != Hello || magic != kPadMagic) {
            CloseLocked(*g);
            return;
        }
        if (version != kPadProtocolVersion) {
            SendWelcome(fd, kWelcomeVersion);
            CloseLocked(*g);
            return;
        }
        if (active) {
            bool busy;
            {
                std::lock_guard connLock(active->mutex);
                busy = !active->closed;
            }
            if (busy) {
                SendWelcome(fd, kWelcomeBusy); // one client at a time
                CloseLocked(*g);
                return;
            }
            if (active->thread.joinable())
                active->thread.join(); // it has ended: closed is set as it leaves
            close(active->fd);
            active.reset();
        }
        SendWelcome(fd, kWelcomeOk);
        auto conn = std::make_shared<Connection>();
        conn->fd = fd;
        g->fd = -1; // the connection's now
        active = conn;
        conn->thread = std::thread([conn] { conn->Serve(); });
    }

    // Under mutex: joins the greetings that have ended.
    void ReapLocked() {
        for (auto it = greetings.begin(); it != greetings.end();) {
            if ((*it)->done) {
                (*it)->thread.join();
                it = greetings.erase(it);
            } else {
                ++it;
            }
        }
    }

    void AcceptLoop() {
        for (;;) {
            const int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    continue; // out of descriptors for now: the listener stays
                }
                return; // stopped
            }
            // Only this user's programs may use the pad (the socket is 0600 as well).
            ucred cred{};
            socklen_t len = sizeof cred;
            if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != getuid()) {
                close(fd);
                continue;
            }
            std::lock_guard lock(mutex);
            if (stopping) {
                close(fd);
                return;
            }
            ReapLocked();
            if (greetings.size() >= kMaxGreetings) {
                close(fd);
                continue;
            }
            auto g = std::make_shared<Greeting>();
            g->fd = fd;
            try {
                g->thread = std::thread([this, g] {
                    Greet(g);
                    g->done = true;
                });
            } catch (const std::system_error&) {
                close(fd);
                continue;
            }
            greetings.push_back(std::move(g));
        }
    }
};

PadDeviceServer::PadDeviceServer() : impl_(std::make_shared<Impl>()) {}

PadDeviceServer::~PadDeviceServer() {
    Stop();
}

QString PadDeviceServer::Path() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->path;
}

bool PadDeviceServer::Start(const QString& path, QString* error) {
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (native.isEmpty() || native.size() >= qsizetype(sizeof addr.sun_path))
        return fail(QStringLiteral("the socket path %1 is empty or too long").arg(path));
    std::memcpy(addr.sun_path, native.constData(), std::size_t(native.size()));

    struct stat st {};
    if (lstat(native.constData(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode))
            return fail(QStringLiteral("%1 exists and is not a socket").arg(path));
        const int probe = ConnectTo(path);
        if (probe >= 0) {
            close(probe);
            return fail(QStringLiteral("another virtual pad already answers at %1").arg(path));
        }
        unlink(native.constData()); // left over by a device that did not stop cleanly
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(native.constData(), 0600) != 0 || listen(fd, SOMAXCONN) != 0) {
        const QString why = QString::fromLocal8Bit(std::strerror(errno));
        close(fd);
        return fail(QStringLiteral("cannot listen on %1: %2").arg(path, why));
    }
    {
        std::lock_guard lock(impl_->mutex);
        impl_->listenFd = fd;
        impl_->path = path;
        impl_->stopping = false;
    }
    // Pen movement repaints the client's on-screen boxes.
    std::weak_ptr<Impl> weak = impl_;
    VirtualPad::Instance().SetPenObserver([weak] {
        if (auto me = weak.lock())
            if (auto conn = me->Active())
                conn->SendEvent(kEventInk, 0, 0);
    });
    impl_->acceptThread = std::thread([impl = impl_.get()] { impl->AcceptLoop(); });
    return true;
}

void PadDeviceServer::Stop() {
    std::shared_ptr<Connection> conn;
    int fd;
    {
        std::lock_guard lock(impl_->mutex);
        if (impl_->listenFd < 0)
            return;
        impl_->stopping = true;
        fd = impl_->listenFd;
        impl_->listenFd = -1;
        conn = std::move(impl_->active);
    }
    VirtualPad::Instance().SetPenObserver({});
    shutdown(fd, SHUT_RDWR);
    if (impl_->acceptThread.joinable())
        impl_->acceptThread.join();
    close(fd);
    // Clients still greeting are hung up on, and their threads joined.
    std::list<std::shared_ptr<Greeting>> greetings;
    {
        std::lock_guard lock(impl_->mutex);
        for (auto& g : impl_->greetings)
            if (g->fd >= 0)
                shutdown(g->fd, SHUT_RDWR);
        greetings.swap(impl_->greetings);
    }
    for (auto& g : greetings)
        if (g->thread.joinable())
            g->thread.join();
    {
        // A greeting that finished just now may have handed on a connection.
        std::lock_guard lock(impl_->mutex);
        if (!conn)
            conn = std::move(impl_->active);
    }
    if (conn) {
        shutdown(conn->fd, SHUT_RDWR);
        if (conn->thread.joinable())
            conn->thread.join();
        close(conn->fd);
    }
    unlink(QFile::encodeName(impl_->path).constData());
}

} // namespace Vorn::Platform::Pad
