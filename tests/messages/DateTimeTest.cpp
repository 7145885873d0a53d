#include "messages/DateTime.h"

#include <gtest/gtest.h>

#include <QTimeZone>

using Vorn::Core::RDPClient::Data::DateTime;
using Kind = DateTime::Kind;

namespace {

constexpr std::int64_t kTicksPerMs = 10'000;

TEST(DateTime, WritesIsoTextForEachKind) {
    struct Case {
        DateTime value;
        const char* text;
    };
    const Case cases[] = {
        {DateTime::MinValue(), "0001-01-01T00:00:00"},
        {DateTime::FromParts(2026, 12, 22, 17, 5, 9, 1234567, Kind::Local, 3600), "2026-12-22T17:05:09.1234567+01:00"},
        {DateTime::FromParts(2026, 12, 22, 17, 5, 9, 1200000, Kind::Utc), "2026-12-22T17:05:09.12Z"},
        {DateTime::FromParts(2026, 6, 1, 0, 0, 0, 0, Kind::Local, -(9 * 3600 + 30 * 60)), "2026-06-01T00:00:00-09:30"},
        {DateTime::FromParts(2024, 2, 29, 23, 59, 59, 1, Kind::Unspecified), "2024-02-29T23:59:59.0000001"},
        {DateTime::FromParts(2026, 1, 1, 0, 0, 0, 0, Kind::Local, 0), "2026-01-01T00:00:00+00:00"},
        {DateTime::FromParts(9999, 12, 31, 23, 59, 59, 9999999, Kind::Unspecified), "9999-12-31T23:59:59.9999999"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.ToIsoStdString(), c.text);
        // And back again, kind and offset included.
        EXPECT_EQ(DateTime::ParseIso(c.text), c.value) << c.text;
    }
    EXPECT_EQ(DateTime::FromParts(9999, 12, 31, 23, 59, 59, 9999999, Kind::Unspecified).Ticks(), DateTime::kMaxTicks);
}

TEST(DateTime, ReadsWhatDotNetSendersWrite) {
    const auto a = DateTime::ParseIso("2026-12-22T17:05:09.1234567+01:00");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetKind(), Kind::Local);
    EXPECT_EQ(a->OffsetSeconds(), 3600);
    EXPECT_EQ(a->FractionTicks(), 1234567);
    EXPECT_EQ(a->Year(), 2026);
    EXPECT_EQ(a->Hour(), 17);

    const auto z = DateTime::ParseIso("2026-12-22T16:05:09.1234567Z");
    ASSERT_TRUE(z);
    EXPECT_EQ(z->GetKind(), Kind::Utc);
    // Same instant as the local value above, different wall clock.
    EXPECT_EQ(a->Ticks() - a->OffsetSeconds() * DateTime::kTicksPerSecond, z->Ticks());

    // Digits past 100 ns are dropped, not rounded.
    EXPECT_EQ(DateTime::ParseIso("2026-12-22T16:05:09.123456789Z")->FractionTicks(), 1234567);
    EXPECT_EQ(DateTime::ParseIso("2026-12-22T16:05:09.5")->FractionTicks(), 5000000);
}

TEST(DateTime, RefusesTextThatIsNotADateTime) {
    for (const char* text : {"", "2026-12-22", "2026-12-22 17:05:09", "2026-12-22t17:05:09", "2026-13-01T00:00:00",
                             "2026-02-29T00:00:00", "0000-01-01T00:00:00", "2026-12-22T24:00:00", "2026-12-22T17:60:00",
                             "2026-12-22T17:05:60", "2026-12-22T17:05:09.", "2026-12-22T17:05:09+01",
                             "2026-12-22T17:05:09+0100", "2026-12-22T17:05:09+15:00", "2026-12-22T17:05:09+01:60",
                             "2026-12-22T17:05:09Zx", "2026-12-22T17:05:09z", "+2026-12-22T17:05:09",
                             "2026-1-22T17:05:09", "Startup"}) {
        EXPECT_FALSE(DateTime::ParseIso(text)) << text;
    }
}

TEST(DateTime, RejectsOutOfRangeConstruction) {
    EXPECT_THROW(DateTime(-1, Kind::Unspecified), std::out_of_range);
    EXPECT_THROW(DateTime(DateTime::kMaxTicks + 1, Kind::Utc), std::out_of_range);
    EXPECT_THROW(DateTime(0, Kind::Local, 30), std::out_of_range); // not whole minutes
    EXPECT_THROW(DateTime(0, Kind::Local, 15 * 3600), std::out_of_range);
    EXPECT_THROW(DateTime::FromParts(2025, 2, 29, 0, 0, 0, 0, Kind::Utc), std::out_of_range);
    // An offset means nothing for the other kinds and is not kept.
    EXPECT_EQ(DateTime(0, Kind::Utc, 3600).OffsetSeconds(), 0);
}

TEST(DateTime, NowIsLocalWithTheCurrentOffset) {
    const DateTime now = DateTime::Now();
    EXPECT_EQ(now.GetKind(), Kind::Local);
    const QDateTime qt = QDateTime::currentDateTime();
    EXPECT_EQ(now.OffsetSeconds(), qt.offsetFromUtc() / 60 * 60);
    // The same instant as Qt's clock, give or take a generous scheduling gap.
    const std::int64_t diffMs = now.ToQDateTime().msecsTo(qt);
    EXPECT_LT(std::abs(diffMs), 60'000);
    EXPECT_EQ(DateTime::UtcNow().GetKind(), Kind::Utc);
}

TEST(DateTime, ConvertsToAndFromQDateTime) {
    // Local with offset keeps its wall clock and offset; sub-millisecond digits go.
    const DateTime local = DateTime::FromParts(2026, 12, 22, 17, 5, 9, 1234567, Kind::Local, 3600);
    const QDateTime q = local.ToQDateTime();
    EXPECT_EQ(q.date(), QDate(2026, 12, 22));
    EXPECT_EQ(q.time(), QTime(17, 5, 9, 123));
    EXPECT_EQ(q.offsetFromUtc(), 3600);
    const DateTime back = DateTime::FromQDateTime(q);
    EXPECT_EQ(back.GetKind(), Kind::Local);
    EXPECT_EQ(back.OffsetSeconds(), 3600);
    EXPECT_EQ(back.Ticks(), local.Ticks() - local.FractionTicks() + 123 * kTicksPerMs);

    const QDateTime utc(QDate(2026, 12, 22), QTime(16, 5, 9, 500), Qt::UTC);
    const DateTime u = DateTime::FromQDateTime(utc);
    EXPECT_EQ(u.GetKind(), Kind::Utc);
    EXPECT_EQ(u.ToIsoStdString(), "2026-12-22T16:05:09.5Z");
    EXPECT_EQ(u.ToQDateTime(), utc);

    // The empty date maps to year 1 and back.
    const QDateTime minQ = DateTime::MinValue().ToQDateTime();
    EXPECT_EQ(minQ.date(), QDate(1, 1, 1));
    EXPECT_EQ(minQ.time(), QTime(0, 0));

    // A zone whose offset has seconds (local mean time) keeps the instant.
    const QDateTime odd(QDate(2026, 1, 1), QTime(12, 0), Qt::OffsetFromUTC, 19 * 60 + 32);
    const DateTime o = DateTime::FromQDateTime(odd);
    EXPECT_EQ(o.OffsetSeconds(), 19 * 60);
    EXPECT_EQ(o.ToQDateTime().toMSecsSinceEpoch(), odd.toMSecsSinceEpoch());

    EXPECT_THROW(DateTime::FromQDateTime(QDateTime()), std::invalid_argument);
    EXPECT_THROW(DateTime::FromQDateTime(QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC)), std::out_of_range);
}

} // namespace
