#pragma once
// The window's pixels in memory shared with a local X server, put on the
// window without waiting for the server: SDL's own window surface waits
// for the server's answer after every put (a round trip, and so a second
// wake-up of the game for every frame shown).  Here the server says when
// it has taken a put's pixels by an event of its own, which comes with the
// window's other events; only a put whose pixels are to be drawn over
// before that event has come waits for it.
#include <cstdint>
#include <memory>

#include "hosts/window/SdlVideo.h"

namespace tallybot {

struct Frame;

class ShmPresent {
public:
    // For window on X11 with a local server that shares memory, and a
    // visual of 32-bit pixels laid out as 0x00RRGGBB; null elsewhere (and
    // then the window uses SDL's surface).
    static std::unique_ptr<ShmPresent> open(SDL_Window* window);
    virtual ~ShmPresent() = default;

    // The pixels, width x height, for the window's size in pixels; false
    // when the server refuses them (then there are none).
    virtual bool resize(int width, int height) = 0;
    virtual std::uint32_t* pixels() = 0;
    virtual int width() const = 0;
    virtual int height() const = 0;
    // Before the pixels are written: waits for the server to have taken the
    // last put's, when its event has not come yet.
    virtual void beforeDrawing() = 0;
    // Puts rectangles of the pixels on the window (x, y, width, height,
    // count of them), and hands the requests to the server.
    virtual void put(const SDL_Rect* rects, int count) = 0;
    // The display has been lost: nothing more is asked of it.
    virtual void abandon() = 0;
};

} // namespace tallybot
