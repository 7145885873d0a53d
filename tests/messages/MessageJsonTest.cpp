#include "messages/Enums.h"
#include "messages/MessageJson.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace Data = Vorn::Core::RDPClient::Data;
namespace Json = Vorn::Core::RDPClient::Data::Json;
using Data::DateTime;
using Data::MessageFormatError;
using Data::ToClientMessage;
using Data::ToServerMessage;
using namespace Vorn::Core::RDPClient::Enums;

namespace {

TEST(MessageJson, GreetingWithOnlyTypeAndNameTakesDefaults) {
    const ToClientMessage m = Json::ReadToClientMessage(R"({"MessageType":7,"ClientName":"ws-0042"})");
    ToClientMessage expected;
    expected.MessageType = MessageTypeEnum::Startup;
    expected.ClientName = QStringLiteral("ws-0042");
    EXPECT_EQ(m, expected);
    EXPECT_FALSE(m.AutoIDExpiry);
    EXPECT_EQ(m.IDExpiryPeriod, 0);
    EXPECT_FALSE(m.IDExpiryType);
    EXPECT_FALSE(m.SignaturePadType);
    // No key at all gives MessageType 0, which names no request.
    EXPECT_EQ(static_cast<int>(Json::ReadToClientMessage("{}").MessageType), 0);
}

TEST(MessageJson, ReadsAFullRequestAsADotNetSenderWritesIt) {
    const char* text = "\xEF\xBB\xBF" // a BOM is tolerated at the very start
                       R"({"AutoIDExpiry":true,"ClientName":"WS-0042","DriverName":"Zo\u00eb \"Z\" M\u00fcller",)"
                       R"("ExpiryDate":"2027-03-31T00:00:00","IDExpiryType":2,"IDExpiryPeriod":6,)"
                       R"("MessageType":3,"TakenDate":"2026-12-22T17:05:09.1234567+01:00",)"
                       R"("SignaturePadType":null,"ServerName":"TS01","Extra":{"nested":[1,2,{"a":null}]}})";
    const ToClientMessage m = Json::ReadToClientMessage(text);
    EXPECT_TRUE(m.AutoIDExpiry);
    EXPECT_EQ(m.ClientName, QStringLiteral("WS-0042"));
    EXPECT_EQ(m.DriverName, QString::fromUtf8("Zoë \"Z\" Müller"));
    EXPECT_EQ(m.ExpiryDate, DateTime::FromParts(2027, 3, 31, 0, 0, 0, 0, DateTime::Kind::Unspecified));
    EXPECT_EQ(m.IDExpiryType, PeriodTypeEnum::Months);
    EXPECT_EQ(m.IDExpiryPeriod, 6);
    EXPECT_EQ(m.MessageType, MessageTypeEnum::CaptureDriverID);
    EXPECT_EQ(m.TakenDate, DateTime::FromParts(2026, 12, 22, 17, 5, 9, 1234567, DateTime::Kind::Local, 3600));
    EXPECT_FALSE(m.SignaturePadType);
}

TEST(MessageJson, NullableFieldsAcceptNullAndEnumsAcceptAnyInt32) {
    const ToClientMessage m = Json::ReadToClientMessage(
        R"({"MessageType":-2147483648,"IDExpiryType":null,"ClientName":null,"ExpiryDate":null,"SignaturePadType":77})");
    EXPECT_EQ(static_cast<std::int32_t>(m.MessageType), INT32_MIN);
    EXPECT_FALSE(m.IDExpiryType);
    EXPECT_FALSE(m.ClientName);
    EXPECT_EQ(m.SignaturePadType, static_cast<SignaturePadTypeEnum>(77));
    EXPECT_EQ(Json::ReadToClientMessage(R"({"IDExpiryPeriod":2147483647})").IDExpiryPeriod, INT32_MAX);
    EXPECT_EQ(Json::ReadToClientMessage(R"({"IDExpiryPeriod":-0})").IDExpiryPeriod, 0);
}

TEST(MessageJson, RefusesRequestsThatAreNotStrictlyWellFormed) {
    for (const char* text : {
             "",
             "[]",
             "7",
             R"({"MessageType":"Startup","ClientName":"WS"})",
             R"({"MessageType":"7"})",
             R"({"MessageType":null})",
             R"({"MessageType":7.0})",
             R"({"MessageType":7e0})",
             R"({"MessageType":2147483648})",
             R"({"MessageType":-2147483649})",
             R"({"MessageType":18446744073709551616})",
             R"({"MessageType":true})",
             R"({"IDExpiryPeriod":null})",
             R"({"IDExpiryPeriod":"6"})",
             R"({"IDExpiryType":"Days"})",
             R"({"SignaturePadType":1.5})",
             R"({"AutoIDExpiry":null})",
             R"({"AutoIDExpiry":1})",
             R"({"AutoIDExpiry":"true"})",
             R"({"ClientName":42})",
             R"({"ClientName":["WS"]})",
             R"({"ExpiryDate":"31/03/2027"})",
             R"({"ExpiryDate":0})",
             R"({"MessageType":7,})",
             R"({"MessageType":7 // greeting
                })",
             R"({/* c */"MessageType":7})",
             R"({'MessageType':7})",
             R"({"MessageType":NaN})",
             R"({"MessageType":7}{"MessageType":1})",
             R"({"MessageType":7)",
             "{\"ClientName\":\"\xC3\x28\"}", // invalid UTF-8
         }) {
        EXPECT_THROW(Json::ReadToClientMessage(text), MessageFormatError) << text;
    }
}

TEST(MessageJson, KeysAreCaseSensitive) {
    const ToClientMessage m = Json::ReadToClientMessage(R"({"messagetype":"x","CLIENTNAME":5,"MessageType":6})");
    EXPECT_EQ(m.MessageType, MessageTypeEnum::Cancel);
    EXPECT_FALSE(m.ClientName);
}

TEST(MessageJson, FailureTextNamesTheKey) {
    try {
        Json::ReadToClientMessage(R"({"MessageType":"Startup"})");
        FAIL();
    } catch (const MessageFormatError& e) {
        EXPECT_NE(std::string(e.what()).find("\"MessageType\""), std::string::npos) << e.what();
    }
}

TEST(MessageJson, WritesReplyKeysInDeclarationOrderWithNulls) {
    ToServerMessage cancel;
    cancel.ClientName = QStringLiteral("WS-0042");
    cancel.MessageType = MessageTypeEnum::SendCancel;
    cancel.ServerName = Data::ReplyServerName();
    EXPECT_EQ(Json::Write(cancel), R"({"ClientName":"WS-0042","Data":null,"DriverName":null,"ExpiryDate":null,)"
                                   R"("FileName":null,"MessageType":106,"ServerName":"Server",)"
                                   R"("SignatureName":null,"TakenDate":null})");

    ToServerMessage id;
    id.ClientName = QStringLiteral("WS");
    id.Data = QByteArray("\x89PNG\r\n", 6);
    id.DriverName = QString::fromUtf8("Zoë\t\"Z\"\\\x01");
    id.ExpiryDate = DateTime::MinValue();
    id.MessageType = MessageTypeEnum::SendDriverID;
    id.ServerName = Data::ReplyServerName();
    id.TakenDate = DateTime::FromParts(2026, 12, 22, 17, 5, 9, 1200000, DateTime::Kind::Local, -5 * 3600);
    EXPECT_EQ(Json::Write(id), "{\"ClientName\":\"WS\",\"Data\":\"iVBORw0K\",\"DriverName\":\"Zo\xC3\xAB\\t\\\"Z\\\"\\\\"
                               "\\u0001\",\"ExpiryDate\":\"0001-01-01T00:00:00\",\"FileName\":null,"
                               "\"MessageType\":103,\"ServerName\":\"Server\",\"SignatureName\":null,"
                               "\"TakenDate\":\"2026-12-22T17:05:09.12-05:00\"}");
    EXPECT_EQ(Json::ReadToServerMessage(Json::Write(id)), id);
}

TEST(MessageJson, WritesRequestKeysInDeclarationOrder) {
    ToClientMessage m;
    m.MessageType = MessageTypeEnum::CaptureSignature;
    m.SignaturePadType = SignaturePadTypeEnum::T_LBK750SE_WFB1_R;
    EXPECT_EQ(Json::Write(m), R"({"AutoIDExpiry":false,"ClientName":null,"DriverName":null,"ExpiryDate":null,)"
                              R"("IDExpiryType":null,"IDExpiryPeriod":0,"MessageType":4,"TakenDate":null,)"
                              R"("SignaturePadType":2})");
    m.AutoIDExpiry = true;
    m.ClientName = QStringLiteral("ws");
    m.IDExpiryType = PeriodTypeEnum::Years;
    m.IDExpiryPeriod = -3;
    m.ExpiryDate = DateTime::FromParts(2030, 1, 2, 3, 4, 5, 6, DateTime::Kind::Utc);
    EXPECT_EQ(Json::ReadToClientMessage(Json::Write(m)), m);
}

TEST(MessageJson, SignatureDataRoundTripsAsStandardBase64) {
    // Every remainder of length mod 3, and bytes that use '+' and '/'.
    for (const QByteArray& bytes : {QByteArray(), QByteArray("\xfb", 1), QByteArray("\xfb\xff", 2),
                                    QString::fromUtf8("3A0C0700ÿé…").toUtf8(), QByteArray(1000, '\xfe')}) {
        ToServerMessage reply;
        reply.Data = bytes;
        reply.MessageType = MessageTypeEnum::SendSignature;
        const std::string text = Json::Write(reply);
        const auto parsed = nlohmann::json::parse(text);
        const std::string b64 = parsed["Data"].get<std::string>();
        EXPECT_EQ(QByteArray::fromStdString(b64), bytes.toBase64());
        EXPECT_EQ(Json::ReadToServerMessage(text).Data, bytes);
    }
    for (const char* bad : {R"({"Data":"abc"})", R"({"Data":"ab$="})", R"({"Data":"YW Jj"})", R"({"Data":5})"})
        EXPECT_THROW(Json::ReadToServerMessage(bad), MessageFormatError) << bad;
}

TEST(Enums, DescriptionsAndNames) {
    EXPECT_EQ(Description(PeriodTypeEnum::Days), "Day(s)");
    EXPECT_EQ(Description(PeriodTypeEnum::Weeks), "Week(s)");
    EXPECT_EQ(Description(PeriodTypeEnum::Months), "Month(s)");
    EXPECT_EQ(Description(PeriodTypeEnum::Years), "Year(s)");
    EXPECT_EQ(Description(SignaturePadTypeEnum::T_LBK462_HSB_R), "Sigplus T-LBK462-HSB-R USB Signature Pad");
    EXPECT_EQ(Description(SignaturePadTypeEnum::T_LBK750SE_WFB1_R),
              "Sigplus T-LBK750SE-WFB1-R SigLite LCD 4x3 WF Wi-Fi Model Signature Pad");
    EXPECT_EQ(Description(static_cast<PeriodTypeEnum>(9)), "9");
    EXPECT_EQ(Name(MessageTypeEnum::SendCancel), "SendCancel");
    EXPECT_EQ(Name(static_cast<MessageTypeEnum>(8)), "8");
    EXPECT_FALSE(IsDefined(static_cast<MessageTypeEnum>(100)));
    EXPECT_TRUE(IsDefined(MessageTypeEnum::Startup));
}

} // namespace
