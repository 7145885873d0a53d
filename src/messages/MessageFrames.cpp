#include "messages/MessageFrames.h"

#include "messages/Gzip.h"
#include "messages/Limits.h"
#include "messages/MessageJson.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace Vorn::Core::RDPClient::Data {
namespace {

constexpr qsizetype kPrefixBytes = 4;

std::string_view View(const QByteArray& bytes) {
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

} // namespace

QByteArray BuildReplyFrame(const ToServerMessage& message) {
    const std::string text = Json::Write(message);
    const QByteArray packed = Helpers::Gzip::Compress(QByteArrayView(text.data(), qsizetype(text.size())));
    // The prefix is a signed 32-bit length, and the host's write takes the whole
    // frame length as a 32-bit count too.
    if (packed.size() > std::numeric_limits<std::int32_t>::max() - kPrefixBytes)
        throw MessageFormatError("The reply is too large to send (" + std::to_string(packed.size()) +
                                 " compressed bytes).");
    const auto n = static_cast<std::uint32_t>(packed.size());
    QByteArray frame(kPrefixBytes + packed.size(), Qt::Uninitialized);
    frame[0] = static_cast<char>(n & 0xff);
    frame[1] = static_cast<char>(n >> 8 & 0xff);
    frame[2] = static_cast<char>(n >> 16 & 0xff);
    frame[3] = static_cast<char>(n >> 24 & 0xff);
    std::memcpy(frame.data() + kPrefixBytes, packed.constData(), static_cast<std::size_t>(packed.size()));
    return frame;
}

ToServerMessage ParseReplyFrame(QByteArrayView frame) {
    if (frame.size() < kPrefixBytes)
        throw MessageFormatError("The reply frame is shorter than its 4-byte length prefix.");
    const auto* p = reinterpret_cast<const unsigned char*>(frame.data());
    const auto n = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                             static_cast<std::uint32_t>(p[2]) << 16 |
                                             static_cast<std::uint32_t>(p[3]) << 24);
    if (n < 0 || n != frame.size() - kPrefixBytes)
        throw MessageFormatError("The reply frame announces " + std::to_string(n) + " bytes but carries " +
                                 std::to_string(frame.size() - kPrefixBytes) + ".");
    const QByteArray text = Helpers::Gzip::Decompress(frame.sliced(kPrefixBytes), kMaxDecompressedReplyBytes);
    return Json::ReadToServerMessage(View(text));
}

QByteArray EncodeRequest(const ToClientMessage& message) {
    const std::string text = Json::Write(message);
    return Helpers::Gzip::Compress(QByteArrayView(text.data(), qsizetype(text.size())));
}

ToClientMessage DecodeRequest(QByteArrayView bytes) {
    const QByteArray text = Helpers::Gzip::Decompress(bytes, kMaxDecompressedRequestBytes);
    return Json::ReadToClientMessage(View(text));
}

} // namespace Vorn::Core::RDPClient::Data
