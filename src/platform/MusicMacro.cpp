/*
 * Returns an empty element list with the given state unchanged.
 */
#include "platform/MusicMacro.h"

namespace tallybot {

MusicResult parseMusic(const std::string&, const MusicState& state) { return {{}, state}; }

} // namespace tallybot
