#include "messages/DateTime.h"
#include "messages/MessageFormatError.h"

#include <gtest/gtest.h>

using Vorn::Core::RDPClient::Data::DateTime;
using Vorn::Core::RDPClient::Data::MessageFormatError;

namespace {

TEST(DateTime, Iso8601RoundTripsEveryKind) {
    // Written form is the canonical form: fraction trimmed, suffix by kind.
    const char* canonical[] = {
        "0001-01-01T00:00:00",
        "2026-12-22T15:04:05",
        "2026-12-22T15:04:05.1234567",
        "2026-12-22T15:04:05.5Z",
        "2026-12-22T15:04:05.12+05:30",
        "2026-06-01T23:59:59.9999999-07:00",
        "9999-12-31T23:59:59.9999999Z",
    };
    for (const char* text : canonical)
        EXPECT_EQ(DateTime::ParseIso8601(QString::fromLatin1(text)).ToIso8601(), text);
}

TEST(DateTime, TrailingZerosOfTheFractionAreDropped) {
    EXPECT_EQ(DateTime::ParseIso8601(u"2026-12-22T15:04:05.1200000+01:00").ToIso8601(),
              "2026-12-22T15:04:05.12+01:00");
    EXPECT_EQ(DateTime::ParseIso8601(u"2026-12-22T15:04:05.0000000Z").ToIso8601(), "2026-12-22T15:04:05Z");
}

TEST(DateTime, MinValueIsTheEmptyDate) {
    EXPECT_TRUE(DateTime::MinValue().IsMinValue());
    EXPECT_EQ(DateTime::MinValue().ToIso8601(), "0001-01-01T00:00:00");
    EXPECT_EQ(DateTime::MinValue().Date(), QDate(1, 1, 1));
}

TEST(DateTime, NowIsLocalWithItsOffset) {
    const QDateTime before = QDateTime::currentDateTime();
    const DateTime now = DateTime::Now();
    EXPECT_EQ(now.GetKind(), DateTime::Kind::Local);
    EXPECT_EQ(now.OffsetSeconds(), before.offsetFromUtc());
    EXPECT_LE(std::llabs(now.ToQDateTime().toMSecsSinceEpoch() - before.toMSecsSinceEpoch()), 2000);
}

TEST(DateTime, RejectsWhatIsNotTheIsoForm) {
    const char* bad[] = {"2026-12-22", "2026-12-22 15:04:05", "2026-13-01T00:00:00", "2026-02-30T00:00:00",
                         "2026-12-22T15:04:05.12345678", "2026-12-22T15:04:05+1:00", "2026-12-22T24:00:00",
                         "2026-12-22T15:04:05+15:00", ""};
    for (const char* text : bad)
        EXPECT_THROW(DateTime::ParseIso8601(QString::fromLatin1(text)), MessageFormatError) << text;
}

} // namespace
