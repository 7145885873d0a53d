#include "messages/MessageFrames.h"

#include "messages/Gzip.h"
#include "messages/Limits.h"
#include "messages/MessageJson.h"

#include <cstring>
#include <limits>

namespace Vorn::Core::RDPClient {

QByteArray BuildReplyFrame(const Data::ToServerMessage& reply) {
    const std::string json = Data::Json::Write(reply);
    QByteArray frame = Helpers::Gzip::Compress(QByteArrayView(json.data(), qsizetype(json.size())), 4);
    if (frame.size() > std::numeric_limits<std::int32_t>::max())
        throw Data::MessageFormatError("reply too large for one frame");
    const auto n = static_cast<std::uint32_t>(frame.size() - 4);
    frame[0] = static_cast<char>(n & 0xff);
    frame[1] = static_cast<char>((n >> 8) & 0xff);
    frame[2] = static_cast<char>((n >> 16) & 0xff);
    frame[3] = static_cast<char>((n >> 24) & 0xff);
    return frame;
}

Data::ToServerMessage ParseReplyFrame(QByteArrayView frame) {
    if (frame.size() < 4)
        throw Data::MessageFormatError("reply frame shorter than its 4-byte length");
    const auto* p = reinterpret_cast<const unsigned char*>(frame.data());
    const std::int32_t n = static_cast<std::int32_t>(std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                                     std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
    if (n < 0 || qsizetype(n) != frame.size() - 4)
        throw Data::MessageFormatError("reply frame length " + std::to_string(n) + " does not match its " +
                                       std::to_string(frame.size() - 4) + " bytes");
    const QByteArray json = Helpers::Gzip::Decompress(frame.sliced(4), kMaxDecompressedReplyBytes);
    return Data::Json::ReadToServerMessage(std::string_view(json.constData(), size_t(json.size())));
}

QByteArray EncodeRequest(const Data::ToClientMessage& request) {
    const std::string json = Data::Json::Write(request);
    return Helpers::Gzip::Compress(QByteArrayView(json.data(), qsizetype(json.size())));
}

Data::ToClientMessage DecodeRequest(QByteArrayView message, std::vector<std::string>* notes) {
    const QByteArray json = Helpers::Gzip::Decompress(message, kMaxDecompressedRequestBytes);
    return Data::Json::ReadToClientMessage(std::string_view(json.constData(), size_t(json.size())), notes);
}

} // namespace Vorn::Core::RDPClient
