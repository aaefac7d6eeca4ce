#pragma once
// A throwaway PostgreSQL cluster for a test: initdb and pg_ctl of Debian's
// postgresql, run as the unprivileged user nobody when the test runs as root
// (initdb refuses root), listening on a socket in its own folder only.
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "support/HeadlessRun.h"

namespace tallybot::testing {

class PostgresCluster {
public:
    static constexpr const char* BinDir = "/usr/lib/postgresql/15/bin";

    PostgresCluster() : dir_("postgres")
    {
        if (!std::filesystem::exists(std::string(BinDir) + "/initdb")) {
            why_ = std::string("no PostgreSQL server here (") + BinDir + "/initdb): bash tools/deps.sh server";
            return;
        }
        std::string as;
        if (::geteuid() == 0) {
            if (std::system("id nobody >/dev/null 2>&1") != 0) {
                why_ = "running as root with no user nobody to run PostgreSQL as";
                return;
            }
            if (std::system(("chown nobody '" + dir_.path() + "'").c_str()) != 0) {
                why_ = "cannot give the cluster's folder to nobody";
                return;
            }
            as = "runuser -u nobody -- ";
        }
        const std::string data = dir_ / "data";
        const std::string log = dir_ / "initdb.log";
        const std::string serverLog = dir_ / "server.log"; // made by the server's user
        // Each step bounded: a cluster that cannot be made or started in
        // time is said, and the test skipped, rather than a hang.
        const std::string init = "timeout -k 2 60 " + as + BinDir + "/initdb -D '" + data +
                                 "' -U tallybot --auth=trust -E UTF8 --no-sync >'" + log + "' 2>&1";
        if (std::system(init.c_str()) != 0) {
            why_ = "initdb failed or took over 60 s: " + readWhole(log);
            return;
        }
        start_ = as + BinDir + "/pg_ctl -t 30 -D '" + data + "' -l '" + serverLog + "' -w -o \"-k '" + dir_.path() +
                 "' -c listen_addresses='' -p 5432 -c fsync=on\"";
        if (std::system((start_ + " start >/dev/null 2>&1").c_str()) != 0) {
            why_ = "the PostgreSQL server did not start within 30 s: " + readWhole(serverLog);
            return;
        }
        running_ = true;
    }
    ~PostgresCluster()
    {
        resume();
        if (running_)
            std::system((start_ + " -m immediate stop >/dev/null 2>&1").c_str());
    }
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // Stops it at once, as a crash would, and starts it again; whether it did.
    bool stop()
    {
        running_ = running_ && std::system((start_ + " -m immediate stop >/dev/null 2>&1").c_str()) != 0;
        return !running_;
    }
    bool start()
    {
        running_ = running_ || std::system((start_ + " start >/dev/null 2>&1").c_str()) == 0;
        return running_;
    }

    // Stops every process of the server where it stands (SIGSTOP), as a
    // machine that no longer answers would, and lets them go on; whether
    // any was found.
    bool pause() { return signalAll(SIGSTOP); }
    bool resume() { return paused_ && signalAll(SIGCONT); }

    // Empty when it runs; else why it could not be started.
    const std::string& whyNot() const { return why_; }
    // The --db of a server on it.
    std::string url() const { return "postgresql:///postgres?host=" + dir_.path() + "&port=5432&user=tallybot"; }

private:
    // The postmaster (the first line of its pid file) and its children.
    bool signalAll(int signal)
    {
        std::ifstream pidFile(dir_ / "data/postmaster.pid");
        pid_t postmaster = 0;
        if (!(pidFile >> postmaster) || postmaster <= 0)
            return false;
        std::vector<pid_t> all{postmaster};
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream stat(entry.path() / "stat");
            std::string line;
            if (!std::getline(stat, line) || line.rfind(')') == std::string::npos)
                continue;
            std::istringstream rest(line.substr(line.rfind(')') + 2));
            char state = 0;
            pid_t parent = 0;
            if (rest >> state >> parent && parent == postmaster)
                all.push_back(static_cast<pid_t>(std::atoi(entry.path().filename().c_str())));
        }
        for (const pid_t pid : all)
            ::kill(pid, signal);
        paused_ = signal == SIGSTOP;
        return true;
    }

    ScratchDir dir_;
    bool paused_ = false;
    std::string why_;
    std::string start_;
    bool running_ = false;
};

} // namespace tallybot::testing
