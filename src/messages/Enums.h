#pragma once
// Codes carried on the channel. Every code travels as an int32 JSON number, and a
// peer may send one that names no member, so these are open enumerations: any
// int32 value is representable and survives a read/write round trip.

#include <QString>
#include <cstdint>

namespace Vorn::Core::RDPClient::Enums {

enum class MessageTypeEnum : std::int32_t {
    // Requests, server to workstation.
    CaptureID = 1,
    CaptureAttachment = 2,
    CaptureDriverID = 3,
    CaptureSignature = 4,
    ClearSignature = 5,
    Cancel = 6,
    Startup = 7,
    // Replies, workstation to server.
    SendID = 101,
    SendAttachment = 102,
    SendDriverID = 103,
    SendSignature = 104,
    SendClearSignature = 105,
    SendCancel = 106,
};

// Unit of an ID document's expiry period.
enum class PeriodTypeEnum : std::int32_t {
    Days = 0,
    Weeks = 1,
    Months = 2,
    Years = 3,
};

// The pad model a signature request asks for.
enum class SignaturePadTypeEnum : std::int32_t {
    None = 0,
    T_LBK462_HSB_R = 1,    // wired (USB) pad
    T_LBK750SE_WFB1_R = 2, // Wi-Fi pad
};

// Display texts. A code that names no member gets its decimal number, so a
// caller never shows an empty string for a value a peer made up.
QString Description(PeriodTypeEnum value);
QString Description(SignaturePadTypeEnum value);

// Member name ("CaptureID", "SendCancel"), or the decimal code when it names none.
QString Name(MessageTypeEnum value);

// True when the code names a member.
bool IsDefined(MessageTypeEnum value);
bool IsDefined(PeriodTypeEnum value);
bool IsDefined(SignaturePadTypeEnum value);

} // namespace Vorn::Core::RDPClient::Enums
