/*
 * Turns dates into a count of days and back, so that adding seconds is integer arithmetic.
 * addSeconds folds a WallTime into seconds since 1970, shifts it, splits it by 86400 and rebuilds
 * the fields. The tm converters only shift the year by 1900 and the month by 1.
 */
#include "pc/Calendar.h"

namespace tallybot {

namespace {

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
long long daysFromCivil(long long y, int m, int d)
{
    // The year starts in March here, so the leap day comes last and January and February count to
    // the year before.
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    // Days before the month, counted from March: for April, (153 * 1 + 2) / 5 = 31.
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(long long z, long long& y, int& m, int& d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

bool leapYear(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

} // namespace

int daysInMonth(long long year, int month)
{
    static constexpr int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return days[month - 1] + (month == 2 && leapYear(year) ? 1 : 0);
}

WallTime wallTimeOf(const std::tm& t)
{
    return {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

std::tm tmOf(const WallTime& w)
{
    std::tm t{};
    t.tm_year = w.year - 1900;
    t.tm_mon = w.month - 1;
    t.tm_mday = w.day;
    t.tm_hour = w.hour;
    t.tm_min = w.minute;
    t.tm_sec = w.second;
    // Negative, so that mktime works out itself whether daylight saving applies.
    t.tm_isdst = -1;
    return t;
}

WallTime addSeconds(const WallTime& w, long long seconds)
{
    const long long total = daysFromCivil(w.year, w.month, w.day) * 86400 + w.hour * 3600LL + w.minute * 60LL +
                            w.second + seconds;
    long long days = total / 86400;
    long long rest = total % 86400;
    // Division truncates towards zero, so times before 1970 leave a negative rest: -1 second
    // becomes day -1, rest 86399.
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    long long year = 0;
    WallTime out;
    civilFromDays(days, year, out.month, out.day);
    out.year = static_cast<int>(year);
    out.hour = static_cast<int>(rest / 3600);
    out.minute = static_cast<int>(rest / 60 % 60);
    out.second = static_cast<int>(rest % 60);
    return out;
}

} // namespace tallybot
