#include "platform/SdlLibrary.h"

#include <dlfcn.h>

#include <initializer_list>

namespace tallybot {

void* sdlLibrary()
{
    static void* const library = [] {
        void* lib = nullptr;
        for (const char* name : {"libSDL2-2.0.so.0", "libSDL2.so"})
            if ((lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr)
                break;
        return lib;
    }();
    return library;
}

void* sdlCall(void* library, const char* symbol) { return library ? ::dlsym(library, symbol) : nullptr; }

} // namespace tallybot
