/*
 * Converts between the system clock and local day counts through whole milliseconds and integer
 * calendar arithmetic. The zone's offset enters through localtime_r one way and mktime the other;
 * encoding and decoding by themselves know no zone.
 */
#include "DateTime.h"

#include <cmath>

namespace {
constexpr double kMsPerDay = 86400000.0;

// Days from the civil date to 1970-01-01 (proleptic Gregorian calendar).
long long DaysFromCivil(long long y, unsigned m, unsigned d)
{
    // Years run from March, which puts the leap day last: January and February count to the year
    // before.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 1970-01-01 becomes year 1969 from March: era 4, doe 135080, and 584388 + 135080 - 719468 =
    // 0.
    return era * 146097 + (long long)doe - 719468;
}
} // namespace

TDateTime Now()
{
    return DateTimeFromTimePoint(std::chrono::system_clock::now());
}

TDateTime DateTimeFromTimePoint(std::chrono::system_clock::time_point T)
{
    using namespace std::chrono;
    const long long ms = duration_cast<milliseconds>(T.time_since_epoch()).count();
    // Rounds down before 1970 too: -1 ms belongs to second -1, where plain division would give 0.
    const std::time_t secs = std::time_t(ms >= 0 ? ms / 1000 : (ms - 999) / 1000);
    std::tm local{};
    localtime_r(&secs, &local);
    const long long localMs = ms + (long long)local.tm_gmtoff * 1000;
    return kUnixEpochDays + double(localMs) / kMsPerDay;
}

std::tm DecodeDateTime(TDateTime D, int* Milliseconds)
{
    // Rounding to the nearest millisecond absorbs the double's error; truncation could turn a full
    // second into the one before.
    long long localMs = std::llround((D - kUnixEpochDays) * kMsPerDay);
    // Floored, so that msOfDay stays within 0 to 86399999 for days before 1970 as well.
    long long days = localMs >= 0 ? localMs / 86400000 : (localMs - 86399999) / 86400000;
    long long msOfDay = localMs - days * 86400000;
    // civil from days
    long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long y = (long long)yoe + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp + (mp < 10 ? 3 : -9);
    y += m <= 2;
    std::tm t{};
    t.tm_year = int(y - 1900);
    t.tm_mon = int(m - 1);
    t.tm_mday = int(d);
    t.tm_hour = int(msOfDay / 3600000);
    t.tm_min = int(msOfDay / 60000 % 60);
    t.tm_sec = int(msOfDay / 1000 % 60);
    // Adding 11 keeps the sum positive for negative remainders: day 0 gives 4, day -1 gives 3.
    t.tm_wday = int(((days % 7) + 11) % 7); // 1970-01-01 was a Thursday
    t.tm_yday = int(days - DaysFromCivil(y, 1, 1));
    // Leaves it to mktime to find out whether summer time applies.
    t.tm_isdst = -1;
    if (Milliseconds) *Milliseconds = int(msOfDay % 1000);
    return t;
}

TDateTime EncodeDateTime(int Year, int Month, int Day, int Hour, int Minute, int Second, int Millisecond)
{
    const long long days = DaysFromCivil(Year, unsigned(Month), unsigned(Day));
    const long long ms = ((Hour * 60LL + Minute) * 60 + Second) * 1000 + Millisecond;
    // Time fields past their range carry over: hour 24 is the next day's midnight.
    return kUnixEpochDays + double(days) + double(ms) / kMsPerDay;
}

std::chrono::system_clock::time_point DateTimeToTimePoint(TDateTime D)
{
    int ms = 0;
    std::tm t = DecodeDateTime(D, &ms);
    const std::time_t secs = mktime(&t); // local fields to the system clock
    return std::chrono::system_clock::from_time_t(secs) + std::chrono::milliseconds(ms);
}
