#include "platform/GameClock.h"

#include <cmath>

#include "pc/Decimal.h"

namespace tallybot {

double clockRateFromText(const char* text)
{
    double rate = 1;
    if (text == nullptr || !parseDecimal(text, rate) || !(rate > 0) || !std::isfinite(rate))
        return 1;
    return rate;
}

} // namespace tallybot
