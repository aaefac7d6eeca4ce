#pragma once
// The SDL library, loaded when the game first opens an audio device or a
// window rather than linked: linking it would load its whole tree of sound,
// video and font libraries at start-up even for a silent game in the
// terminal, and a machine without it could not start the game at all.
namespace tallybot {

// The library, loaded once and kept for the rest of the run; null when the
// machine has none.
void* sdlLibrary();

// The library for a part that may find no use for it (an audio device that
// does not open), loaded if it is not yet; null when the machine has none.
// Each hold is let go with releaseSdlLibrary().
void* holdSdlLibrary();
// Lets go of a hold: when nothing holds the library any more and it was
// never kept for the run, it is unloaded with the libraries it brought in
// (some 7 MB of sound, video and codec libraries).  No call found in it may
// be made after that.
void releaseSdlLibrary();
// Whether a release can unload it: not in a build checked for leaks, whose
// check at exit tells the memory SDL keeps for good (tests/lsan.supp) by
// its library, which it can name only while it is loaded.
bool sdlLibraryUnloads();

// The address of the call named symbol in the library; null when it lacks it.
void* sdlCall(void* library, const char* symbol);

// Sets fn to the call named symbol; false when the library lacks it.
template <class Function>
bool findSdlCall(void* library, Function*& fn, const char* symbol)
{
    fn = reinterpret_cast<Function*>(sdlCall(library, symbol));
    return fn != nullptr;
}

} // namespace tallybot
