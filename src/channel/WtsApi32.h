#pragma once
// Our own forms of the Remote Desktop client's static virtual channel API: the
// records the host fills or reads, its function signatures and its codes. The
// values are those of the published API. Off Windows the calling convention is
// the plain C one, DWORD/UINT/ULONG are 32 bits wide and BOOL is a 32-bit int.
//
// Two table shapes reach us. The published one (VirtualChannelEntry) comes from
// any host that follows the published API; FreeRDP passes the same table with
// its own fields appended (size 80, MagicNumber 0x46524450). FreeRDP prefers its
// VirtualChannelEntryEx form, whose functions take the init handle and a user
// parameter explicitly, and whose write may be called from any thread.

#include <QString>

#include <cstddef>
#include <cstdint>

namespace Win32::WtsApi32 {

using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using BOOL = std::int32_t;

enum class ChannelOptions : std::uint32_t {
    Initialized = 0x80000000u,
    EncryptRDP = 0x40000000u,
    EncryptSC = 0x20000000u,
    EncryptCS = 0x10000000u,
    PriorityHigh = 0x08000000u,
    PriorityMedium = 0x04000000u,
    PriorityLow = 0x02000000u,
    CompressRDP = 0x00800000u,
    Compress = 0x00400000u,
    ShowProtocol = 0x00200000u,
};

constexpr std::uint32_t operator|(ChannelOptions a, ChannelOptions b) {
    return static_cast<std::uint32_t>(a) | static_cast<std::uint32_t>(b);
}
constexpr std::uint32_t operator|(std::uint32_t a, ChannelOptions b) {
    return a | static_cast<std::uint32_t>(b);
}

enum class ChannelEvents : std::int32_t {
    Initialized = 0,
    Connected = 1,
    V1Connected = 2,
    Disconnected = 3,
    Terminated = 4,
    DataReceived = 10,
    WriteComplete = 11,
    WriteCanceled = 12,
};

// The data flags of a DataReceived event. The chunk kind sits in the low two bits.
enum class ChannelFlags : std::int32_t {
    Middle = 0,
    First = 1,
    Last = 2,
    Only = 3,
    ShowProtocol = 0x10,
    Suspend = 0x20,
    Resume = 0x40,
    Fail = 0x100,
};
constexpr std::uint32_t ChunkKindMask = 3;

enum class ChannelReturnCodes : std::int32_t {
    Ok = 0,
    AlreadyInitialized = 1,
    NotInitialized = 2,
    AlreadyConnected = 3,
    NotConnected = 4,
    TooManyChannels = 5,
    BadChannel = 6,
    BadChannelHandle = 7,
    NoBuffer = 8,
    BadInitHandle = 9,
    NotOpen = 10,
    BadProc = 11,
    NoMemory = 12,
    UnknownChannelName = 13,
    AlreadyOpen = 14,
    NotInVirtualChannelEntry = 15,
    NullData = 16,
    ZeroLength = 17,
};

// The name failure messages show for a host result: "Ok", "BadChannelHandle", ...;
// a code outside the table as its decimal number.
QString ReturnCodeName(std::int32_t code);
inline QString ReturnCodeName(ChannelReturnCodes code) {
    return ReturnCodeName(static_cast<std::int32_t>(code));
}

// One channel definition: a NUL-terminated single-byte name inside 8 bytes, then
// the options, with no gap between them.
struct ChannelDef {
    char name[8];
    std::uint32_t options;
};
static_assert(sizeof(ChannelDef) == 12 && offsetof(ChannelDef, options) == 8);

// The version a plug-in asks for (VIRTUAL_CHANNEL_VERSION_WIN2000).
constexpr ULONG VirtualChannelVersionWin2000 = 1;

// ---- the published form ----

using ChannelInitEventFn = void (*)(void* initHandle, UINT event, void* data, UINT dataLength);
using ChannelOpenEventFn = void (*)(DWORD openHandle, UINT event, void* data, std::uint32_t dataLength,
                                    std::uint32_t totalLength, std::uint32_t dataFlags);
using VirtualChannelInitFn = UINT (*)(void** initHandle, ChannelDef* channels, std::int32_t channelCount,
                                      ULONG versionRequested, ChannelInitEventFn initEventProc);
using VirtualChannelOpenFn = UINT (*)(void* initHandle, DWORD* openHandle, char* channelName,
                                      ChannelOpenEventFn openEventProc);
using VirtualChannelCloseFn = UINT (*)(DWORD openHandle);
using VirtualChannelWriteFn = UINT (*)(DWORD openHandle, void* data, ULONG dataLength, void* userData);

struct ChannelEntryPoints {
    DWORD Size;
    DWORD ProtocolVersion;
    VirtualChannelInitFn VirtualChannelInit;
    VirtualChannelOpenFn VirtualChannelOpen;
    VirtualChannelCloseFn VirtualChannelClose;
    VirtualChannelWriteFn VirtualChannelWrite;
};
static_assert(sizeof(ChannelEntryPoints) == 40);

using VirtualChannelEntryFn = BOOL (*)(ChannelEntryPoints* entryPoints);

// ---- FreeRDP's additions ----

constexpr std::uint32_t FreeRdpMagicNumber = 0x46524450; // "FRDP"

// The fields FreeRDP appends to either table, as FreeRDP 2 lays them out.
// FreeRDP 3 dropped InterfacePointer, so its tables are 72 bytes, not 80;
// MagicNumber and ExtendedData sit at the same offsets in both, and nothing
// after ExtendedData is ever read.
struct FreeRdpExtension {
    std::uint32_t MagicNumber;
    void* ExtendedData;
    void* Interface;
    void** InterfacePointer;
    void* Context;
};

struct ChannelEntryPointsFreeRdp {
    ChannelEntryPoints Published;
    FreeRdpExtension Extension;
};
static_assert(sizeof(ChannelEntryPointsFreeRdp) == 80 &&
              offsetof(ChannelEntryPointsFreeRdp, Extension) == 40);

// How much of a table FreeRDP 2 and 3 both fill: up to ExtendedData's end.
constexpr std::size_t FreeRdpExtendedDataEnd =
    offsetof(ChannelEntryPointsFreeRdp, Extension) + offsetof(FreeRdpExtension, ExtendedData) + sizeof(void*);
static_assert(FreeRdpExtendedDataEnd == 56);
constexpr std::size_t FreeRdp3TableSize = 72;

using ChannelInitEventExFn = void (*)(void* userParam, void* initHandle, UINT event, void* data,
                                      UINT dataLength);
using ChannelOpenEventExFn = void (*)(void* userParam, DWORD openHandle, UINT event, void* data,
                                      std::uint32_t dataLength, std::uint32_t totalLength,
                                      std::uint32_t dataFlags);
using VirtualChannelInitExFn = UINT (*)(void* userParam, void* clientContext, void* initHandle,
                                        ChannelDef* channels, std::int32_t channelCount,
                                        ULONG versionRequested, ChannelInitEventExFn initEventProc);
using VirtualChannelOpenExFn = UINT (*)(void* initHandle, DWORD* openHandle, char* channelName,
                                        ChannelOpenEventExFn openEventProc);
using VirtualChannelCloseExFn = UINT (*)(void* initHandle, DWORD openHandle);
using VirtualChannelWriteExFn = UINT (*)(void* initHandle, DWORD openHandle, void* data, ULONG dataLength,
                                         void* userData);

struct ChannelEntryPointsEx {
    DWORD Size;
    DWORD ProtocolVersion;
    VirtualChannelInitExFn VirtualChannelInitEx;
    VirtualChannelOpenExFn VirtualChannelOpenEx;
    VirtualChannelCloseExFn VirtualChannelCloseEx;
    VirtualChannelWriteExFn VirtualChannelWriteEx;
};
static_assert(sizeof(ChannelEntryPointsEx) == 40);

struct ChannelEntryPointsFreeRdpEx {
    ChannelEntryPointsEx Published;
    FreeRdpExtension Extension;
};
static_assert(sizeof(ChannelEntryPointsFreeRdpEx) == 80);

using VirtualChannelEntryExFn = BOOL (*)(ChannelEntryPointsEx* entryPoints, void* initHandle);

// True when a published-form table carries FreeRDP's extension. The size is
// checked first so that a shorter table is never read past its end.
bool IsFreeRdpTable(const ChannelEntryPoints* entryPoints);

} // namespace Win32::WtsApi32
