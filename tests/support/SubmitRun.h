#pragma once
// The game's --submit as a player runs it: a replay posted to a score
// server, what it printed and how it ended.
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>

#include "support/HeadlessRun.h"

namespace tallybot::testing {

struct SubmitRun {
    int status = -1;
    std::string out, err;
};

// tallybot OPTIONS --submit URL with the replay (a file of its own), in an
// environment with no proxy but those environment names ("VAR=VALUE ...",
// CURL_CA_BUNDLE too), so that a proxy of the machine's never comes between.
inline SubmitRun submitReplayFile(const std::string& url, const std::string& replay, const std::string& options = "",
                                  const std::string& environment = "")
{
    ScratchDir dir("submit");
    std::ofstream(dir / "game.rep", std::ios::binary) << replay;
    const std::string cmd = "cd '" + dir.path() +
                            "' && env -u http_proxy -u https_proxy -u HTTPS_PROXY -u all_proxy -u ALL_PROXY "
                            "-u no_proxy -u NO_PROXY -u CURL_CA_BUNDLE " +
                            environment + " '" TALLYBOT_BINARY "' " + options + " --submit '" + url +
                            "' game.rep >out 2>err";
    const int raw = std::system(cmd.c_str());
    return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readWhole(dir / "out"), readWhole(dir / "err")};
}

} // namespace tallybot::testing
