#pragma once
// What the row probe (RowProbe.cpp, preloaded into the window) shares with
// the burst bench: a file of this size, mapped by both. Times are
// CLOCK_MONOTONIC nanoseconds, comparable across the two processes.
#include <atomic>
#include <cstdint>

struct TRowProbe {
    std::atomic<std::int64_t> Rows{0};     // the largest row count a list reached
    std::atomic<std::int64_t> RowsAt{0};   // when it was reached
    std::atomic<std::int64_t> LogLines{0}; // log lines put in
    std::atomic<std::int64_t> LogAt{0};    // when the last went in
};
