#include "InotifyDecode.h"

#include <algorithm>
#include <cstring>
#include <sys/inotify.h>
#include <utility>

namespace {

constexpr std::uint32_t SelfLossMask = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;

TRoutedChange Record(int Wd, std::uint32_t Action, std::u16string Name)
{
    return {Wd, {TChange::ckRecord, Action, std::move(Name)}};
}

} // namespace

std::vector<TInotifyEvent> SplitInotifyBytes(const char* Data, std::size_t Size)
{
    std::vector<TInotifyEvent> events;
    std::size_t pos = 0;
    while (pos + sizeof(inotify_event) <= Size) {
        inotify_event header;
        std::memcpy(&header, Data + pos, sizeof header);
        const std::size_t end = pos + sizeof header + header.len;
        if (end > Size) break;
        TInotifyEvent ev;
        ev.Wd = header.wd;
        ev.Mask = header.mask;
        ev.Cookie = header.cookie;
        const char* name = Data + pos + sizeof header;
        ev.Name.assign(name, strnlen(name, header.len));
        events.push_back(std::move(ev));
        pos = end;
    }
    return events;
}

void TInotifyConverter::Release(std::size_t Index, std::vector<TRoutedChange>& Out)
{
    Out.push_back(Record(FPending[Index].Wd, FILE_ACTION_REMOVED, std::move(FPending[Index].Name)));
    FPending.erase(FPending.begin() + static_cast<std::ptrdiff_t>(Index));
}

void TInotifyConverter::Feed(const std::vector<TInotifyEvent>& Events, std::chrono::steady_clock::time_point Now,
                             std::vector<TRoutedChange>& Out)
{
    const auto heldOn = [this](int Wd) -> std::ptrdiff_t {
        for (std::size_t i = 0; i < FPending.size(); ++i)
            if (FPending[i].Wd == Wd) return static_cast<std::ptrdiff_t>(i);
        return -1;
    };
    for (const TInotifyEvent& ev : Events) {
        if (ev.Mask & IN_Q_OVERFLOW) {
            // Whatever partner a held half had may be among the lost events.
            while (!FPending.empty()) Release(0, Out);
            Out.push_back({-1, {TChange::ckOverflow, 0, {}}});
            continue;
        }
        const bool isDir = (ev.Mask & IN_ISDIR) != 0;
        if ((ev.Mask & IN_MOVED_TO) && !isDir) {
            const std::ptrdiff_t held = heldOn(ev.Wd);
            if (held >= 0 && FPending[std::size_t(held)].Cookie == ev.Cookie) {
                Out.push_back(
                    Record(ev.Wd, FILE_ACTION_RENAMED_OLD_NAME, std::move(FPending[std::size_t(held)].Name)));
                FPending.erase(FPending.begin() + held);
                Out.push_back(Record(ev.Wd, FILE_ACTION_RENAMED_NEW_NAME, NameToUtf16(ev.Name)));
                continue;
            }
            // Its partner waits on another folder's watch: that file moved out.
            for (std::size_t i = 0; i < FPending.size();)
                if (FPending[i].Cookie == ev.Cookie) Release(i, Out);
                else ++i;
        }
        // A close takes no lock of the folder, so it may come between the two
        // halves of a rename; it is about a file's contents, not its name, and
        // passes a held half.
        if ((ev.Mask & IN_CLOSE_WRITE) && !isDir) {
            Out.push_back(Record(ev.Wd, FILE_ACTION_WRITE_CLOSED, NameToUtf16(ev.Name)));
            continue;
        }
        // Any other event of the same folder shows that a held half was alone,
        // and it goes out first so the folder's order is kept.
        if (const std::ptrdiff_t held = heldOn(ev.Wd); held >= 0) Release(std::size_t(held), Out);

        if (ev.Mask & IN_IGNORED) {
            Out.push_back({ev.Wd, {TChange::ckWatchGone, 0, {}}});
        } else if (ev.Mask & SelfLossMask) {
            Out.push_back({ev.Wd, {TChange::ckFolderLost, 0, {}}});
        } else if (isDir) {
            // Never a file's change; the source keeps a tree's watches and
            // its waits for missing folders by them.
            if (ev.Mask & (IN_CREATE | IN_MOVED_TO))
                Out.push_back({ev.Wd, {TChange::ckDirAdded, 0, NameToUtf16(ev.Name)}});
            else if (ev.Mask & (IN_DELETE | IN_MOVED_FROM))
                Out.push_back({ev.Wd, {TChange::ckDirRemoved, 0, NameToUtf16(ev.Name)}});
        } else if (ev.Mask & IN_CREATE) {
            Out.push_back(Record(ev.Wd, FILE_ACTION_ADDED, NameToUtf16(ev.Name)));
        } else if (ev.Mask & IN_DELETE) {
            Out.push_back(Record(ev.Wd, FILE_ACTION_REMOVED, NameToUtf16(ev.Name)));
        } else if (ev.Mask & IN_MOVED_TO) {
            Out.push_back(Record(ev.Wd, FILE_ACTION_MOVED_IN, NameToUtf16(ev.Name)));
        } else if (ev.Mask & IN_MOVED_FROM) {
            FPending.push_back({ev.Wd, ev.Cookie, NameToUtf16(ev.Name), Now});
        }
    }
}

void TInotifyConverter::Expire(std::chrono::steady_clock::time_point Cutoff, std::vector<TRoutedChange>& Out)
{
    for (std::size_t i = 0; i < FPending.size();)
        if (FPending[i].Read <= Cutoff) Release(i, Out);
        else ++i;
}

std::chrono::steady_clock::time_point TInotifyConverter::OldestPending() const
{
    auto oldest = FPending.front().Read;
    for (const THeld& h : FPending) oldest = std::min(oldest, h.Read);
    return oldest;
}
