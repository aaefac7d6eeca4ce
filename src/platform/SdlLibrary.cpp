/*
 * Loads SDL at run time and shares one handle, under one mutex, between callers that keep it for
 * the run and callers that count their holds.
 */
#include "platform/SdlLibrary.h"

#include <dlfcn.h>

#include <initializer_list>
#include <mutex>

namespace tallybot {

namespace {

std::mutex gMutex;
void* gLibrary = nullptr;
int gHolds = 0;
bool gKept = false;

// With gMutex held.
void* load()
{
    // A failed load leaves gLibrary null, so the next call tries both names again.
    if (gLibrary == nullptr)
        for (const char* name : {"libSDL2-2.0.so.0", "libSDL2.so"})
            if ((gLibrary = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr)
                break;
    return gLibrary;
}

} // namespace

void* sdlLibrary()
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (load() != nullptr)
        gKept = true;
    return gLibrary;
}

void* holdSdlLibrary()
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (load() != nullptr)
        ++gHolds;
    return gLibrary;
}

bool sdlLibraryUnloads()
{
#if defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

void releaseSdlLibrary()
{
    std::lock_guard<std::mutex> lock(gMutex);
    if (gHolds > 0)
        --gHolds;
    // Two holds take two releases; a single successful sdlLibrary() call rules out unloading for
    // good.
    if (gHolds == 0 && !gKept && gLibrary != nullptr && sdlLibraryUnloads()) {
        ::dlclose(gLibrary);
        // Cleared so that a later hold loads the library afresh instead of returning a closed
        // handle.
        gLibrary = nullptr;
    }
}

void* sdlCall(void* library, const char* symbol) { return library ? ::dlsym(library, symbol) : nullptr; }

} // namespace tallybot
