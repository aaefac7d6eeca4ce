#include "hosts/window/ShmPresent.h"

#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11) && __has_include(<X11/extensions/XShm.h>)
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#define TALLYBOT_SHM_PRESENT 1
#endif
// Xlib's macros of common words, which the window's headers also use.
#undef None
#undef Bool
#undef Status

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <string>

#include "platform/SdlLibrary.h"

namespace tallybot {

#ifndef TALLYBOT_SHM_PRESENT

std::unique_ptr<ShmPresent> ShmPresent::open(SDL_Window*) { return nullptr; }

#else

namespace {

// The calls of the X library and its shared memory extension that SDL has
// loaded already: asked for by name without loading them again, they are
// the ones whose connection the window has.
struct XCalls {
    decltype(&XShmQueryExtension) shmQueryExtension = nullptr;
    decltype(&XShmCreateImage) shmCreateImage = nullptr;
    decltype(&XShmAttach) shmAttach = nullptr;
    decltype(&XShmDetach) shmDetach = nullptr;
    decltype(&XShmPutImage) shmPutImage = nullptr;
    decltype(&XShmGetEventBase) shmGetEventBase = nullptr;
    decltype(&XCreateGC) createGC = nullptr;
    decltype(&XFreeGC) freeGC = nullptr;
    decltype(&XFlush) flush = nullptr;
    decltype(&XSync) sync = nullptr;
    decltype(&XNextRequest) nextRequest = nullptr;
    decltype(&XLastKnownRequestProcessed) lastKnownRequestProcessed = nullptr;
    decltype(&XGetWindowAttributes) getWindowAttributes = nullptr;
    decltype(&XSetErrorHandler) setErrorHandler = nullptr;
    decltype(&XDisplayString) displayString = nullptr;

    bool load()
    {
        void* x11 = ::dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
        void* xext = ::dlopen("libXext.so.6", RTLD_NOW | RTLD_NOLOAD);
        bool all = x11 != nullptr && xext != nullptr;
        auto find = [&all](void* lib, auto*& fn, const char* name) {
            fn = lib ? reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(lib, name)) : nullptr;
            all = all && fn != nullptr;
        };
        find(xext, shmQueryExtension, "XShmQueryExtension");
        find(xext, shmCreateImage, "XShmCreateImage");
        find(xext, shmAttach, "XShmAttach");
        find(xext, shmDetach, "XShmDetach");
        find(xext, shmPutImage, "XShmPutImage");
        find(xext, shmGetEventBase, "XShmGetEventBase");
        find(x11, createGC, "XCreateGC");
        find(x11, freeGC, "XFreeGC");
        find(x11, flush, "XFlush");
        find(x11, sync, "XSync");
        find(x11, nextRequest, "XNextRequest");
        find(x11, lastKnownRequestProcessed, "XLastKnownRequestProcessed");
        find(x11, getWindowAttributes, "XGetWindowAttributes");
        find(x11, setErrorHandler, "XSetErrorHandler");
        find(x11, displayString, "XDisplayString");
        // Both stay loaded with SDL's video, which holds them too.
        if (x11)
            ::dlclose(x11);
        if (xext)
            ::dlclose(xext);
        return all;
    }
};

bool gRefused = false;

int noteRefusal(Display*, XErrorEvent*)
{
    gRefused = true;
    return 0;
}

// Whether the X server runs on this machine, where it can share memory:
// a display named ":N" or "unix:N" (as SDL judges it too).
bool localDisplay(const char* name)
{
    if (name == nullptr)
        return false;
    const std::string n = name;
    return n.rfind(':', 0) == 0 || n.rfind("unix:", 0) == 0;
}

class XShm : public ShmPresent {
public:
    XShm(const XCalls& x, Display* display, ::Window window, Visual* visual, int depth)
        : x_(x), display_(display), window_(window), visual_(visual), depth_(depth)
    {
        gc_ = x_.createGC(display_, window_, 0, nullptr);
    }

    ~XShm() override
    {
        release();
        if (!abandoned_ && gc_ != nullptr)
            x_.freeGC(display_, gc_);
    }

    bool resize(int width, int height) override
    {
        if (image_ != nullptr && width == image_->width && height == image_->height)
            return true;
        release();
        if (width <= 0 || height <= 0 || abandoned_)
            return false;
        image_ = x_.shmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &info_,
                                   static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (image_ == nullptr)
            return false;
        if (image_->bits_per_pixel != 32 || image_->bytes_per_line != width * 4 || image_->red_mask != 0xFF0000 ||
            image_->green_mask != 0xFF00 || image_->blue_mask != 0xFF) {
            destroyImage();
            return false;
        }
        info_.shmid = ::shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * height, IPC_CREAT | 0600);
        if (info_.shmid < 0) {
            destroyImage();
            return false;
        }
        void* memory = ::shmat(info_.shmid, nullptr, 0);
        if (memory == reinterpret_cast<void*>(-1)) {
            ::shmctl(info_.shmid, IPC_RMID, nullptr);
            destroyImage();
            return false;
        }
        info_.shmaddr = image_->data = static_cast<char*>(memory);
        info_.readOnly = False;
        // A server that cannot reach the memory refuses it by an error,
        // which comes back only after a round trip: it is waited for here,
        // once.
        gRefused = false;
        auto* previous = x_.setErrorHandler(noteRefusal);
        const bool attached = x_.shmAttach(display_, &info_) != 0;
        x_.sync(display_, False);
        x_.setErrorHandler(previous);
        // Gone once both sides have let go of it.
        ::shmctl(info_.shmid, IPC_RMID, nullptr);
        if (!attached || gRefused) {
            ::shmdt(memory);
            destroyImage();
            return false;
        }
        attached_ = true;
        lastPut_ = 0;
        return true;
    }

    std::uint32_t* pixels() override
    {
        return image_ ? reinterpret_cast<std::uint32_t*>(image_->data) : nullptr;
    }
    int width() const override { return image_ ? image_->width : 0; }
    int height() const override { return image_ ? image_->height : 0; }

    void beforeDrawing() override
    {
        // The server's event for the last put (or any later answer) has
        // come, with the window's events, once the request it answers is
        // known to be processed.
        if (!abandoned_ && lastPut_ != 0 && x_.lastKnownRequestProcessed(display_) < lastPut_)
            x_.sync(display_, False);
    }

    void put(const SDL_Rect* rects, int count) override
    {
        if (image_ == nullptr || abandoned_ || count <= 0)
            return;
        for (int i = 0; i < count; ++i) {
            const SDL_Rect& r = rects[i];
            // Only the last put asks for the server's event: the server
            // takes the puts in order.
            x_.shmPutImage(display_, window_, gc_, image_, r.x, r.y, r.x, r.y, static_cast<unsigned>(r.w),
                           static_cast<unsigned>(r.h), i == count - 1 ? True : False);
        }
        lastPut_ = x_.nextRequest(display_) - 1;
        x_.flush(display_);
    }

    void abandon() override { abandoned_ = true; }

private:
    void destroyImage()
    {
        // XDestroyImage, without the memory that is not the image's own.
        image_->data = nullptr;
        image_->f.destroy_image(image_);
        image_ = nullptr;
    }

    void release()
    {
        if (image_ == nullptr)
            return;
        if (attached_ && !abandoned_) {
            x_.shmDetach(display_, &info_);
            x_.sync(display_, False);
        }
        attached_ = false;
        ::shmdt(info_.shmaddr);
        destroyImage();
    }

    const XCalls& x_;
    Display* display_;
    ::Window window_;
    Visual* visual_;
    int depth_;
    GC gc_ = nullptr;
    XImage* image_ = nullptr;
    XShmSegmentInfo info_{};
    bool attached_ = false;
    bool abandoned_ = false;
    unsigned long lastPut_ = 0; // the request of the last put
};

} // namespace

std::unique_ptr<ShmPresent> ShmPresent::open(SDL_Window* window)
{
    // TALLYBOT_TEST_NO_SHARED_PIXELS=1 leaves the window to SDL's surface,
    // for the tests of the window where the server cannot share memory.
    if (const char* off = std::getenv("TALLYBOT_TEST_NO_SHARED_PIXELS"); off != nullptr && std::strcmp(off, "1") == 0)
        return nullptr;
    decltype(&SDL_GetWindowWMInfo) wmInfo = nullptr;
    if (!findSdlCall(sdlLibrary(), wmInfo, "SDL_GetWindowWMInfo"))
        return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (wmInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11 || info.info.x11.display == nullptr)
        return nullptr;
    static XCalls x;
    static const bool loaded = x.load();
    if (!loaded)
        return nullptr;
    Display* display = info.info.x11.display;
    if (!localDisplay(x.displayString(display)) || !x.shmQueryExtension(display))
        return nullptr;
    XWindowAttributes attributes{};
    if (x.getWindowAttributes(display, info.info.x11.window, &attributes) == 0 || attributes.depth != 24 ||
        attributes.visual == nullptr)
        return nullptr;
    return std::make_unique<XShm>(x, display, info.info.x11.window, attributes.visual, attributes.depth);
}

#endif

} // namespace tallybot
