#pragma once
// The codes carried on the channel. Every enumeration is a plain int32 on the
// wire; a request may carry a number that names no member, so any int32 value
// must survive a round trip through these types.

#include <QString>

#include <cstdint>

namespace Vorn::Core::RDPClient::Enums {

enum class MessageTypeEnum : std::int32_t {
    CaptureID = 1,
    CaptureAttachment = 2,
    CaptureDriverID = 3,
    CaptureSignature = 4,
    ClearSignature = 5,
    Cancel = 6,
    Startup = 7,
    SendID = 101,
    SendAttachment = 102,
    SendDriverID = 103,
    SendSignature = 104,
    SendClearSignature = 105,
    SendCancel = 106,
};

// Unit of an expiry period.
enum class PeriodTypeEnum : std::int32_t {
    Days = 0,
    Weeks = 1,
    Months = 2,
    Years = 3,
};

// The signature pad model: 1 is the wired pad, 2 the Wi-Fi pad.
enum class SignaturePadTypeEnum : std::int32_t {
    None = 0,
    T_LBK462_HSB_R = 1,
    T_LBK750SE_WFB1_R = 2,
};

// Display texts; a value that names no member gives its number.
QString Description(PeriodTypeEnum value);
QString Description(SignaturePadTypeEnum value);
// The member's name ("CaptureID", ...) or the number.
QString Name(MessageTypeEnum value);

} // namespace Vorn::Core::RDPClient::Enums
