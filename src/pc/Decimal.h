#pragma once
// Decimal numbers typed by a person (a script's wait, a replay's speed),
// read the same way whatever the locale.
#include <string>

namespace tallybot {

// Digits with an optional fraction ("2", "0.15", ".5", "3."), at most 20
// characters: no sign, exponent, blank or other form.  False, and out
// unchanged, for anything else.
bool parseDecimal(const std::string& text, double& out);

} // namespace tallybot
