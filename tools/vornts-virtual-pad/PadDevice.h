#pragma once
// The device end of the pad link: serves this process's virtual pad
// (VirtualPad.h) to one client at a time on a Unix socket (PadLink.h).
//
// The program vornts-virtual-pad runs one of these; tests run one in-process.
// Each component instance the client makes is an instance on the device; a pen
// lift is sent to the client as PenUp, and the device's pen thread waits for
// the client's acknowledgement (its handlers have run) or for the client to go.
// A client that goes disposes of all its instances: the pad closes.

#include <QString>

#include <memory>

namespace Vorn::Platform::Pad {

class PadDeviceServer {
public:
    PadDeviceServer();
    ~PadDeviceServer(); // Stop()

    // Listens on `path` (socket 0600). Refuses, with *error set, when another
    // device answers there already or the path cannot be bound.
    bool Start(const QString& path, QString* error);
    // Drops the client (as unplugging a pad does) and stops listening.
    void Stop();
    QString Path() const;

    PadDeviceServer(const PadDeviceServer&) = delete;
    PadDeviceServer& operator=(const PadDeviceServer&) = delete;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

} // namespace Vorn::Platform::Pad
