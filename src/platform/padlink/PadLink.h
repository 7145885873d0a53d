#pragma once
// The local link between the pad component in the plug-in and the virtual pad
// device program (vornts-virtual-pad): a Unix stream socket in the user's
// runtime folder, one client at a time, length-prefixed frames.
//
// Frame: a 32-bit big-endian payload length, then the payload, written with
// QDataStream (Qt 6.4 format). The first byte of every payload is its kind:
//   Hello      client -> device  magic kPadMagic, version
//   Welcome    device -> client  version, status (kWelcomeOk, kWelcomeBusy, kWelcomeVersion)
//   Request    client -> device  seq, op, instance, arguments of the op
//   Reply      device -> client  seq, status (kReplyOk, ...), results or a message
//   Event      device -> client  event, instance, seq (PenUp is acknowledged)
//   Ack        client -> device  seq of the PenUp whose handlers have all run
// docs/pad.md lists the operations and their arguments.

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

namespace Vorn::Platform::Pad::Link {

inline constexpr std::uint32_t kPadMagic = 0x56504144; // "VPAD"
inline constexpr std::uint16_t kPadProtocolVersion = 1;
// No frame of this protocol comes near this; a longer one is a broken peer.
inline constexpr std::uint32_t kMaxFrame = 64u * 1024u * 1024u;
// The longest frame before the handshake is done: a Hello is 7 bytes.
inline constexpr std::uint32_t kMaxHelloFrame = 64;
// How long a client has for its whole Hello.
inline constexpr int kHandshakeMs = 2000;

enum Kind : std::uint8_t { Hello = 1, Welcome = 2, Request = 3, Reply = 4, Event = 5, Ack = 6 };
enum WelcomeStatus : std::uint8_t { kWelcomeOk = 0, kWelcomeBusy = 1, kWelcomeVersion = 2 };
enum ReplyStatus : std::uint8_t {
    kReplyOk = 0,
    kReplyInvalidArgument = 1,
    kReplyLogicError = 2,
    kReplyFailed = 3
};
enum EventKind : std::uint8_t { kEventPenUp = 1, kEventInk = 2 };

// The operations; every one names the instance it works on (0 for Create).
enum Op : std::uint16_t {
    OpCreate = 1,
    OpDispose,
    OpConnectQuery,
    OpSetTabletState,
    OpGetTabletState,
    OpModelNumber,
    OpClose,
    OpSendCmd,
    OpSetInt, // field, value
    OpSetBool,
    OpSetSigWindow,
    OpLcdSetWindow,
    OpLcdClear,
    OpLcdRefresh,
    OpLcdSendGraphic,
    OpLcdWriteString,
    OpLcdStringWidth,
    OpLcdStringHeight,
    OpHotSpotClear,
    OpHotSpotAdd,
    OpHotSpotQuery,
    OpClearTablet,
    OpClearSigWindow,
    OpPointCount,
    OpGetSigString,
    OpSetSigString,
    OpGetImageXSize,
    OpGetImageYSize,
    OpGetSigImage,
    OpBoxInk,
};

// Fields of OpSetInt and OpSetBool.
enum IntField : std::uint8_t {
    FieldTabletXStart = 1,
    FieldTabletXStop,
    FieldTabletYStart,
    FieldTabletYStop,
    FieldLogicalXSize,
    FieldLogicalYSize,
    FieldCaptureMode,
    FieldDisplayPenWidth,
    FieldJustifyMode,
    FieldImageXSize,
    FieldImageYSize,
    FieldImagePenWidth,
};
enum BoolField : std::uint8_t { FieldAntiAlias = 1, FieldSaveSigInfo, FieldTranslateBitmap };

// Where the device listens: $VORN_VIRTUAL_PAD_SOCKET if set, else
// $XDG_RUNTIME_DIR/vorn-virtual-pad.sock, else /tmp/vorn-virtual-pad-<uid>/socket
// (the folder is made 0700 and must belong to this user). nullopt with *error
// set when no safe place exists.
std::optional<QString> DeviceSocketPath(QString* error);

// Blocking frame I/O on a connected socket. Writes never raise SIGPIPE; false
// when the peer is gone or sent something that is not a frame.
bool WriteFrame(int fd, const QByteArray& payload);
bool ReadFrame(int fd, QByteArray& payload);
// One frame of at most maxSize bytes (refused before anything is allocated
// for it), all of it read by `deadline`; false otherwise.
bool ReadFrameBefore(int fd, QByteArray& payload, std::uint32_t maxSize,
                     std::chrono::steady_clock::time_point deadline);

// A connected client socket to `path`, or -1 (errno kept).
int ConnectTo(const QString& path);

} // namespace Vorn::Platform::Pad::Link
