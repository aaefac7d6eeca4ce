// flock on the page's files, across the browser's tabs.  The C library of
// the page build only pretends to lock; the page build links flock and
// close through these (the linker's --wrap), so that a lock on a file of the
// directory kept in the browser's storage is a Web Lock (navigator.locks)
// of the file's name, which every tab of the page's address shares.  A
// save's read, merge and write of the score table then run in one tab at a
// time, as they do in processes on one machine.  The lock is let go by
// LOCK_UN or when its descriptor closes, and by the browser when the tab
// goes.  Other files, and a browser without Web Locks, keep the library's
// behaviour.
#include <emscripten.h>
#include <sys/file.h>

#include <cerrno>

// clang-format off
// 1: locked; 0: held elsewhere (wait is 0); -1: not a file of the storage
// directory, or no Web Locks.
EM_ASYNC_JS(int, tallybot_page_lock, (int fd, int wait), {
    var stream = FS.getStream(fd);
    var path = stream && stream.path;
    if (typeof path !== "string" || path.indexOf("/tallybot/") !== 0) return -1;
    if (typeof navigator === "undefined" || !navigator.locks) return -1;
    var held = Module.heldLocks || (Module.heldLocks = {});
    if (held[fd]) return 1;
    return await new Promise(function(granted) {
        navigator.locks.request("tallybot " + path, wait ? {} : { ifAvailable: true }, function(lock) {
            if (!lock) { granted(0); return null; }
            return new Promise(function(release) { held[fd] = release; granted(1); });
        }).catch(function() { granted(-1); });
    });
});

EM_JS(void, tallybot_page_unlock, (int fd), {
    var held = Module.heldLocks;
    if (!held || !held[fd]) return;
    held[fd]();
    delete held[fd];
});
// clang-format on

extern "C" {

int __real_flock(int fd, int operation);
int __real_close(int fd);

int __wrap_flock(int fd, int operation)
{
    if ((operation & ~LOCK_NB) == LOCK_UN) {
        tallybot_page_unlock(fd);
        return __real_flock(fd, operation);
    }
    switch (tallybot_page_lock(fd, (operation & LOCK_NB) == 0 ? 1 : 0)) {
    case 1:
        return 0;
    case 0:
        errno = EWOULDBLOCK;
        return -1;
    default:
        return __real_flock(fd, operation);
    }
}

int __wrap_close(int fd)
{
    tallybot_page_unlock(fd);
    return __real_close(fd);
}

} // extern "C"
