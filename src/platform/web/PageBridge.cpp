/*
 * Links the program to its page: small C++ wrappers turn strings into pointers and lengths, and
 * JavaScript bodies look up Module.page afresh on each call. Output and notices are dropped when
 * the page has no matching hook. Loading the storage has to come before syncing it, because
 * loading sets page.storage and page.stored, and the sync does nothing without the first and
 * compares against the second. Waiting is the one call that suspends the program while the browser
 * runs.
 */
#include "platform/web/PageBridge.h"

#include <emscripten.h>

// The page's side of each call.  These bodies are JavaScript, joined into one
// line by the preprocessor: every statement ends with a semicolon.

// clang-format off
EM_JS(void, tallybot_page_write, (const char* bytes, int length), {
    var page = Module.page;
    if (page && page.write) page.write(HEAPU8.slice(bytes, bytes + length));
});

EM_JS(int, tallybot_page_take_input, (char* buffer, int capacity), {
    var page = Module.page;
    if (!page || !page.input || page.input.length === 0) return 0;
    var used = 0;
    while (page.input.length > 0 && used < capacity) {
        var chunk = page.input[0];
        var n = Math.min(chunk.length, capacity - used);
        HEAPU8.set(chunk.subarray(0, n), buffer + used);
        used += n;
        // A chunk that does not fit stays queued with its unread tail: of 5000 bytes with room for
        // 4096, the next call finds 904.
        if (n === chunk.length) page.input.shift(); else page.input[0] = chunk.subarray(n);
    }
    return used;
});

EM_ASYNC_JS(void, tallybot_page_wait, (int ms, int wakeOnInput), {
    var page = Module.page || {};
    await new Promise(function(resolve) {
        var timer = null;
        // Timer and input can both end the wait, so whichever comes first disarms the other. The
        // comparison leaves page.wake alone if it no longer belongs to this wait.
        function done() {
            if (timer !== null) clearTimeout(timer);
            if (page.wake === done) page.wake = null;
            resolve();
        }
        if (wakeOnInput) {
            // Input that came before the wait began would not call wake again, so it has to end
            // the wait here.
            if (page.input && page.input.length > 0) { done(); return; }
            page.wake = done;
        }
        // A negative ms sets no timer; without wakeOnInput such a wait would never end.
        if (ms >= 0) timer = setTimeout(done, ms);
    });
});

// A missing, zero, negative, infinite or non-numeric rate counts as 1.
EM_JS(double, tallybot_page_clock_rate, (), {
    var page = Module.page;
    var rate = page && page.clockRate ? Number(page.clockRate) : 1;
    return rate > 0 && isFinite(rate) ? rate : 1;
});

// The directory is made and entered before storage is tried, so relative file names work even when
// this returns 0; the files then last only as long as the page.
EM_JS(int, tallybot_page_load_storage, (), {
    var dir = "/tallybot";
    try { FS.mkdir(dir); } catch (e) {}
    FS.chdir(dir);
    var page = Module.page || (Module.page = {});
    page.stored = {};
    var storage = null;
    try { storage = window.localStorage; storage.getItem("tallybot/"); } catch (e) { storage = null; }
    if (!storage) return 0;
    page.storage = storage;
    for (var i = 0; i < storage.length; ++i) {
        var key = storage.key(i);
        if (key === null || key.indexOf("tallybot/") !== 0) continue;
        // 9 is the length of the "tallybot/" prefix.
        var name = key.substring(9);
        if (name === "" || name === "." || name === ".." || name.indexOf("/") >= 0) continue;
        var text = storage.getItem(key);
        var bytes = new Uint8Array(text.length);
        // Stored text holds one character per file byte, so binary contents survive the round trip
        // without any text encoding.
        for (var j = 0; j < text.length; ++j) bytes[j] = text.charCodeAt(j) & 255;
        FS.writeFile(dir + "/" + name, bytes);
        // Remembering the loaded text keeps the first sync from writing unchanged files back.
        page.stored[name] = text;
    }
    return 1;
});

EM_JS(void, tallybot_page_sync_storage, (), {
    var page = Module.page;
    if (!page || !page.storage) return;
    var dir = "/tallybot";
    var names;
    try { names = FS.readdir(dir); } catch (e) { return; }
    var seen = {};
    for (var i = 0; i < names.length; ++i) {
        var name = names[i];
        var path = dir + "/" + name;
        if (name === "." || name === ".." || !FS.isFile(FS.stat(path).mode)) continue;
        seen[name] = true;
        var bytes = FS.readFile(path);
        var text = "";
        // Each byte becomes an argument of apply, and engines limit how many a call may have,
        // hence the blocks of 8192.
        for (var j = 0; j < bytes.length; j += 8192)
            text += String.fromCharCode.apply(null, bytes.subarray(j, j + 8192));
        if (page.stored[name] === text) continue;
        // The copy in page.stored changes only after setItem succeeds, so a write refused for lack
        // of space is tried again at the next sync.
        try { page.storage.setItem("tallybot/" + name, text); page.stored[name] = text; } catch (e) {}
    }
    for (var old in page.stored) {
        // A name stored earlier but no longer in the directory is a deleted file, and its storage
        // entry goes too.
        if (seen[old]) continue;
        try { page.storage.removeItem("tallybot/" + old); } catch (e) {}
        delete page.stored[old];
    }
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

void write(const std::string& bytes) { tallybot_page_write(bytes.data(), static_cast<int>(bytes.size())); }

std::string takeInput()
{
    // One call returns at most 4096 bytes, so a caller that wants all the input repeats it until
    // the result is empty.
    char buffer[4096];
    const int n = tallybot_page_take_input(buffer, static_cast<int>(sizeof buffer));
    return std::string(buffer, static_cast<std::size_t>(n > 0 ? n : 0));
}

void wait(int ms, bool wakeOnInput) { tallybot_page_wait(ms, wakeOnInput ? 1 : 0); }

double clockRate() { return tallybot_page_clock_rate(); }

bool loadStorage() { return tallybot_page_load_storage() != 0; }

void syncStorage() { tallybot_page_sync_storage(); }

void ended(int status, const std::string& handOverTo, const std::string& note)
{
    tallybot_page_ended(status, handOverTo.c_str(), note.c_str());
}

void fail(const std::string& message) { tallybot_page_fail(message.c_str()); }

} // namespace tallybot::page
