/*
 * Keys sit in a ring: first_ indexes the oldest, count_ says how many follow from it.
 */
#include "pc/KeyboardBuffer.h"

#include <utility>

namespace tallybot {

bool KeyboardBuffer::put(const std::string& key)
{
    if (full())
        return false;
    // With first_ 13 and count_ 4 this is slot 2.
    keys_[(first_ + count_) % Capacity] = key;
    ++count_;
    return true;
}

bool KeyboardBuffer::take(std::string& key)
{
    if (empty())
        return false;
    key = std::move(keys_[first_]);
    keys_[first_].clear();
    first_ = (first_ + 1) % Capacity;
    --count_;
    return true;
}

} // namespace tallybot
