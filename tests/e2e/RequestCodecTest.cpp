// The peer's requests must read back as the records it meant, padded or not,
// and its reply lines must show what came, including a frame it cannot read.

#include "RequestCodec.h"
#include "messages/Gzip.h"
#include "messages/MessageFrames.h"

#include <gtest/gtest.h>

using namespace Vorn::Tools::Server;
namespace RDP = Vorn::Core::RDPClient;
using RDP::Enums::MessageTypeEnum;

// The loop runs the same checks on a plain request and on one padded to at least 150000 bytes, so
// padding may change the size but not the fields. The spec holds raw numbers and the assertions
// hold enum names: messageType 3 must read back as CaptureDriverID and expiryType 3 as Years.
TEST(PeerCodec, RequestsReadBackAsTheRecordsTheyName) {
    for (std::size_t pad : {std::size_t{0}, std::size_t{150000}}) {
        SCOPED_TRACE(pad);
        RequestSpec spec;
        spec.messageType = 3;
        spec.driverName = "Ann Lee";
        spec.expiryPeriod = 5;
        spec.expiryType = 3;
        spec.autoExpiry = true;
        spec.padTo = pad;
        const QByteArray wire = EncodeRequest(spec, "WS-7");
        // The size is taken from the encoded bytes, so filler that shrank away in the encoding
        // would fail here; with a pad of 0 the check always holds.
        EXPECT_GE(static_cast<std::size_t>(wire.size()), pad);
        // Filler must not make it past the plug-in's own request cap either.
        const auto request = RDP::DecodeRequest(QByteArrayView(wire));
        EXPECT_EQ(request.MessageType, MessageTypeEnum::CaptureDriverID);
        EXPECT_EQ(request.ClientName, QStringLiteral("WS-7"));
        EXPECT_EQ(request.DriverName, QStringLiteral("Ann Lee"));
        EXPECT_TRUE(request.AutoIDExpiry);
        EXPECT_EQ(request.IDExpiryPeriod, 5);
        EXPECT_EQ(request.IDExpiryType, RDP::Enums::PeriodTypeEnum::Years);
        // A field the spec leaves unset has to arrive as absent, not as some default pad type.
        EXPECT_FALSE(request.SignaturePadType.has_value());
    }
    RequestSpec other;
    other.messageType = 4;
    other.signaturePadType = 2;
    // A client name in the spec wins over the one passed to EncodeRequest, which the first case
    // fell back on.
    other.clientName = "ELSEWHERE";
    const auto request = RDP::DecodeRequest(QByteArrayView(EncodeRequest(other, "WS-7")));
    EXPECT_EQ(request.ClientName, QStringLiteral("ELSEWHERE"));
    EXPECT_EQ(request.SignaturePadType, RDP::Enums::SignaturePadTypeEnum::T_LBK750SE_WFB1_R);
}

TEST(PeerCodec, TypedJsonIsSentAsItStands) {
    const std::string text = R"({"MessageType":"Startup","ClientName":"WS-7"})";
    const QByteArray wire = GzipText(text);
    EXPECT_EQ(RDP::Helpers::Gzip::Decompress(QByteArrayView(wire), 1 << 20).toStdString(), text);
    // ...so the plug-in sees the code given as a name, and refuses it.
    EXPECT_THROW(RDP::DecodeRequest(QByteArrayView(wire)), std::exception);
}

TEST(PeerCodec, ReplyLinesShowTypeFieldsAndDataSize) {
    RDP::Data::ToServerMessage reply;
    reply.MessageType = MessageTypeEnum::SendSignature;
    reply.ClientName = QStringLiteral("WS-7");
    reply.ServerName = QStringLiteral("Server");
    reply.Data = QByteArray("VSIG1:0,1,0,1;0,0");
    const DecodedReply decoded = DecodeReply(RDP::BuildReplyFrame(reply));
    ASSERT_TRUE(decoded.ok) << decoded.summary;
    EXPECT_EQ(decoded.messageType, 104);
    EXPECT_EQ(decoded.data, *reply.Data);
    EXPECT_EQ(decoded.summary,
              "SendSignature(104) ClientName=\"WS-7\" ServerName=\"Server\" Data=17 bytes "
              "DriverName=null FileName=null SignatureName=null ExpiryDate=null TakenDate=null");

    // The explicit lengths keep the zero bytes that a plain C string would stop at; 9 is four
    // bytes, "junk" and the literal's closing zero.
    for (const QByteArray& bad : {QByteArray("\x05\x00\x00\x00junk", 9), QByteArray("\x01\x02", 2)}) {
        const DecodedReply broken = DecodeReply(bad);
        EXPECT_FALSE(broken.ok);
        // Searching backwards from position 0 can match only at the start, so this checks the
        // prefix and leaves the reason after the colon open.
        EXPECT_EQ(broken.summary.rfind("undecodable (" + std::to_string(bad.size()) + " bytes): ", 0), 0u)
            << broken.summary;
    }
}
