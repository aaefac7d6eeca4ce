#pragma once
// The SDL calls the window needs, found in the SDL library when the window
// opens: a game in the terminal never loads SDL's video and its display
// libraries, and a machine without SDL says so instead of failing to start.
#include <SDL.h>

namespace tallybot {

#define TALLYBOT_SDL_VIDEO_CALLS(X)                                                                                  \
    X(SetHint) X(InitSubSystem) X(QuitSubSystem) X(GetError) X(CreateWindow) X(DestroyWindow) X(GetWindowSurface)    \
    X(UpdateWindowSurface) X(UpdateWindowSurfaceRects) X(FillRect) X(MapRGB) X(ConvertPixels) X(PollEvent) X(PumpEvents) X(PeepEvents)        \
    X(WaitEventTimeout)                                                                                               \
    X(SetWindowFullscreen) X(GetWindowFlags) X(GetWindowDisplayIndex) X(GetDisplayUsableBounds)                      \
    X(SetWindowMinimumSize) X(StartTextInput) X(StopTextInput) X(IsGameController) X(GameControllerOpen)          \
    X(GameControllerClose) X(GameControllerGetJoystick) X(JoystickInstanceID) X(NumJoysticks) X(Delay)            \
    X(SetWindowIcon) X(CreateRGBSurfaceWithFormatFrom) X(FreeSurface) X(GetWindowSize) X(SetWindowSize) X(FlushEvent) X(GetCurrentVideoDriver)

struct SdlVideo {
#define TALLYBOT_SDL_POINTER(name) decltype(&SDL_##name) name = nullptr;
    TALLYBOT_SDL_VIDEO_CALLS(TALLYBOT_SDL_POINTER)
#undef TALLYBOT_SDL_POINTER

    // The calls of the SDL library, loaded once and kept for the rest of
    // the run; null when the library or one of its calls is missing.
    static const SdlVideo* load();
};

} // namespace tallybot
