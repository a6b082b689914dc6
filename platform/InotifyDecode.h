#pragma once
// From the bytes of an inotify descriptor to changes per kernel watch: the
// splitting of a read into events, the names as UTF-16, the pairing of the
// two halves of a rename. Pure: functions of (buffer, state) that a test
// calls without threads or sleeps.
#include "ChangeRecord.h"
#include "NameCodec.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A change and the kernel watch it belongs to; Wd -1 means every watch
// (the kernel's queue overflowed).
struct TRoutedChange {
    int Wd;
    TChange Change;
    bool operator==(const TRoutedChange&) const = default;
};

// One event as read from the inotify descriptor.
struct TInotifyEvent {
    int Wd = 0;
    std::uint32_t Mask = 0;
    std::uint32_t Cookie = 0;
    std::string Name; // bytes as the kernel gave them, padding removed
};

// Splits the bytes of one read of an inotify descriptor into events. A
// truncated event at the end (which the kernel never produces) is ignored.
std::vector<TInotifyEvent> SplitInotifyBytes(const char* Data, std::size_t Size);

// Turns inotify events into changes, keeping the kernel's order per folder.
// IN_CREATE -> added; IN_DELETE -> removed; IN_MOVED_FROM followed by the
// IN_MOVED_TO with its cookie on the same watch -> old name, new name; a lone
// IN_MOVED_FROM -> removed (moved out); a lone IN_MOVED_TO -> moved in;
// IN_CLOSE_WRITE -> write closed (a port that did not ask for these two gets
// the first as added and not the second, see TChangePort::Post).
// Events on folders (IN_ISDIR) are not file changes: a folder made or moved in
// -> ckDirAdded, deleted or moved out -> ckDirRemoved, never paired.
// IN_DELETE_SELF, IN_MOVE_SELF and IN_UNMOUNT -> folder lost; IN_IGNORED (the
// kernel watch itself is gone) -> ckWatchGone. IN_Q_OVERFLOW -> overflow, Wd -1.
//
// The kernel queues both halves of a rename back to back, so only an
// IN_MOVED_FROM that ends a read can have its partner in the next read: it
// is held (HasPending) until the next event of its watch decides, a partner
// on another watch shows it moved out, or Expire is called for it. Pure: no
// threads, no clock of its own.
class TInotifyConverter {
public:
    // Appends the changes for Events to Out. Now is when they were read; it
    // ages held halves for Expire.
    void Feed(const std::vector<TInotifyEvent>& Events, std::chrono::steady_clock::time_point Now,
              std::vector<TRoutedChange>& Out);
    // Every held IN_MOVED_FROM read at or before Cutoff becomes a removal.
    void Expire(std::chrono::steady_clock::time_point Cutoff, std::vector<TRoutedChange>& Out);
    bool HasPending() const { return !FPending.empty(); }
    // The read time of the oldest held half; only when HasPending.
    std::chrono::steady_clock::time_point OldestPending() const;

private:
    struct THeld {
        int Wd;
        std::uint32_t Cookie;
        std::u16string Name;
        std::chrono::steady_clock::time_point Read;
    };
    void Release(std::size_t Index, std::vector<TRoutedChange>& Out);
    std::vector<THeld> FPending; // at most one per watch
};
