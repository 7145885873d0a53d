#pragma once
// A date-time as the terminal-server side knows it: a count of 100 ns ticks since
// 0001-01-01T00:00:00 plus a kind that says how to read it. The three kinds stay
// apart because they are written differently on the wire:
//   Local       wall-clock time with its UTC offset   2026-12-22T17:05:09.1234567+01:00
//   Utc         UTC                                   2026-12-22T16:05:09.1234567Z
//   Unspecified no zone at all                         0001-01-01T00:00:00
// QDateTime alone cannot carry this: it keeps milliseconds only, and a .NET
// sender writes seven fraction digits that must come back unchanged.

#include <QDateTime>
#include <QString>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace Vorn::Core::RDPClient::Data {

class DateTime {
public:
    enum class Kind { Unspecified, Utc, Local };

    static constexpr std::int64_t kTicksPerSecond = 10'000'000;
    static constexpr std::int64_t kTicksPerDay = 86'400 * kTicksPerSecond;
    // 9999-12-31T23:59:59.9999999
    static constexpr std::int64_t kMaxTicks = 3'155'378'975'999'999'999LL;

    // 0001-01-01T00:00:00, no zone.
    constexpr DateTime() = default;

    // ticks: 100 ns units since 0001-01-01T00:00:00 of the value's own wall clock
    // (UTC for Utc). offsetSeconds only counts for Local and must be whole minutes
    // (the wire form has no seconds). Throws std::out_of_range for ticks outside
    // [0, kMaxTicks] or an offset that is not whole minutes within +-14:00.
    DateTime(std::int64_t ticks, Kind kind, int offsetSeconds = 0);

    // Calendar fields; fraction in ticks (0..9'999'999). Throws std::out_of_range.
    static DateTime FromParts(int year, int month, int day, int hour, int minute, int second,
                              std::int64_t fractionTicks, Kind kind, int offsetSeconds = 0);

    // The empty date: 0001-01-01T00:00:00, no zone.
    static constexpr DateTime MinValue() { return DateTime(); }
    // The local clock, with the current UTC offset.
    static DateTime Now();
    static DateTime UtcNow();

    // Wall-clock ticks (UTC for Utc) and the kind/offset that go with them.
    std::int64_t Ticks() const { return ticks_; }
    Kind GetKind() const { return kind_; }
    int OffsetSeconds() const { return kind_ == Kind::Local ? offsetSeconds_ : 0; }
    bool IsMinValue() const { return ticks_ == 0 && kind_ == Kind::Unspecified; }

    int Year() const;
    int Month() const;
    int Day() const;
    int Hour() const;
    int Minute() const;
    int Second() const;
    std::int64_t FractionTicks() const { return ticks_ % kTicksPerSecond; }

    // Local keeps its wall clock and offset; Utc becomes a UTC QDateTime; Unspecified
    // becomes a local-time QDateTime with the same wall clock (the .NET reading of a
    // zone-less value). Sub-millisecond digits are dropped. Dates before year 1 of
    // QDate's proleptic calendar do not arise: year 1 maps to QDate(1, 1, 1).
    QDateTime ToQDateTime() const;
    // Qt::UTC -> Utc; Qt::LocalTime, Qt::OffsetFromUTC, Qt::TimeZone -> Local with the
    // offset in effect at that moment. An offset with seconds (old local mean time) is
    // cut to whole minutes and the wall clock moved with it, so the instant is kept.
    // An invalid QDateTime throws std::invalid_argument; years outside 1..9999 throw
    // std::out_of_range.
    static DateTime FromQDateTime(const QDateTime& value);

    // ISO 8601 extended form: yyyy-MM-ddTHH:mm:ss, then up to seven fraction digits
    // when not zero (trailing zeros dropped), then "Z" for Utc or "+hh:mm"/"-hh:mm"
    // for Local; nothing for Unspecified.
    QString ToIsoString() const;
    std::string ToIsoStdString() const;
    // The reverse: yyyy-MM-ddTHH:mm:ss, an optional fraction and an optional "Z" or
    // +hh:mm / -hh:mm offset. Digits past the seventh are dropped, as .NET readers do.
    // Returns nothing for text that is not such a date-time.
    static std::optional<DateTime> ParseIso(std::string_view text);

    // Same ticks, same kind, same offset.
    friend bool operator==(const DateTime&, const DateTime&) = default;

private:
    std::int64_t ticks_ = 0;
    Kind kind_ = Kind::Unspecified;
    int offsetSeconds_ = 0;
};

} // namespace Vorn::Core::RDPClient::Data
