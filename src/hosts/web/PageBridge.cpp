/*
 * Carries the program's calls to handlers on Module.page; where a handler is absent, the call does
 * nothing or gives a default. The largest part mirrors one directory of the in-memory file system
 * into localStorage: opening or looking at a file first takes in newer stored text, while closing,
 * renaming and removing mark names as dirty for flush to write back. The two directions share the
 * stored and dirty tables, and the busy flag keeps the mirror's own file operations from setting
 * off another pass. loadStorage has to run before syncStorage has any effect.
 */
#include "hosts/web/PageBridge.h"

#include <emscripten.h>

// The page's side of each call.  These bodies are JavaScript, joined into one
// line by the preprocessor: every statement ends with a semicolon, and there
// are no comments inside them.

// clang-format off
EM_JS(void, tallybot_page_show, (const std::uint8_t* cells, const std::uint16_t* changed, int count,
                                 const std::uint8_t* palette, int paletteChanged, int cursorRow, int cursorColumn), {
    var page = Module.page;
    if (!page || !page.show) return;
    page.show(HEAPU8.subarray(cells, cells + 4000), HEAPU16.subarray(changed >> 1, (changed >> 1) + count),
              HEAPU8.subarray(palette, palette + 16), paletteChanged !== 0, cursorRow, cursorColumn);
});

EM_JS(void, tallybot_page_set_monochrome, (int monochrome), {
    var page = Module.page;
    if (page && page.setMonochrome) page.setMonochrome(monochrome !== 0);
});

EM_JS(int, tallybot_page_hidden, (), {
    var page = Module.page;
    return page && page.isHidden && page.isHidden() ? 1 : 0;
});

// Suspends the C++ caller until the promise resolves. The page ends the wait early by calling
// page.wake, and page.wakeOnKey tells it whether a key should do so.
EM_ASYNC_JS(void, tallybot_page_wait, (int ms, int wakeOnKey), {
    var page = Module.page || {};
    await new Promise(function(resolve) {
        var timer = null;
        function done() {
            if (timer !== null) clearTimeout(timer);
            // Cleared only while it is still this wait's own function, so that a late call cannot
            // remove the wake of a newer wait.
            if (page.wake === done) { page.wake = null; page.wakeOnKey = false; }
            resolve();
        }
        page.wake = done;
        page.wakeOnKey = wakeOnKey !== 0;
        // A negative ms sets no timer, which leaves page.wake as the only way out.
        if (ms >= 0) timer = setTimeout(done, ms);
    });
});

// A rate out of range is replaced, not clamped: 2000 gives 1, and so does text that Number turns
// into NaN, as NaN fails both comparisons.
EM_JS(double, tallybot_page_clock_rate, (), {
    var page = Module.page;
    var rate = page && page.clockRate ? Number(page.clockRate) : 1;
    return rate > 0 && rate <= 1000 ? rate : 1;
});

// Meant to run once, as each run that finds storage wraps the FS functions again. Without storage
// the directory is still made and entered, but FS stays unwrapped and nothing is mirrored.
EM_JS(int, tallybot_page_load_storage, (), {
    var dir = "/tallybot";
    var prefix = "tallybot/";
    try { FS.mkdir(dir); } catch (e) {}
    FS.chdir(dir);
    var page = Module.page || (Module.page = {});
    var storage = null;
    try { storage = window.localStorage; storage.getItem(prefix); } catch (e) { storage = null; }
    if (!storage) return 0;

    var stored = {};
    var dirty = {};
    var busy = false;

    function plainName(name) {
        return name !== "" && name !== "." && name !== ".." && name.indexOf("/") < 0;
    }
    function nameIn(path) {
        if (typeof path !== "string") return null;
        // With /tallybot current, "scores" becomes /tallybot/scores and is mirrored; "../scores"
        // normalises to /scores and gives null.
        var full = PATH.normalize(path.charAt(0) === "/" ? path : FS.cwd() + "/" + path);
        if (full.indexOf(dir + "/") !== 0) return null;
        var name = full.substring(dir.length + 1);
        return plainName(name) ? name : null;
    }
    function bytesOf(text) {
        var bytes = new Uint8Array(text.length);
        // Storage holds strings, so each byte is kept as one character of code 0 to 255; textOf is
        // the inverse.
        for (var i = 0; i < text.length; ++i) bytes[i] = text.charCodeAt(i) & 255;
        return bytes;
    }
    function textOf(bytes) {
        var text = "";
        // Done in pieces because apply passes each byte as an argument and engines limit how many
        // a call may have; 20000 bytes take three pieces.
        for (var i = 0; i < bytes.length; i += 8192)
            text += String.fromCharCode.apply(null, bytes.subarray(i, i + 8192));
        return text;
    }
    function refresh() {
        if (busy) return;
        busy = true;
        try {
            var seen = {};
            for (var i = 0; i < storage.length; ++i) {
                var key = storage.key(i);
                if (key === null || key.indexOf(prefix) !== 0) continue;
                var name = key.substring(prefix.length);
                if (!plainName(name)) continue;
                seen[name] = true;
                var text = storage.getItem(key);
                // A dirty file holds changes not yet stored, so the stored text must not overwrite
                // it.
                if (text === null || stored[name] === text || dirty[name]) continue;
                FS.writeFile(dir + "/" + name, bytesOf(text));
                stored[name] = text;
            }
            // Names mirrored earlier but now gone from storage were removed elsewhere, so their
            // files go too, unless changed here.
            for (var old in stored) {
                if (seen[old] || dirty[old]) continue;
                try { FS.unlink(dir + "/" + old); } catch (e) {}
                delete stored[old];
            }
        } catch (e) {
        } finally {
            busy = false;
        }
    }
    function store(name) {
        var path = dir + "/" + name;
        var text = null;
        try { if (FS.isFile(FS.stat(path).mode)) text = textOf(FS.readFile(path)); } catch (e) {}
        // Null means no regular file is left under the name; an empty file gives "" and is stored
        // like any other.
        if (text === null) {
            if (name in stored) {
                try { storage.removeItem(prefix + name); } catch (e) {}
                delete stored[name];
            }
            return;
        }
        if (stored[name] === text) return;
        try { storage.setItem(prefix + name, text); stored[name] = text; } catch (e) {}
    }
    function flush() {
        if (busy) return;
        busy = true;
        try {
            for (var name in dirty) store(name);
            dirty = {};
        } finally {
            busy = false;
        }
    }
    function touched(path) {
        var name = nameIn(path);
        if (name !== null) dirty[name] = true;
        return name !== null;
    }

    var open = FS.open, stat = FS.stat, close = FS.close, rename = FS.rename, unlink = FS.unlink;
    FS.open = function(path) {
        if (!busy && nameIn(path) !== null) refresh();
        return open.apply(FS, arguments);
    };
    FS.stat = function(path) {
        if (!busy && nameIn(path) !== null) refresh();
        return stat.apply(FS, arguments);
    };
    FS.close = function(stream) {
        // The low two flag bits are the access mode, 0 being read-only. A file opened for writing
        // counts as touched even if nothing was written; store then finds the text equal and skips
        // it.
        var written = stream && (stream.flags & 3) !== 0;
        var path = stream && stream.path;
        var result = close.apply(FS, arguments);
        if (written && !busy) touched(path);
        return result;
    };
    FS.rename = function(from, to) {
        var result = rename.apply(FS, arguments);
        if (!busy) {
            // Both calls are made before the test, since a || between them would skip marking the
            // new name. The flush then drops the old name from storage and writes the new one.
            var a = touched(from);
            var b = touched(to);
            if (a || b) flush();
        }
        return result;
    };
    FS.unlink = function(path) {
        var result = unlink.apply(FS, arguments);
        // Only marks the name; the stored copy goes at the next flush.
        if (!busy) touched(path);
        return result;
    };
    window.addEventListener("storage", function(event) {
        // Browsers send this event to the other tabs, not the one that wrote. A null key means the
        // whole storage was cleared.
        if (event.storageArea === storage && (event.key === null || event.key.indexOf(prefix) === 0)) refresh();
    });
    page.syncStorage = flush;
    refresh();
    return 1;
});

EM_JS(void, tallybot_page_sync_storage, (), {
    var page = Module.page;
    if (page && page.syncStorage) page.syncStorage();
});

EM_JS(void, tallybot_page_want_audio, (), {
    var page = Module.page;
    if (page && page.wantAudio) page.wantAudio();
});

EM_JS(void, tallybot_page_game_over, (), {
    var page = Module.page;
    if (page && page.gameOver) page.gameOver();
});

EM_JS(void, tallybot_page_ended, (int status, const char* handOverTo, const char* note), {
    var page = Module.page;
    if (page && page.ended) page.ended(status, UTF8ToString(handOverTo), UTF8ToString(note));
});

EM_JS(void, tallybot_page_fail, (const char* message), {
    var page = Module.page;
    if (page && page.fail) page.fail(UTF8ToString(message));
});
// clang-format on

namespace tallybot::page {

void showScreen(const std::uint8_t* cells, const std::uint16_t* changed, std::size_t count,
                const std::uint8_t* palette, bool paletteChanged, int cursorRow, int cursorColumn)
{
    // The page gets views of the program's memory, not copies. HEAPU16 counts in two-byte units,
    // so the address of changed is halved: address 1000 with a count of 3 gives elements 500 to
    // 502.
    tallybot_page_show(cells, changed, static_cast<int>(count), palette, paletteChanged ? 1 : 0, cursorRow,
                       cursorColumn);
}

void setMonochrome(bool monochrome) { tallybot_page_set_monochrome(monochrome ? 1 : 0); }

bool hidden() { return tallybot_page_hidden() != 0; }

void wait(int ms, bool wakeOnKey) { tallybot_page_wait(ms, wakeOnKey ? 1 : 0); }

double clockRate() { return tallybot_page_clock_rate(); }

bool loadStorage() { return tallybot_page_load_storage() != 0; }

void syncStorage() { tallybot_page_sync_storage(); }

void wantAudio() { tallybot_page_want_audio(); }

void gameOver() { tallybot_page_game_over(); }

void ended(int status, const std::string& handOverTo, const std::string& note)
{
    // UTF8ToString copies the text into JavaScript strings, so the pointers need to last only for
    // the call.
    tallybot_page_ended(status, handOverTo.c_str(), note.c_str());
}

void fail(const std::string& message) { tallybot_page_fail(message.c_str()); }

} // namespace tallybot::page
