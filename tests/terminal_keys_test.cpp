// The key decoder: the byte forms of the common terminals to PC key codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hosts/terminal/KeyDecoder.h"
#include "pc/Keys.h"

using namespace tallybot;

namespace {

// The argument is the decimal scan code, and modifiers leave no trace in the key: up, ctrl-up and
// rxvt alt-up all expect the same ext(72).
std::string ext(std::uint8_t scan) { return extendedKey(scan); }
std::string ch(char c) { return std::string(1, c); }

// All keys of the bytes, fed at once and then left to time out.
std::vector<std::string> decodeAll(const std::string& bytes)
{
    // A fresh decoder for each call, so that nothing one case leaves behind, such as a CR that
    // would swallow the next LF, can change the result of another.
    KeyDecoder d;
    std::vector<std::string> keys;
    d.feed(bytes, 0.0, keys);
    // One second is well past the escape timeout, so whatever still waits is settled here: a lone
    // ESC becomes the key 27, while a cut-off "\x1b[1;" yields nothing.
    d.expire(1.0, keys);
    EXPECT_FALSE(d.pending());
    return keys;
}

// The same, one byte per read (all at the same instant).
std::vector<std::string> decodeByteByByte(const std::string& bytes)
{
    KeyDecoder d;
    std::vector<std::string> keys;
    // Cuts the input at every byte boundary, inside escape sequences, UTF-8 characters and CR LF
    // pairs alike. The time stays at 0.0 and expire comes only after the last byte, so no timeout
    // can fall between two bytes.
    for (char b : bytes)
        d.feed(std::string(1, b), 0.0, keys);
    d.expire(1.0, keys);
    return keys;
}

// One row of the table: the name printed when it fails, the input, and the keys expected in order.
// An empty list means that the bytes must produce no key at all.
struct Case {
    const char* what;
    // A row's literal is converted from a C string and would end at its first NUL, which is why
    // the NUL case is built with an explicit length.
    std::string bytes;
    std::vector<std::string> keys;
};

// Both table tests run over these rows, so a row added here is checked in one read and again split
// into single bytes. Its keys must therefore not depend on how the bytes arrive.
const std::vector<Case>& cases()
{
    // In these literals a \x escape takes in every hex digit that follows it. A row whose next
    // character is 0-9 or a-f needs the literal split in two at that place.
    static const std::vector<Case> table = {
        // Cursor keys: normal (CSI) and application (SS3) mode, with modifiers.
        {"up", "\x1b[A", {ext(72)}},
        {"down", "\x1b[B", {ext(80)}},
        {"right", "\x1b[C", {ext(77)}},
        {"left", "\x1b[D", {ext(75)}},
        {"up, application mode", "\x1bOA", {ext(72)}},
        {"left, application mode", "\x1bOD", {ext(75)}},
        {"ctrl-up", "\x1b[1;5A", {ext(72)}},
        {"shift-alt-right", "\x1b[1;4C", {ext(77)}},
        {"rxvt shift-down", "\x1b[b", {ext(80)}},
        {"rxvt ctrl-left", "\x1bOd", {ext(75)}},
        {"rxvt alt-up", "\x1b\x1b[A", {ext(72)}},
        // Editing keys in their xterm, VT220, Linux console and rxvt forms.
        {"home xterm", "\x1b[H", {ext(71)}},
        {"home application", "\x1bOH", {ext(71)}},
        {"home vt220", "\x1b[1~", {ext(71)}},
        {"home rxvt", "\x1b[7~", {ext(71)}},
        {"end xterm", "\x1b[F", {ext(79)}},
        {"end vt220", "\x1b[4~", {ext(79)}},
        {"end rxvt", "\x1b[8~", {ext(79)}},
        {"ctrl-end", "\x1b[1;5F", {ext(79)}},
        {"insert", "\x1b[2~", {ext(82)}},
        {"delete", "\x1b[3~", {ext(83)}},
        {"shift-delete", "\x1b[3;2~", {ext(83)}},
        {"rxvt shift-delete", "\x1b[3$", {ext(83)}},
        {"rxvt ctrl-delete", "\x1b[3^", {ext(83)}},
        {"page up", "\x1b[5~", {ext(73)}},
        {"page down", "\x1b[6~", {ext(81)}},
        // Function keys.
        {"F1 xterm", "\x1bOP", {ext(59)}},
        {"F4 xterm", "\x1bOS", {ext(62)}},
        {"shift-F1 xterm", "\x1b[1;2P", {ext(59)}},
        {"F1 vt220", "\x1b[11~", {ext(59)}},
        {"F1 Linux console", "\x1b[[A", {ext(59)}},
        {"F5 Linux console", "\x1b[[E", {ext(63)}},
        {"F5", "\x1b[15~", {ext(63)}},
        {"F6", "\x1b[17~", {ext(64)}},
        {"F10", "\x1b[21~", {ext(68)}},
        {"F11", "\x1b[23~", {ext(133)}},
        {"F12", "\x1b[24~", {ext(134)}},
        {"ctrl-F12", "\x1b[24;5~", {ext(134)}},
        // The keypad in application mode gives the digits; 5 without Num Lock too.
        {"keypad 2", "\x1bOr", {ch('2')}},
        {"keypad 8", "\x1bOx", {ch('8')}},
        {"keypad 0 and 9", "\x1bOp\x1bOy", {ch('0'), ch('9')}},
        {"keypad enter", "\x1bOM", {ch('\r')}},
        {"keypad minus", "\x1bOm", {ch('-')}},
        {"keypad 5 xterm", "\x1b[E", {ch('5')}},
        {"keypad 5 application", "\x1bOE", {ch('5')}},
        {"keypad 5 Linux console", "\x1b[G", {ch('5')}},
        // Plain keys.
        {"letters", "aZ5 ", {ch('a'), ch('Z'), ch('5'), ch(' ')}},
        {"enter as CR", "\r", {ch(13)}},
        {"enter as LF", "\n", {ch(13)}},
        {"CR LF is one enter", "\r\n", {ch(13)}},
        {"two enters", "\r\r\n\n", {ch(13), ch(13), ch(13)}},
        {"backspace as DEL", "\x7f", {ch(8)}},
        {"backspace as BS", "\b", {ch(8)}},
        {"tab", "\t", {ch(9)}},
        {"shift-tab", "\x1b[Z", {ext(15)}},
        {"ctrl-a", "\x01", {ch(1)}},
        {"alt-x gives x", "\x1bx", {ch('x')}},
        {"two escapes", "\x1b\x1b", {ch(27), ch(27)}},
        {"escape then ctrl key", "\x1b\x01", {ch(27), ch(1)}},
        {"kitty escape", "\x1b[27u", {ch(27)}},
        {"kitty enter with shift", "\x1b[13;2u", {ch(13)}},
        {"modifyOtherKeys ctrl-a", "\x1b[27;5;97~", {ch('a')}},
        // UTF-8 maps to CP437 where it can.
        {"e acute", "\xc3\xa9", {std::string(1, '\x82')}},
        {"pound sign", "\xc2\xa3", {std::string(1, '\x9c')}},
        {"full block", "\xe2\x96\x88", {std::string(1, '\xdb')}},
        {"euro has no code", "\xe2\x82\xac", {}},
        {"arrow glyph is no Esc", "\xe2\x86\x90", {}},
        {"emoji", "\xf0\x9f\x98\x80", {}},
        // Unknown and broken sequences vanish whole.
        {"unknown tilde key", "\x1b[99~", {}},
        {"shift-F3 rxvt (F13)", "\x1b[25~", {}},
        {"device attributes reply", "\x1b[?1;2c", {}},
        {"focus in", "\x1b[I", {}},
        {"old mouse report", "\x1b[M !!", {}},
        {"sequence with intermediate", "\x1b[1 q", {}},
        {"cut-off sequence then a key", "\x1b[1;5\x1b[B", {ext(80)}},
        {"sequence broken by a control", "\x1b[12\x01", {ch(1)}},
        {"cut-off at the end", "\x1b[1;", {}},
        {"cut-off SS3 at the end", "\x1bO", {}},
        {"stray continuation byte", "\x80q", {ch('q')}},
        {"UTF-8 cut short", "\xe2\x96q", {ch('q')}},
        {"overlong UTF-8", "\xe0\x81\x81", {}},
        {"NUL", std::string(1, '\0'), {}},
        {"lone escape", "\x1b", {ch(27)}},
    };
    return table;
}

TEST(TerminalKeys, DecodesEveryForm)
{
    // EXPECT rather than ASSERT lets the loop go on after a failure, so one run names all the rows
    // that fail.
    for (const Case& c : cases())
        EXPECT_EQ(decodeAll(c.bytes), c.keys) << c.what;
}

TEST(TerminalKeys, SplitReadsGiveTheSameKeys)
{
    for (const Case& c : cases())
        EXPECT_EQ(decodeByteByByte(c.bytes), c.keys) << c.what;
}

TEST(TerminalKeys, MixedStreamKeepsOrder)
{
    // Six keys are left: the final A ends the cursor sequence, so the b after it is a letter; the
    // unknown 99~ disappears without taking the CR behind it along; CR LF counts once; and the two
    // UTF-8 bytes give one code.
    EXPECT_EQ(decodeAll("a\x1b[Ab\x1bOr\x1b[99~\r\n\xc3\xa9"),
              (std::vector<std::string>{ch('a'), ext(72), ch('b'), ch('2'), ch(13), std::string(1, '\x82')}));
}

// A single ESC may be the key itself or the first byte of a sequence, and only time can tell
// which. Until then no key is reported and pending() is true.
TEST(TerminalKeys, LoneEscapeWaitsForTheTimeout)
{
    KeyDecoder d;
    std::vector<std::string> keys;
    d.feed("\x1b", 10.0, keys);
    EXPECT_TRUE(keys.empty());
    ASSERT_TRUE(d.pending());
    // The deadline is a point on the same clock as the times passed to feed, not a duration.
    EXPECT_NEAR(d.deadline(), 10.0 + KeyDecoder::EscapeTimeout, 1e-9);
    d.expire(10.01, keys);
    EXPECT_TRUE(keys.empty()) << "too early to tell";
    // Together with the call at 10.01 this holds EscapeTimeout between 10 and 30 ms; a value
    // outside that range fails here.
    d.expire(10.03, keys);
    EXPECT_EQ(keys, std::vector<std::string>{ch(27)});
    EXPECT_FALSE(d.pending());
}

TEST(TerminalKeys, SequenceCompletedInALaterReadIsOneKey)
{
    KeyDecoder d;
    std::vector<std::string> keys;
    d.feed("\x1b", 0.0, keys);
    d.feed("[", 0.005, keys);
    d.feed("1;5", 0.010, keys);
    // Neither the ESC nor the "[1;5" may show up as keys of their own while the sequence is still
    // open.
    EXPECT_TRUE(keys.empty());
    // The final byte completes the key at once, with no call to expire.
    d.feed("D", 0.015, keys);
    EXPECT_EQ(keys, std::vector<std::string>{ext(75)});
}

TEST(TerminalKeys, TimeoutCountsFromTheWaitingBytes)
{
    // An ESC that arrives after other keys waits its own full timeout.
    KeyDecoder d;
    std::vector<std::string> keys;
    d.feed("\x1b", 0.0, keys);
    // This read comes long after the first ESC was due, yet "[A" still joins it to make cursor up:
    // expire was not called in between, and feed alone does not turn the late ESC into a key. The
    // ESC at the end starts a new wait at 1.0.
    d.feed("[Ax\x1b", 1.0, keys);
    EXPECT_EQ(keys, (std::vector<std::string>{ext(72), ch('x')}));
    d.expire(1.01, keys);
    // Counted from the first ESC at 0.0, the second would have run out by now and added a third
    // key.
    EXPECT_EQ(keys.size(), 2u);
    EXPECT_NEAR(d.deadline(), 1.0 + KeyDecoder::EscapeTimeout, 1e-9);
    d.feed("[B", 1.02, keys);
    EXPECT_EQ(keys.back(), ext(80));
}

TEST(TerminalKeys, CrLfAcrossReadsIsOneEnter)
{
    KeyDecoder d;
    std::vector<std::string> keys;
    d.feed("\r", 0.0, keys);
    // The LF belongs to the CR even 0.1 s later, longer than the escape timeout, so that pairing
    // does not expire. It covers one LF only: the next is an enter of its own.
    d.feed("\n", 0.1, keys);
    d.feed("\n", 0.2, keys);
    EXPECT_EQ(keys, (std::vector<std::string>{ch(13), ch(13)}));
}

TEST(TerminalKeys, TimedOutPartialSequenceIsDroppedNotLeaked)
{
    KeyDecoder d;
    std::vector<std::string> keys;
    d.feed("\x1b[1;5", 0.0, keys);
    // Unlike a lone ESC, a sequence that has begun gives no key 27 when its time runs out; all
    // five bytes go.
    d.expire(0.1, keys);
    EXPECT_TRUE(keys.empty());
    d.feed("A", 0.2, keys); // the rest, far too late: a plain key now
    EXPECT_EQ(keys, std::vector<std::string>{ch('A')});
}

TEST(TerminalKeys, OverlongSequenceIsDroppedWhole)
{
    std::string bytes = "\x1b[";
    bytes += std::string(200, '1');
    bytes += "~q";
    // The 200 digits and the closing ~ vanish together, and decoding picks up again at the q.
    EXPECT_EQ(decodeAll(bytes), std::vector<std::string>{ch('q')});

    // One that never ends is given up on rather than waited for.
    KeyDecoder d;
    std::vector<std::string> keys;
    d.feed("\x1b[" + std::string(100, ';'), 0.0, keys);
    // No expire has been called, so it is the length, not the time, that ends the wait.
    EXPECT_FALSE(d.pending());
    EXPECT_TRUE(keys.empty());

    // Given up on while still open, its rest up to the final byte is dropped
    // too, also when it arrives one byte per read.
    std::string quoted = "\x1b[:" + std::string(66, '\'') + "zq";
    // The z is the final byte of the dropped sequence and must not appear as a letter; q is the
    // first real key.
    EXPECT_EQ(decodeAll(quoted), std::vector<std::string>{ch('q')});
    // Here the decoder has to remember from one feed to the next that it is still dropping, or the
    // later quotes and the z would come out as keys.
    EXPECT_EQ(decodeByteByByte(quoted), std::vector<std::string>{ch('q')});
}

} // namespace
