#pragma once
// Figures the benches read the same way: a process's resident memory, and
// the median of repeated runs.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/types.h>
#include <vector>

// Resident KiB of process Pid (0: this one), from the kernel's own count;
// -1 when it cannot be read.
inline long ResidentKib(pid_t Pid = 0)
{
    std::ifstream status(Pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(Pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// The median of the figures that are numbers; NaN when none is.
inline double Median(std::vector<double> V)
{
    V.erase(std::remove_if(V.begin(), V.end(), [](double X) { return std::isnan(X); }), V.end());
    if (V.empty()) return NAN;
    std::sort(V.begin(), V.end());
    const std::size_t n = V.size();
    return n % 2 ? V[n / 2] : (V[n / 2 - 1] + V[n / 2]) / 2;
}
