#include "messages/DateTime.h"

#include <QTime>
#include <QTimeZone>
#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace Vorn::Core::RDPClient::Data {
namespace {

constexpr std::int64_t kTicksPerMinute = 60 * DateTime::kTicksPerSecond;
constexpr std::int64_t kTicksPerHour = 60 * kTicksPerMinute;
constexpr std::int64_t kTicksPerMillisecond = 10'000;
constexpr int kMaxOffsetSeconds = 14 * 3600;
// Days from 0001-01-01 to 1970-01-01 in the proleptic Gregorian calendar.
constexpr std::int64_t kUnixEpochDays = 719'162;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
constexpr std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    int year;
    int month;
    int day;
};

constexpr Civil CivilFromDays(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(y + (m <= 2)), static_cast<int>(m), static_cast<int>(d)};
}

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

bool ValidParts(int year, int month, int day, int hour, int minute, int second, std::int64_t fraction) {
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= DaysInMonth(year, month) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
           second >= 0 && second <= 59 && fraction >= 0 && fraction < DateTime::kTicksPerSecond;
}

std::int64_t TicksOfParts(int year, int month, int day, int hour, int minute, int second,
                          std::int64_t fraction) {
    const std::int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
                              kUnixEpochDays;
    return days * DateTime::kTicksPerDay + hour * kTicksPerHour + minute * kTicksPerMinute +
           second * DateTime::kTicksPerSecond + fraction;
}

// Ticks since 0001-01-01 of the UTC clock now, at the system clock's resolution.
std::int64_t UtcTicksNow() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
                           sinceEpoch)
                           .count();
    return ticks + kUnixEpochDays * DateTime::kTicksPerDay;
}

std::int64_t UnixMsecsOfUtcTicks(std::int64_t utcTicks) {
    const std::int64_t t = utcTicks - kUnixEpochDays * DateTime::kTicksPerDay;
    // Floor division: instants before 1970 must not round towards the epoch.
    return t >= 0 ? t / kTicksPerMillisecond : -((-t + kTicksPerMillisecond - 1) / kTicksPerMillisecond);
}

bool Digits(std::string_view s, std::size_t pos, std::size_t count, int& value) {
    if (pos + count > s.size())
        return false;
    value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return false;
        value = value * 10 + (s[i] - '0');
    }
    return true;
}

} // namespace

DateTime::DateTime(std::int64_t ticks, Kind kind, int offsetSeconds)
    : ticks_(ticks), kind_(kind), offsetSeconds_(kind == Kind::Local ? offsetSeconds : 0) {
    if (ticks < 0 || ticks > kMaxTicks)
        throw std::out_of_range("date-time ticks out of range");
    if (offsetSeconds_ % 60 != 0 || offsetSeconds_ < -kMaxOffsetSeconds || offsetSeconds_ > kMaxOffsetSeconds)
        throw std::out_of_range("UTC offset must be whole minutes within +-14:00");
}

DateTime DateTime::FromParts(int year, int month, int day, int hour, int minute, int second,
                             std::int64_t fractionTicks, Kind kind, int offsetSeconds) {
    if (!ValidParts(year, month, day, hour, minute, second, fractionTicks))
        throw std::out_of_range("not a valid calendar date-time");
    return DateTime(TicksOfParts(year, month, day, hour, minute, second, fractionTicks), kind, offsetSeconds);
}

DateTime DateTime::UtcNow() { return DateTime(UtcTicksNow(), Kind::Utc); }

DateTime DateTime::Now() {
    const std::int64_t utc = UtcTicksNow();
    // The offset in effect at this very instant, so a DST switch cannot slip in between.
    const int offset =
        QDateTime::fromMSecsSinceEpoch(UnixMsecsOfUtcTicks(utc), Qt::LocalTime).offsetFromUtc() / 60 * 60;
    return DateTime(utc + offset * kTicksPerSecond, Kind::Local, offset);
}

int DateTime::Year() const { return CivilFromDays(ticks_ / kTicksPerDay - kUnixEpochDays).year; }
int DateTime::Month() const { return CivilFromDays(ticks_ / kTicksPerDay - kUnixEpochDays).month; }
int DateTime::Day() const { return CivilFromDays(ticks_ / kTicksPerDay - kUnixEpochDays).day; }
int DateTime::Hour() const { return static_cast<int>(ticks_ % kTicksPerDay / kTicksPerHour); }
int DateTime::Minute() const { return static_cast<int>(ticks_ % kTicksPerHour / kTicksPerMinute); }
int DateTime::Second() const { return static_cast<int>(ticks_ % kTicksPerMinute / kTicksPerSecond); }

QDateTime DateTime::ToQDateTime() const {
    const Civil c = CivilFromDays(ticks_ / kTicksPerDay - kUnixEpochDays);
    const QDate date(c.year, c.month, c.day);
    const QTime time(Hour(), Minute(), Second(), static_cast<int>(FractionTicks() / kTicksPerMillisecond));
    switch (kind_) {
    case Kind::Utc:
        return QDateTime(date, time, Qt::UTC);
    case Kind::Local:
        return QDateTime(date, time, Qt::OffsetFromUTC, offsetSeconds_);
    case Kind::Unspecified:
        break;
    }
    return QDateTime(date, time, Qt::LocalTime);
}

DateTime DateTime::FromQDateTime(const QDateTime& value) {
    if (!value.isValid())
        throw std::invalid_argument("invalid date-time");
    const auto utcTicksOf = [](const QDateTime& v) {
        const QDateTime utc = v.toUTC();
        const QDate d = utc.date();
        const QTime t = utc.time();
        if (d.year() < 1 || d.year() > 9999)
            throw std::out_of_range("date-time year outside 1..9999");
        return TicksOfParts(d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(),
                            t.msec() * kTicksPerMillisecond);
    };
    if (value.timeSpec() == Qt::UTC)
        return DateTime(utcTicksOf(value), Kind::Utc);
    const int offset = value.offsetFromUtc() / 60 * 60;
    const std::int64_t wall = utcTicksOf(value) + offset * kTicksPerSecond;
    if (wall < 0 || wall > kMaxTicks)
        throw std::out_of_range("date-time year outside 1..9999");
    return DateTime(wall, Kind::Local, offset);
}

std::string DateTime::ToIsoStdString() const {
    char buf[48];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", Year(), Month(), Day(), Hour(),
                          Minute(), Second());
    std::string out(buf, static_cast<std::size_t>(n));
    if (std::int64_t fraction = FractionTicks(); fraction != 0) {
        char digits[24];
        std::snprintf(digits, sizeof digits, "%07lld", static_cast<long long>(fraction));
        std::string_view f(digits, 7);
        while (f.back() == '0')
            f.remove_suffix(1);
        out += '.';
        out += f;
    }
    if (kind_ == Kind::Utc) {
        out += 'Z';
    } else if (kind_ == Kind::Local) {
        const int minutes = offsetSeconds_ / 60;
        const int abs = minutes < 0 ? -minutes : minutes;
        n = std::snprintf(buf, sizeof buf, "%c%02d:%02d", minutes < 0 ? '-' : '+', abs / 60, abs % 60);
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

QString DateTime::ToIsoString() const { return QString::fromStdString(ToIsoStdString()); }

std::optional<DateTime> DateTime::ParseIso(std::string_view s) {
    int year, month, day, hour, minute, second;
    if (!Digits(s, 0, 4, year) || s.size() < 19 || s[4] != '-' || !Digits(s, 5, 2, month) || s[7] != '-' ||
        !Digits(s, 8, 2, day) || s[10] != 'T' || !Digits(s, 11, 2, hour) || s[13] != ':' ||
        !Digits(s, 14, 2, minute) || s[16] != ':' || !Digits(s, 17, 2, second))
        return std::nullopt;
    std::size_t pos = 19;
    std::int64_t fraction = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        const std::size_t start = pos;
        std::int64_t scale = kTicksPerSecond;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
            if (scale > 1) {
                scale /= 10;
                fraction += (s[pos] - '0') * scale;
            }
            ++pos;
        }
        if (pos == start)
            return std::nullopt;
    }
    if (!ValidParts(year, month, day, hour, minute, second, fraction))
        return std::nullopt;
    Kind kind = Kind::Unspecified;
    int offset = 0;
    if (pos < s.size()) {
        if (s[pos] == 'Z') {
            kind = Kind::Utc;
            ++pos;
        } else if (s[pos] == '+' || s[pos] == '-') {
            int oh, om;
            if (!Digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' ||
                !Digits(s, pos + 4, 2, om) || om > 59)
                return std::nullopt;
            offset = (oh * 60 + om) * 60 * (s[pos] == '-' ? -1 : 1);
            if (offset < -kMaxOffsetSeconds || offset > kMaxOffsetSeconds)
                return std::nullopt;
            kind = Kind::Local;
            pos += 6;
        }
    }
    if (pos != s.size())
        return std::nullopt;
    return DateTime(TicksOfParts(year, month, day, hour, minute, second, fraction), kind, offset);
}

} // namespace Vorn::Core::RDPClient::Data
