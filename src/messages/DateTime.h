#pragma once
// A date-time as the terminal-server side writes it: a wall-clock value with
// 100 ns resolution and one of three kinds. A value from the local clock
// carries its offset from UTC, a UTC value is written with Z, and a value
// without a zone (the minimum date that stands for an empty field) has no
// suffix at all. QDateTime alone cannot keep "no zone" apart from local time.

#include <QDateTime>
#include <QString>
#include <QStringView>

#include <cstdint>

namespace Vorn::Core::RDPClient::Data {

class DateTime {
public:
    enum class Kind { Unspecified, Utc, Local };

    static constexpr std::int64_t TicksPerSecond = 10'000'000;
    static constexpr std::int64_t TicksPerDay = 86'400 * TicksPerSecond;

    // The minimum date: 0001-01-01T00:00:00, no zone.
    DateTime() = default;
    static DateTime MinValue() { return DateTime(); }
    // The local clock, with the current offset from UTC.
    static DateTime Now();

    // ticks: 100 ns units since 0001-01-01T00:00:00 of the wall-clock value. A Local
    // offset must be whole minutes within +-14:00; anything else throws MessageFormatError.
    static DateTime FromTicks(std::int64_t ticks, Kind kind, int offsetSeconds = 0);
    // Local and offset times become Local with their offset; UTC stays UTC. An invalid
    // QDateTime (an empty date field) gives MinValue(). Years outside 1..9999 throw
    // MessageFormatError.
    static DateTime FromQDateTime(const QDateTime& value);
    // A wall-clock value without a zone.
    static DateTime Unspecified(const QDate& date, const QTime& time = QTime(0, 0));

    std::int64_t Ticks() const { return ticks_; }
    Kind GetKind() const { return kind_; }
    int OffsetSeconds() const { return offsetSeconds_; }
    QDate Date() const;
    QTime TimeOfDay() const; // to the millisecond
    bool IsMinValue() const { return ticks_ == 0 && kind_ == Kind::Unspecified; }

    // Local and UTC values as QDateTime with their offset; Unspecified as local time.
    QDateTime ToQDateTime() const;

    // ISO 8601 extended form: fraction only when not zero, trailing zeros dropped,
    // then Z, +hh:mm / -hh:mm, or nothing.
    QString ToIso8601() const;
    // Throws MessageFormatError on anything but that form (1 to 7 fraction digits).
    static DateTime ParseIso8601(QStringView text);
    // The ISO 8601 forms other writers use, for values we carry but do not use:
    // a date alone (midnight), minutes without seconds, any number of fraction
    // digits (cut to 100 ns), a space for the T, and Z, +hh:mm, +hhmm or +hh.
    // Throws MessageFormatError on anything else.
    static DateTime ParseIso8601Lenient(QStringView text);

    friend bool operator==(const DateTime&, const DateTime&) = default;

private:
    std::int64_t ticks_ = 0;
    Kind kind_ = Kind::Unspecified;
    int offsetSeconds_ = 0;
};

} // namespace Vorn::Core::RDPClient::Data
