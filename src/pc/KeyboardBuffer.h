#pragma once
// The PC's type-ahead buffer: the keys typed and not yet read, fifteen at
// most, as the BIOS kept them.  A key typed while it is full is lost, so a
// flood of keys (a paste, a key held down) costs the game no more than
// fifteen keys' worth of answers.  The PC has one, which its host fills.
#include <array>
#include <cstddef>
#include <string>

namespace tallybot {

class KeyboardBuffer {
public:
    static constexpr std::size_t Capacity = 15;

    // Puts a key (a character, or NUL and a scan code) after the others;
    // false, and the key dropped, when the buffer is full.
    bool put(const std::string& key);
    // Takes the oldest key; false when there is none.
    bool take(std::string& key);

    bool empty() const { return count_ == 0; }
    bool full() const { return count_ == Capacity; }
    std::size_t size() const { return count_; }

private:
    std::array<std::string, Capacity> keys_;
    std::size_t first_ = 0;
    std::size_t count_ = 0;
};

} // namespace tallybot
