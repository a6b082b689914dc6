#pragma once
// What the launch tests share: the report the argument probe writes, and a
// failure hook that keeps what it is told.
#include "Launch.h"
#include "TempDir.h"

#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

// What the argument probe (ArgvProbe.cpp) wrote.
struct TReport {
    std::vector<std::string> Args;
    std::vector<int> Fds;
    std::map<std::string, std::string> Facts;
};

// Waits for the probe's report at Path.
inline bool ReadReport(const std::string& Path, TReport& Report)
{
    if (!WaitFor([&] { return access(Path.c_str(), F_OK) == 0; })) return false;
    std::ifstream in(Path);
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        const std::string key = line.substr(0, colon), value = line.substr(colon + 1);
        if (key == "arg") Report.Args.push_back(value);
        else if (key == "fd") Report.Fds.push_back(std::stoi(value));
        else Report.Facts[key] = value;
    }
    return true;
}

// The failures of the commands started through Launch, with the program each
// named and the thread that told it. Its end waits for a report that runs.
struct TFailures {
    std::mutex Lock;
    std::vector<std::pair<std::string, int>> Seen;
    std::vector<std::thread::id> Threads;
    TLaunchReceiver Receiver; // last: ends first, before what the reports write

    bool Launch(std::vector<std::string> Args, int ShowCmd, const std::string& WorkDir = {})
    {
        const std::string program = Args.empty() ? std::string() : Args[0];
        return WinExecArgv(std::move(Args), ShowCmd, WorkDir, Receiver.Tie([this, program](int Error) {
            std::lock_guard l(Lock);
            Seen.emplace_back(program, Error);
            Threads.push_back(std::this_thread::get_id());
        }));
    }
    std::size_t Count()
    {
        std::lock_guard l(Lock);
        return Seen.size();
    }
};
