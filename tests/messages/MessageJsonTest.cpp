#include "messages/MessageJson.h"

#include <gtest/gtest.h>

using namespace Vorn::Core::RDPClient;
using Data::DateTime;
using Data::MessageFormatError;
using Data::ToClientMessage;
using Data::ToServerMessage;
using Enums::MessageTypeEnum;

namespace {

// Comparing whole records also catches a reader that alters a field the text never mentioned.
TEST(RequestJson, GreetingWithOnlyTypeAndNameTakesInitialValues) {
    const ToClientMessage m = Data::Json::ReadToClientMessage(R"({"MessageType":7,"ClientName":"WS01"})");
    ToClientMessage expected;
    expected.MessageType = MessageTypeEnum::Startup;
    expected.ClientName = "WS01";
    EXPECT_EQ(m, expected);
}

TEST(RequestJson, ReadsEveryFieldAsADotNetSenderWritesIt) {
    // The text carries ServerName, a key the request writer does not emit, so the reader has to
    // pass over keys it does not store.
    const ToClientMessage m = Data::Json::ReadToClientMessage(
        R"({"AutoIDExpiry":true,"ClientName":"ws01","DriverName":"J\u00f6rg Smith","ExpiryDate":null,)"
        R"("IDExpiryType":2,"IDExpiryPeriod":18,"MessageType":3,)"
        R"("TakenDate":"2026-12-22T15:04:05.1234567+01:00","SignaturePadType":null,"ServerName":"TS1"})");
    EXPECT_TRUE(m.AutoIDExpiry);
    EXPECT_EQ(m.ClientName, QString("ws01"));
    EXPECT_EQ(m.DriverName, QString::fromUtf8("J\xc3\xb6rg Smith"));
    EXPECT_FALSE(m.ExpiryDate.has_value());
    EXPECT_EQ(m.IDExpiryType, Enums::PeriodTypeEnum::Months);
    EXPECT_EQ(m.IDExpiryPeriod, 18);
    EXPECT_EQ(m.MessageType, MessageTypeEnum::CaptureDriverID);
    ASSERT_TRUE(m.TakenDate.has_value());
    // Seven fraction digits mean steps of 100 ns; none may be lost or rounded on the way through
    // DateTime.
    EXPECT_EQ(m.TakenDate->ToIso8601(), "2026-12-22T15:04:05.1234567+01:00");
    EXPECT_FALSE(m.SignaturePadType.has_value());
    // The .NET JSON writer escapes '+' by default; the offset must still be read.
    const ToClientMessage escaped =
        Data::Json::ReadToClientMessage(R"({"TakenDate":"2026-12-22T15:04:05.1234567\u002B01:00"})");
    ASSERT_TRUE(escaped.TakenDate.has_value());
    EXPECT_EQ(escaped.TakenDate->OffsetSeconds(), 3600);
}

TEST(RequestJson, NullPeriodUnitAndUnknownCodesAreAccepted) {
    const ToClientMessage m =
        Data::Json::ReadToClientMessage(R"({"IDExpiryType":null,"MessageType":42,"SignaturePadType":9})");
    EXPECT_FALSE(m.IDExpiryType.has_value());
    // The number is stored as given instead of being refused or replaced by a default, so code
    // that switches on the type has to cope with values it does not know.
    EXPECT_EQ(static_cast<int>(m.MessageType), 42);
    EXPECT_EQ(static_cast<int>(*m.SignaturePadType), 9);
}

TEST(RequestJson, ReadFailures) {
    const char* cases[] = {
        R"({"MessageType":"Startup","ClientName":"WS01"})", // code given as a name
        R"({"MessageType":null})",                          // non-nullable
        R"({"AutoIDExpiry":null})",
        R"({"IDExpiryPeriod":null})",
        R"({"IDExpiryPeriod":"3"})",     // number as a string
        R"({"AutoIDExpiry":1})",         // boolean as a number
        R"({"MessageType":7.5})",        // not a whole number
        R"({"MessageType":4294967296})", // out of int32
        R"({"ClientName":5})",           // text as a number
        R"({"SignaturePadType":"1"})",
        R"({"MessageType":7,})",         // trailing comma
        R"({"MessageType":7 /* hi */})", // comment
        R"([{"MessageType":7}])",        // not an object
        R"({"MessageType":7)",           // truncated
        "",
        R"({"MessageType":7.0})", // whole, but written as a fraction
        R"({"MessageType":7e0})",
        R"({"MessageType":-2147483649})",
        R"({"MessageType":18446744073709551616})",
        R"({"MessageType":true})", // boolean as a number
        R"({"AutoIDExpiry":"true"})",
        R"({"ClientName":["WS01"]})",
        R"({'MessageType':7})",
        R"({"MessageType":NaN})",
        R"({"MessageType":7 // hi
           })",
        R"({"MessageType":7}{"MessageType":1})", // two records
        "{\"ClientName\":\"\xC3\x28\"}",         // invalid UTF-8
    };
    for (const char* text : cases)
        EXPECT_THROW(Data::Json::ReadToClientMessage(text), MessageFormatError) << text;
}

// ExpiryDate and TakenDate of a request are carried, not used: the ISO 8601
// forms other JSON writers use are read, and what still cannot be read is
// null with a note for the log, the request itself kept. A reply's dates, which
// are used, are read in the one exact form.
TEST(RequestJson, CarriedDatesAreReadLenientlyAndUnreadableOnesBecomeNull) {
    struct Case {
        const char* json; // the value of both dates
        const char* read; // as we write it again; nullptr: null with a note
        bool exact;       // also the one form a reply's dates may take
    } cases[] = {
        {R"("2027-01-01")", "2027-01-01T00:00:00", false},
        {R"("2026-12-22T09:15")", "2026-12-22T09:15:00", false},
        {R"("2026-12-22T09:15Z")", "2026-12-22T09:15:00Z", false},
        {R"("2026-12-22T09:15:30")", "2026-12-22T09:15:30", true},
        {R"("2026-12-22T09:15:30.5")", "2026-12-22T09:15:30.5", true},
        {R"("2026-12-22T09:15:30.123")", "2026-12-22T09:15:30.123", true},
        {R"("2026-12-22T09:15:30.1234567Z")", "2026-12-22T09:15:30.1234567Z", true},
        {R"("2026-12-22T09:15:30.12345678")", "2026-12-22T09:15:30.1234567", false}, // cut to 100 ns
        {R"("2026-12-22T09:15:30.123456789012+01:00")", "2026-12-22T09:15:30.1234567+01:00", false},
        {R"("2026-12-22T09:15:30+0100")", "2026-12-22T09:15:30+01:00", false},
        {R"("2026-12-22T09:15:30-0530")", "2026-12-22T09:15:30-05:30", false},
        {R"("2026-12-22T09:15:30\u002B01:00")", "2026-12-22T09:15:30+01:00", true}, // .NET escapes '+'
        {R"("2026-12-22T09:15:30+01")", "2026-12-22T09:15:30+01:00", false},
        {R"("2026-12-22 09:15:30")", "2026-12-22T09:15:30", false},
        {R"("22/12/2026")", nullptr, false},
        {R"("2026-13-01")", nullptr, false},
        {R"("2026-12-22T25:00")", nullptr, false},
        {R"("2026-12-22T09:15:30+15:00")", nullptr, false},
        {R"("2026-12-22T09:15:30 +01:00")", nullptr, false},
        {R"("")", nullptr, false},
        {"0", nullptr, false},
        {"true", nullptr, false},
        {R"({"d":1})", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        const std::string text = std::string(R"({"MessageType":4,"ClientName":"WS01","ExpiryDate":)") +
                                 c.json + R"(,"TakenDate":)" + c.json + "}";
        std::vector<std::string> notes;
        const ToClientMessage m = Data::Json::ReadToClientMessage(text, &notes);
        EXPECT_EQ(m.MessageType, MessageTypeEnum::CaptureSignature);
        EXPECT_EQ(m.ClientName, QString("WS01"));
        if (c.read == nullptr) {
            EXPECT_FALSE(m.ExpiryDate.has_value());
            EXPECT_FALSE(m.TakenDate.has_value());
            ASSERT_EQ(notes.size(), 2u);
            EXPECT_NE(notes[0].find("\"ExpiryDate\""), std::string::npos) << notes[0];
            EXPECT_NE(notes[1].find("\"TakenDate\""), std::string::npos) << notes[1];
        } else {
            ASSERT_TRUE(m.ExpiryDate.has_value());
            ASSERT_TRUE(m.TakenDate.has_value());
            EXPECT_EQ(m.ExpiryDate->ToIso8601(), c.read);
            EXPECT_EQ(m.TakenDate->ToIso8601(), c.read);
            EXPECT_TRUE(notes.empty());
        }
        // Dates that are used stay exact: only the full form with seconds.
        const std::string reply = std::string(R"({"MessageType":101,"ExpiryDate":)") + c.json + "}";
        if (c.exact)
            EXPECT_NO_THROW(Data::Json::ReadToServerMessage(reply));
        else
            EXPECT_THROW(Data::Json::ReadToServerMessage(reply), MessageFormatError);
    }
}

// The counterpart of the out-of-range cases: both ends of int32 must be accepted exactly.
TEST(RequestJson, Int32FieldsTakeTheWholeRange) {
    const ToClientMessage m =
        Data::Json::ReadToClientMessage(R"({"MessageType":-2147483648,"IDExpiryPeriod":2147483647})");
    EXPECT_EQ(static_cast<std::int32_t>(m.MessageType), INT32_MIN);
    EXPECT_EQ(m.IDExpiryPeriod, INT32_MAX);
    // Negative zero is valid JSON and has to pass as a whole number, stored as plain 0.
    EXPECT_EQ(Data::Json::ReadToClientMessage(R"({"IDExpiryPeriod":-0})").IDExpiryPeriod, 0);
}

TEST(RequestJson, ALeadingBomIsToleratedAndTheLastOfTwinKeysCounts) {
    // EF BB BF is the UTF-8 byte order mark. The later value 7 replaces the earlier 1.
    const ToClientMessage m =
        Data::Json::ReadToClientMessage("\xEF\xBB\xBF{\"MessageType\":1,\"MessageType\":7}");
    EXPECT_EQ(m.MessageType, MessageTypeEnum::Startup);
}

TEST(RequestJson, KeysAreCaseSensitive) {
    const ToClientMessage m = Data::Json::ReadToClientMessage(R"({"messagetype":7,"clientName":"WS01"})");
    // A key in the wrong case counts as unknown and is skipped without an error, so the type keeps
    // its default of 0.
    EXPECT_EQ(static_cast<int>(m.MessageType), 0);
    EXPECT_FALSE(m.ClientName.has_value());
}

TEST(ReplyJson, CancelledCaptureHasEveryKeyInOrderWithSixNulls) {
    ToServerMessage reply;
    reply.ClientName = "WS01";
    reply.MessageType = MessageTypeEnum::SendCancel;
    reply.ServerName = "Server";
    // Comparing the full text fixes the key order, the lack of whitespace and the use of null, not
    // omission, for fields that are unset.
    EXPECT_EQ(Data::Json::Write(reply),
              R"({"ClientName":"WS01","Data":null,"DriverName":null,"ExpiryDate":null,"FileName":null,)"
              R"("MessageType":106,"ServerName":"Server","SignatureName":null,"TakenDate":null})");
}

TEST(ReplyJson, SignatureDataIsBase64OfTheUtf8StringAndRoundTrips) {
    const QString signature = QString::fromUtf8("VSP1;strokes=2;\xe2\x9c\x8d");
    ToServerMessage reply;
    reply.Data = signature.toUtf8();
    reply.MessageType = MessageTypeEnum::SendSignature;
    reply.ExpiryDate = DateTime::MinValue();
    // A quote, a backslash and a newline each need an escape in JSON, and the comparison after
    // reading shows that they come back unchanged.
    reply.DriverName = QString::fromUtf8("quote \" back\\slash \n newline");
    const std::string json = Data::Json::Write(reply);
    // The expected value is built from the UTF-8 bytes, not from the UTF-16 text that QString
    // holds, so a reader of Data must decode base64 first and UTF-8 second.
    EXPECT_NE(json.find("\"Data\":\"" + signature.toUtf8().toBase64().toStdString() + "\""),
              std::string::npos);
    // The minimum date is written with neither a fraction nor an offset.
    EXPECT_NE(json.find(R"("ExpiryDate":"0001-01-01T00:00:00")"), std::string::npos);
    const ToServerMessage back = Data::Json::ReadToServerMessage(json);
    EXPECT_EQ(back, reply);
    EXPECT_EQ(QString::fromUtf8(*back.Data), signature);
}

TEST(ReplyJson, BadBase64IsAReadFailure) {
    // '@' is outside the base64 alphabet. A lenient decoder would skip it and return empty data,
    // so decoding has to be strict.
    EXPECT_THROW(Data::Json::ReadToServerMessage(R"({"Data":"@@@"})"), MessageFormatError);
}

TEST(RequestJson, WriterPutsEveryKeyInDeclarationOrder) {
    ToClientMessage m;
    m.MessageType = MessageTypeEnum::CaptureSignature;
    m.SignaturePadType = Enums::SignaturePadTypeEnum::T_LBK462_HSB_R;
    // The order is not alphabetical: IDExpiryType comes before IDExpiryPeriod, and
    // SignaturePadType follows TakenDate. Unset optional fields become null, while the plain
    // boolean and number are written with their default values.
    EXPECT_EQ(
        Data::Json::Write(m),
        R"({"AutoIDExpiry":false,"ClientName":null,"DriverName":null,"ExpiryDate":null,)"
        R"("IDExpiryType":null,"IDExpiryPeriod":0,"MessageType":4,"TakenDate":null,"SignaturePadType":1})");
}

TEST(ReplyJson, TextWithControlCharactersStaysValidJson) {
    ToServerMessage reply;
    // The NUL is added as a QChar because fromUtf8 on a C string stops at the first zero byte.
    reply.DriverName = QString::fromUtf8("tab\t bell\x07 nul") + QChar(0) + QString::fromUtf8(" \xc3\xab");
    reply.ClientName = QStringLiteral("WS01");
    // Half a second and a negative offset that is not a whole hour must both survive the round
    // trip.
    reply.ExpiryDate = DateTime::ParseIso8601(u"2027-03-31T00:00:00.5-03:30");
    const std::string json = Data::Json::Write(reply);
    // JSON allows control characters inside strings just in escaped form, so the raw bytes must
    // not appear.
    EXPECT_EQ(json.find('\x07'), std::string::npos);
    EXPECT_EQ(json.find('\0'), std::string::npos);
    EXPECT_EQ(Data::Json::ReadToServerMessage(json), reply);
}

TEST(RequestJson, WriterAndReaderAgree) {
    ToClientMessage m;
    m.AutoIDExpiry = true;
    m.ClientName = "WS01";
    m.IDExpiryType = Enums::PeriodTypeEnum::Years;
    // A negative period passes, since this layer checks the type and the int32 range but not
    // whether the value makes sense.
    m.IDExpiryPeriod = -3;
    m.MessageType = MessageTypeEnum::CaptureSignature;
    m.SignaturePadType = Enums::SignaturePadTypeEnum::T_LBK750SE_WFB1_R;
    m.ExpiryDate = DateTime::ParseIso8601(u"2030-01-31T00:00:00Z");
    EXPECT_EQ(Data::Json::ReadToClientMessage(Data::Json::Write(m)), m);
}

} // namespace
