#pragma once
// The files the program writes beside the score file: a replay, a WAV
// recording, a sound log.  They are opened as the system opens a file it
// is asked to write (created, or emptied; a FIFO or a device taken as it
// is), except that a symbolic link another user planted in a shared
// directory is not followed (see resolveLinks), nor one made there between
// the look at the name and the open.
#include <cstdio>
#include <string>

namespace tallybot {

// The file at path opened for writing ("wb"); null with error set (the
// system's reason, or why a link is not followed) when it cannot be.  An
// open that waits (a FIFO nobody reads yet) waits as the system's does.
std::FILE* openOutputFile(const std::string& path, std::string& error);

// Whether a and b name the same regular file: the same device and inode
// where both exist, the same place (links followed, directories resolved)
// where neither does yet.  Anything but a regular file is never the same
// file for this: /dev/null or a terminal may take several outputs.
bool sameOutputFile(const std::string& a, const std::string& b);

} // namespace tallybot
