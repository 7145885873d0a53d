#pragma once
// The host behind one small adapter. The published form hands the init handle
// back through VirtualChannelInit and calls back without a user parameter;
// FreeRDP's Ex form gives us the init handle at entry and takes it with every
// call. Everything above this adapter behaves the same with either host.

#include "channel/WtsApi32.h"

#include <memory>

namespace Vorn::Core::RDPClient {

class ChannelHost {
public:
    virtual ~ChannelHost() = default;

    virtual Win32::WtsApi32::UINT Init(Win32::WtsApi32::ChannelDef* channels, std::int32_t count,
                                       Win32::WtsApi32::ULONG version) = 0;
    virtual Win32::WtsApi32::UINT Open(void* initHandle, Win32::WtsApi32::DWORD* openHandle,
                                       const char* channelName) = 0;
    virtual Win32::WtsApi32::UINT Write(Win32::WtsApi32::DWORD openHandle, const void* data,
                                        Win32::WtsApi32::ULONG length, void* userData) = 0;

    // FreeRDP sends the server name at Connected as single-byte text (UTF-8,
    // length without the NUL); the Windows client sends UTF-16LE text ending in
    // a NUL. We tell them apart by the entry form and the table's MagicNumber.
    virtual bool IsFreeRdp() const = 0;

    // The init handle the host wrote at registration (published form) or gave
    // at entry (Ex form).
    virtual void* InitHandle() const = 0;
};

// The published table; freeRdp when the table carries FreeRDP's MagicNumber.
std::shared_ptr<ChannelHost> MakePublishedHost(const Win32::WtsApi32::ChannelEntryPoints& entryPoints,
                                               bool freeRdp);
// FreeRDP's Ex table with the init handle it passed to VirtualChannelEntryEx;
// userParam (this load's Runtime, or none) is what the host hands back with
// every init event.
std::shared_ptr<ChannelHost> MakeFreeRdpExHost(const Win32::WtsApi32::ChannelEntryPointsEx& entryPoints,
                                               void* initHandle, void* userParam = nullptr);

} // namespace Vorn::Core::RDPClient
