/*
 * Exercises the framing of messages on the wire. A reply becomes JSON, then gzip, then gets a
 * four-byte little-endian length in front, while a request is bare gzip with no prefix. ImageReply
 * builds a repeatable sample and GzipPartSize measures its packed size, so a test can know the
 * frame length in advance. Each test builds a message, then reads it back or damages it and
 * expects an exception whose type tells which layer refused it.
 */
#include "messages/Gzip.h"
#include "messages/Limits.h"
#include "messages/MessageFrames.h"
#include "messages/MessageJson.h"

#include <gtest/gtest.h>

#include <random>

namespace Data = Vorn::Core::RDPClient::Data;
namespace Gzip = Vorn::Core::RDPClient::Helpers::Gzip;
using Data::MessageFormatError;
using Data::ToClientMessage;
using Data::ToServerMessage;
using Vorn::Core::RDPClient::Enums::MessageTypeEnum;

namespace {

// A given seed yields the same bytes on each run. Random bytes barely compress, so the packed size
// follows pngBytes while the other fields stay constant.
ToServerMessage ImageReply(qsizetype pngBytes, unsigned seed = 7) {
    std::mt19937 rng(seed);
    QByteArray png(pngBytes, Qt::Uninitialized);
    for (auto& c : png)
        c = static_cast<char>(rng());
    ToServerMessage m;
    m.ClientName = QStringLiteral("WS-0042");
    m.Data = png;
    m.MessageType = MessageTypeEnum::SendAttachment;
    m.ServerName = Data::ReplyServerName();
    m.TakenDate = Data::DateTime::FromParts(2026, 12, 22, 17, 5, 9, 0, Data::DateTime::Kind::Local, 3600);
    return m;
}

qsizetype GzipPartSize(const ToServerMessage& m) {
    const std::string text = Data::Json::Write(m);
    return Gzip::Compress(QByteArrayView(text.data(), qsizetype(text.size()))).size();
}

TEST(MessageFrames, A300ByteGzipPartGoesOutAs304BytesWithItsLengthFirst) {
    // Random payload bytes grow the gzip part almost byte for byte; find the size
    // that makes it exactly 300.
    std::optional<ToServerMessage> reply;
    // Stops at the first payload size that fits. If sizes 1 to 399 all miss, reply stays empty and
    // the assertion ends the test before it is dereferenced.
    for (qsizetype n = 1; n < 400 && !reply; ++n) {
        ToServerMessage candidate = ImageReply(n);
        if (GzipPartSize(candidate) == 300)
            reply = candidate;
    }
    ASSERT_TRUE(reply) << "no payload size gives a 300-byte gzip part";
    const QByteArray frame = Data::BuildReplyFrame(*reply);
    ASSERT_EQ(frame.size(), 304);
    // 0x2C is 44 and the second byte adds 256, giving 300: the prefix counts the gzip part but not
    // its own four bytes.
    EXPECT_EQ(frame.left(4), QByteArray("\x2C\x01\x00\x00", 4));
    EXPECT_EQ(Gzip::Decompress(frame.sliced(4), 1 << 20).toStdString(), Data::Json::Write(*reply));
    EXPECT_EQ(Data::ParseReplyFrame(frame), *reply);
}

TEST(MessageFrames, LargeReplyRoundTripsAndPrefixMatchesLength) {
    const ToServerMessage reply = ImageReply(3 << 20);
    const QByteArray frame = Data::BuildReplyFrame(reply);
    const auto* p = reinterpret_cast<const unsigned char*>(frame.constData());
    // A payload of 3 MiB needs more than 16 bits of length, so the third prefix byte is put to use
    // here.
    const qsizetype n = p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24;
    EXPECT_EQ(n, frame.size() - 4);
    EXPECT_EQ(Data::ParseReplyFrame(frame), reply);
}

TEST(MessageFrames, RefusesFramesWhosePrefixDoesNotFit) {
    const QByteArray frame = Data::BuildReplyFrame(ImageReply(50));
    QByteArray negative = frame;
    // The top bit of the highest length byte makes the prefix negative when read as a signed
    // 32-bit number.
    negative[3] = '\x80';
    QByteArray tooLong = frame;
    tooLong[0] = static_cast<char>(tooLong[0] + 1);
    for (const QByteArray& bad : {QByteArray(), QByteArray("\x00\x00\x00", 3), frame.left(frame.size() - 1),
                                  frame + "x", negative, tooLong})
        EXPECT_THROW(Data::ParseReplyFrame(bad), MessageFormatError) << bad.size();
}

TEST(MessageFrames, RequestsRoundTripAndBadOnesFailClearly) {
    ToClientMessage request;
    request.ClientName = QStringLiteral("WS-0042");
    request.MessageType = MessageTypeEnum::CaptureID;
    request.AutoIDExpiry = true;
    request.IDExpiryPeriod = 5;
    request.IDExpiryType = Vorn::Core::RDPClient::Enums::PeriodTypeEnum::Years;
    const QByteArray wire = Data::EncodeRequest(request);
    EXPECT_EQ(Data::DecodeRequest(wire), request);

    // Text that is not gzip fails while unpacking, whereas good gzip around bad JSON gets as far
    // as the parser, hence the two exception types.
    EXPECT_THROW(Data::DecodeRequest(QByteArray("{\"MessageType\":7}")), Gzip::GzipError);
    EXPECT_THROW(Data::DecodeRequest(Gzip::Compress("{\"MessageType\":7,}")), MessageFormatError);

    // A request that inflates past the cap is refused before it is parsed.
    std::string huge = R"({"MessageType":7,"DriverName":")";
    // The filler alone is as long as the cap, so the key and the closing characters push the
    // record over it.
    huge.append(static_cast<std::size_t>(Data::kMaxDecompressedRequestBytes), 'a');
    huge += "\"}";
    EXPECT_THROW(Data::DecodeRequest(Gzip::Compress(QByteArrayView(huge.data(), qsizetype(huge.size())))),
                 Gzip::GzipError);
}

} // namespace
