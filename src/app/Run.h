#pragma once
#include "app/Options.h"
#include "platform/Host.h"
#include "platform/Sound.h"

namespace tallybot {

// Builds the emulated PC on the host and plays until the program ends.
// extraSink, when given, hears the speaker too (the headless dump).
ProgramExit runOnHost(Host& host, const Options& options, bool liveAudio, SoundSink* extraSink);

} // namespace tallybot
