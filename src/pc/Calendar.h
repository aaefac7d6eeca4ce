#pragma once
// Dates and times of the proleptic Gregorian calendar, with no time zones and
// no leap seconds: the calendar of a virtual clock and of a replay's dates.
#include <ctime>

namespace tallybot {

// A local date and time to the second, as a score stamp shows it.
struct WallTime {
    int year = 2000;
    int month = 1; // 1 to 12
    int day = 1;   // 1 to 31
    int hour = 0;
    int minute = 0;
    int second = 0; // 0 to 60 (a leap second)
    bool operator==(const WallTime&) const = default;
};

WallTime wallTimeOf(const std::tm& t);
std::tm tmOf(const WallTime& w);
// The time seconds later, by the calendar alone (no time zones, no leap
// seconds): the date a virtual clock reads, or one a replay predicts.
WallTime addSeconds(const WallTime& w, long long seconds);
// The days of a month (1 to 12) of a year.
int daysInMonth(long long year, int month);

} // namespace tallybot
