/*
 * Fills a table of SDL function pointers on the first load() and hands out that same result, null
 * included, on later calls.
 */
#include "hosts/window/SdlVideo.h"

#include "platform/SdlLibrary.h"

namespace tallybot {

const SdlVideo* SdlVideo::load()
{
    static const SdlVideo* const api = []() -> const SdlVideo* {
        static SdlVideo calls;
        void* lib = sdlLibrary();
        if (lib == nullptr)
            return nullptr;
        bool all = true;
// The lookup stands before the && so that it runs for each name, even after one has failed.
#define TALLYBOT_SDL_FIND(name)                                                                                       \
    all = findSdlCall(lib, calls.name, "SDL_" #name) && all;
        TALLYBOT_SDL_VIDEO_CALLS(TALLYBOT_SDL_FIND)
#undef TALLYBOT_SDL_FIND
        return all ? &calls : nullptr;
    }();
    return api;
}

} // namespace tallybot
