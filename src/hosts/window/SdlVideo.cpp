/*
 * Opens the SDL2 library at run time and fills a table of its calls, once, on the first load(); a
 * failure is kept like a success and not tried again.
 */
#include "hosts/window/SdlVideo.h"

#include <dlfcn.h>

#include <initializer_list>

namespace tallybot {

const SdlVideo* SdlVideo::load()
{
    static const SdlVideo* const api = []() -> const SdlVideo* {
        static SdlVideo calls;
        void* lib = nullptr;
        for (const char* name : {"libSDL2-2.0.so.0", "libSDL2.so"})
            if ((lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr)
                break;
        if (lib == nullptr)
            return nullptr;
        bool all = true;
// Each listed name is both member and symbol: CreateWindow fills calls.CreateWindow from
// SDL_CreateWindow.
#define TALLYBOT_SDL_FIND(name)                                                                                       \
    calls.name = reinterpret_cast<decltype(&SDL_##name)>(::dlsym(lib, "SDL_" #name));                                \
    all = all && calls.name != nullptr;
        TALLYBOT_SDL_VIDEO_CALLS(TALLYBOT_SDL_FIND)
#undef TALLYBOT_SDL_FIND
        return all ? &calls : nullptr;
    }();
    return api;
}

} // namespace tallybot
