#pragma once
// An in-process stand-in for the Remote Desktop client that loads the plug-in:
// it offers the host's entry-point table (published form, published form with
// FreeRDP's extension, or FreeRDP's Ex form), cuts messages into chunks the way
// a host does, answers writes (completed at once, held until the test completes
// or cancels them, or refused) and records everything the plug-in did.
//
// One instance at a time: the published callbacks carry no context, so the
// instance registers itself while it lives.

#include "channel/WtsApi32.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace Vorn::Testing {

class FakeChannelHost {
public:
    enum class Form { Published, PublishedFreeRdp, FreeRdpEx };
    enum class WriteMode {
        Immediate, // WriteComplete delivered inside the write call
        Deferred,  // held until CompleteWrite / CancelWrite / CompleteAllWrites
        Refused,   // the write returns refusedCode and nothing follows
    };

    struct InitCall {
        std::vector<Win32::WtsApi32::ChannelDef> channels; // the first `count` entries
        std::int32_t count = 0;
        Win32::WtsApi32::ULONG version = 0;
    };
    struct OpenCall {
        std::string channelName;
        bool initHandleMatched = false;
    };
    struct Write {
        Win32::WtsApi32::DWORD openHandle = 0;
        QByteArray data;
        void* userData = nullptr;
        std::thread::id thread;
        Win32::WtsApi32::UINT result = 0;
    };

    static constexpr Win32::WtsApi32::DWORD kOpenHandle = 0x5157;

    explicit FakeChannelHost(Form form = Form::Published);
    ~FakeChannelHost();
    FakeChannelHost(const FakeChannelHost&) = delete;
    FakeChannelHost& operator=(const FakeChannelHost&) = delete;

    Form HostForm() const { return form_; }

    // ---- configuration ----
    void SetChunkSize(std::uint32_t size) { chunkSize_ = size == 0 ? 1 : size; }
    void SetWriteMode(WriteMode mode, Win32::WtsApi32::UINT refusedCode = 7);
    void SetInitResult(Win32::WtsApi32::UINT result) { initResult_ = result; }
    void SetOpenResult(Win32::WtsApi32::UINT result) { openResult_ = result; }
    // The /vc: arguments a FreeRDP table carries in its extended data, as
    // FreeRDP's loader passes them: the channel's name, then each item.
    void SetArguments(std::vector<std::string> arguments) { arguments_ = std::move(arguments); }
    // FreeRDP 3's shorter tables (72 bytes: no InterfacePointer) for the FreeRDP forms.
    void SetFreeRdp3Table(bool on) { freeRdp3Table_ = on; }

    // ---- entry ----
    Win32::WtsApi32::BOOL Load(Win32::WtsApi32::VirtualChannelEntryFn entry);
    Win32::WtsApi32::BOOL LoadEx(Win32::WtsApi32::VirtualChannelEntryExFn entry);

    // ---- init events (delivered on the calling thread, the "connection thread") ----
    void Initialized();
    // Server name as this form's host sends it: UTF-16LE with a NUL for the
    // published form, single-byte text without the NUL for FreeRDP.
    void Connect(const QString& serverName = QStringLiteral("TS01"));
    void ConnectWithData(const QByteArray& data);
    void V1Connect();
    void Disconnect();
    void Terminate();
    void SendInitEvent(Win32::WtsApi32::UINT event, const QByteArray& data);

    // ---- open events ----
    // One message, cut into chunks of the chunk size (Only when it fits in one).
    void SendMessage(const QByteArray& message);
    // One raw chunk.
    void SendChunk(const QByteArray& chunk, std::uint32_t totalLength, std::uint32_t flags);

    // ---- writes ----
    std::vector<Write> Writes() const;
    // Forgets the writes recorded so far (long runs); pending ones stay pending.
    void ClearWrites();
    // Waits until at least count writes were made; false on timeout.
    bool WaitForWrites(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::vector<void*> PendingWrites() const;
    void CompleteWrite(void* userData);
    void CancelWrite(void* userData);
    void CompleteAllWrites();

    // ---- records ----
    std::vector<InitCall> InitCalls() const;
    std::vector<OpenCall> OpenCalls() const;
    bool Registered() const;

    // ---- the C side (public for the trampolines) ----
    Win32::WtsApi32::UINT OnInit(void** initHandle, Win32::WtsApi32::ChannelDef* channels, std::int32_t count,
                                 Win32::WtsApi32::ULONG version, Win32::WtsApi32::ChannelInitEventFn proc,
                                 Win32::WtsApi32::ChannelInitEventExFn procEx, void* userParam);
    Win32::WtsApi32::UINT OnOpen(void* initHandle, Win32::WtsApi32::DWORD* openHandle, const char* name,
                                 Win32::WtsApi32::ChannelOpenEventFn proc,
                                 Win32::WtsApi32::ChannelOpenEventExFn procEx);
    Win32::WtsApi32::UINT OnWrite(Win32::WtsApi32::DWORD openHandle, const void* data,
                                  Win32::WtsApi32::ULONG length, void* userData);

private:
    void DeliverOpenEvent(Win32::WtsApi32::UINT event, void* data, std::uint32_t dataLength,
                          std::uint32_t totalLength, std::uint32_t flags);

    Form form_;
    std::vector<std::string> arguments_;
    bool freeRdp3Table_ = false;
    std::uint32_t chunkSize_ = 1600;
    WriteMode writeMode_ = WriteMode::Immediate;
    Win32::WtsApi32::UINT refusedCode_ = 7;
    Win32::WtsApi32::UINT initResult_ = 0;
    Win32::WtsApi32::UINT openResult_ = 0;
    std::thread::id connectionThread_;

    int initHandleTarget_ = 0; // its address is the init handle
    Win32::WtsApi32::ChannelInitEventFn initProc_ = nullptr;
    Win32::WtsApi32::ChannelInitEventExFn initProcEx_ = nullptr;
    void* userParam_ = nullptr;
    Win32::WtsApi32::ChannelOpenEventFn openProc_ = nullptr;
    Win32::WtsApi32::ChannelOpenEventExFn openProcEx_ = nullptr;

    mutable std::mutex mutex_;
    mutable std::condition_variable writesChanged_;
    std::vector<InitCall> initCalls_;
    std::vector<OpenCall> openCalls_;
    std::vector<Write> writes_;
    std::vector<void*> pending_;
};

} // namespace Vorn::Testing
