#pragma once
// A pad device served inside a test program on a private socket: the device
// program's own code (tools/vornts-virtual-pad), reached by the component
// through the link exactly as the plug-in reaches the device program, while the
// test scripts VirtualPad::Instance() directly.
//
// Programs built with vorn_add_test that link vorn_test_pad_env have it
// listening before their first test (its socket is put in
// VORN_VIRTUAL_PAD_SOCKET, which the component reads) and stopped after the last.

#include <QString>

#include <memory>

namespace Vorn::Testing {

class InProcessPadDevice {
public:
    // Made, and listening, on first use.
    static InProcessPadDevice& Instance();
    QString Path() const;
    // Unplugging and plugging in again: Stop drops the client as a device
    // program that is killed would; Start listens again on the same path.
    void Stop();
    bool Start();
    // Stops and removes the socket and its folder.
    void Close();
    // Removes the socket and its folder while the device goes on serving the
    // client it has (the end of a test program).
    void RemoveSocket();

    struct Impl;

private:
    InProcessPadDevice();
    std::shared_ptr<Impl> impl_;
};

} // namespace Vorn::Testing
