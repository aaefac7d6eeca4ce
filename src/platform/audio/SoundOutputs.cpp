#include "platform/audio/SoundOutputs.h"

namespace tallybot {

SoundOutputs::SoundOutputs(Host& host, const SoundOptions&) : host_(host) {}
SoundOutputs::~SoundOutputs() = default;

void SoundOutputs::attach(Speaker& speaker)
{
    for (auto& sink : sinks_)
        speaker.addSink(*sink);
}

} // namespace tallybot
