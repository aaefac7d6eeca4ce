/*
 * Turns text from the environment into a usable clock rate.
 */
#include "platform/GameClock.h"

#include <cmath>
#include <cstdlib>

#include "pc/Decimal.h"

namespace tallybot {

double clockRateFromText(const char* text)
{
    double rate = 1;
    // An infinite rate would make gameAt NaN at the anchor: 0 times infinity.
    if (text == nullptr || !parseDecimal(text, rate) || !(rate > 0) || !std::isfinite(rate))
        return 1;
    return rate;
}

double testClockRate() { return clockRateFromText(std::getenv("TALLYBOT_TEST_CLOCK_RATE")); }

} // namespace tallybot
