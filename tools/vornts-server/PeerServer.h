#pragma once
// The terminal-server side of an RDP connection, on FreeRDP's server library.
// It listens on the loopback interface only, accepts RDP clients over TLS, and
// once a client has joined the "VORNTS" static channel passes whole channel
// messages both ways. FreeRDP's own threads stay inside this class: callers see
// a small thread-safe interface and three callbacks.

#include <QByteArray>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Vorn::Tools::Server {

struct PeerServerConfig {
    std::uint16_t port = 0; // 0: any free port
    std::string certificateFile;
    std::string privateKeyFile;
    std::string channelName = "VORNTS";
};

struct PeerServerEvents {
    // The client joined the channel; clientName is the name it announced.
    std::function<void(const std::string& clientName, const std::string& address)> joined;
    // One whole message arrived on the channel.
    std::function<void(const QByteArray& message)> received;
    // The current client is gone (it left, or DropPeer() ended it).
    std::function<void(const std::string& why)> disconnected;
    // Anything worth a line of diagnostics.
    std::function<void(const std::string& line)> log;
};

class PeerServer {
public:
    PeerServer(PeerServerConfig config, PeerServerEvents events);
    ~PeerServer();
    PeerServer(const PeerServer&) = delete;
    PeerServer& operator=(const PeerServer&) = delete;

    // Binds 127.0.0.1 and starts serving; returns the port actually bound.
    // Throws std::runtime_error when the port cannot be bound.
    std::uint16_t Start();
    void Stop();

    // Queues one whole message for the client on the channel. False when no
    // client has joined the channel.
    bool Send(const QByteArray& message);
    bool HasClient() const;
    std::string ClientName() const;
    // Ends the current client's connection from the server's side.
    void DropPeer();

    struct Session; // one accepted client; defined in the .cpp

private:
    void ListenLoop();
    void ServePeer(void* peer);
    friend struct PeerServerAccess;
    void SessionJoined(const std::shared_ptr<Session>& session);
    void SessionEnded(const std::shared_ptr<Session>& session, const std::string& why);

    PeerServerConfig config_;
    PeerServerEvents events_;
    int listenFd_ = -1;
    void* stopEvent_ = nullptr;
    std::atomic<bool> stopping_{false};
    std::thread listenThread_;

    mutable std::mutex mutex_;
    std::vector<std::thread> peerThreads_;
    std::vector<std::shared_ptr<Session>> sessions_;
    std::shared_ptr<Session> current_;
};

} // namespace Vorn::Tools::Server
