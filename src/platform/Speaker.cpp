/*
 * Keeps the host by reference and collects sinks by address without owning them, so a sink must
 * outlive its use here.
 */
#include "platform/Speaker.h"

namespace tallybot {

Speaker::Speaker(Host& host) : host_(host) {}

void Speaker::tone(double, double) {}
void Speaker::beep() {}
void Speaker::playMusic(const std::string&) {}
void Speaker::addSink(SoundSink& sink) { sinks_.push_back(&sink); }
void Speaker::enqueue(const SoundElement&) {}
void Speaker::dropFinished() {}
void Speaker::waitForSpace() {}
void Speaker::waitUntilEmpty() {}

} // namespace tallybot
