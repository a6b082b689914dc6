#pragma once
// TWFSGroup: every watcher of the program, one per watch entry, in the order of
// the settings file's entry sections and of the window's list of file types.
// It refuses duplicate entries, replaces and deletes entries with events before
// and after, forwards every watcher's change event to one handler, retries the
// watchers whose folder was not available every 10 seconds, and loads and saves
// the entries. Main thread only: the watchers call DoInfo from their change
// processing, which runs in the main thread too.
#include "ProcessRoom.h"
#include "Ticker.h"
#include "wfsU.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

using TIndexEvent = std::function<void(std::int32_t Index)>;

// Starts the expanded command (its arguments, never empty) of a file of
// Watcher's; true when the program started or waits for its turn. Main
// thread, from the watcher's change processing.
using TEntryLauncher = std::function<bool(const TWFS& Watcher, const std::vector<std::string>& Args, int ShowCmd)>;

// The launcher the watchers have unless told otherwise: WinExecArgv, with
// no one told of a failure.
bool LaunchCommand(const TWFS& Watcher, const std::vector<std::string>& Args, int ShowCmd);

class TWFSGroup {
public:
    // Ticker gives the retry tick; Source is where every watcher opens its
    // watch; both must outlive the group. Launcher starts every watcher's
    // commands; empty, no command is started.
    explicit TWFSGroup(TTickSource& Ticker, TChangeSource& Source = InotifySource(),
                       TEntryLauncher Launcher = LaunchCommand);
    TWFSGroup(const TWFSGroup&) = delete;
    TWFSGroup& operator=(const TWFSGroup&) = delete;
    // Stops the tick and frees every watcher, last first; raises no event.
    virtual ~TWFSGroup();

    // False, with nothing created and no event, when an entry with the same
    // name, mask and folder exists. Otherwise true, also when the folder cannot
    // be opened yet: the watcher then waits for the retry tick. Subtree,
    // WaitWritten, Poll and CatchUp are the entry's own flags (see
    // TWatchFlags and TWFS::FCatchUp), Exclude its name patterns of files
    // left out (TWFS::FExclude); none of them is part of what makes two
    // entries the same.
    bool AddWatch(const std::string& Name, const std::string& Ext, const std::string& Dir, const std::string& RunFile,
                  std::uint8_t HideRunFile, bool Subtree, bool WaitWritten = false, const std::string& Exclude = {},
                  int Poll = -1, bool CatchUp = false);
    // Replaces the entry at Index. Nothing changes and no event is raised for
    // an index outside the list, or when the new entry equals another one
    // (FindWatch gives an index other than Index). The known names pass to the
    // new watcher only when its mask and folder are the old ones: under another
    // folder they would name files that are not there; nor when the subtree
    // flag changes, since it changes what a name means; and a name the new
    // Exclude leaves out stays behind. The old watcher raises no FOnInfo once
    // FOnBeforeChange has run. A change of the name, mask, folder or subtree
    // flag (or CatchUp turned off) removes the old entry's picture: the new
    // one starts as at a first start.
    void ChangeWatch(std::int32_t Index, const std::string& Name, const std::string& Ext, const std::string& Dir,
                     const std::string& RunFile, std::uint8_t HideRunFile, bool Subtree, bool WaitWritten = false,
                     const std::string& Exclude = {}, int Poll = -1, bool CatchUp = false);
    // Takes the entry out of the list, then frees it (and its picture); it
    // raises no FOnInfo once FOnDelete has run.
    void DeleteWatch(std::int32_t Index);
    // Frees every watcher, last first; raises no event, FOnInfo included.
    void Clear();

    std::int32_t Count() const { return std::int32_t(FList.size()); }
    // The watcher at Index; std::out_of_range outside 0 .. Count() - 1.
    TWFS* Items(std::int32_t Index) const;
    // Why the entry at Index is or is not watching (see TWatchStatus): the
    // errno of its last failed open, or the error that ended its worker. For
    // the front ends; std::out_of_range like Items.
    TWatchStatus Status(std::int32_t Index) const { return Items(Index)->Status(); }
    // The first entry with exactly this name, mask and folder, or -1. The folder
    // is compared with its trailing '/' added, as the watchers keep it.
    std::int32_t FindWatch(const std::string& Name, const std::string& Ext, const std::string& Dir) const;
    // The number of watchers on exactly this folder (trailing '/' added).
    std::int32_t CountByDir(const std::string& Dir) const;

    // False pauses every watcher once, true resumes every watcher once; pauses
    // are counted, so false then true leaves each as it was.
    void SetWatching(bool Value);
    // Seconds > 0: retry every Seconds from now on; otherwise stop retrying.
    void SetRetryInterval(std::int32_t Seconds);

    // Clears the group and adds the entries of the settings file FileName.
    // False when the file exists but could not be read, wholly or in part: the
    // group then holds only what was read, and a caller must not save it over
    // the file as if it were all. A missing file reads as empty and is true.
    // False too when FStopLoad ended the load.
    bool LoadFromIni(const std::string& FileName);
    // Writes the entries to FileName, all watchers paused meanwhile; the file is
    // replaced once. True when it was replaced with the new "Count" and every
    // value in it; false with errno set otherwise: EINVAL when a value was
    // refused (a line break, or bytes that are not UTF-8; the file then holds
    // everything else), or why the file could not be written.
    bool SaveToIni(const std::string& FileName);

    // Where the pictures of the entries that catch up are kept (see
    // StateFolderFor), and the settings file they come from, which is part
    // of each picture's identity. For the watchers made from now on; an
    // empty Folder: nowhere, they do not catch up.
    void SetPictureFolder(const std::string& Folder, const std::string& SettingsFile);
    // Every watcher that catches up and is watching reads its folder again
    // (TWFS::CatchUp): for a resume after changes were not looked at.
    void CatchUpAll();
    // Holds (true) or frees the pictures of every watcher, those made later
    // too (TWFS::HoldPicture): a pause that drops what the watchers tell
    // holds them, and its end frees them and calls CatchUpAll.
    void HoldPictures(bool Value);

    // Every watcher's change event; forwards its own copy to FOnInfo.
    void DoInfo(TInfoCallBack Info);
    // One retry tick: opens and starts each inactive watcher whose folder can be
    // opened now, and tries again the folders of a tree watched in part. An
    // error ends the pass; the next tick starts again at 0.
    void RetryOpen();

    TInfoEvent FOnInfo;
    TIndexEvent FOnAdd;
    TIndexEvent FOnDelete;
    TIndexEvent FOnBeforeChange;
    TIndexEvent FOnAfterChange;
    // Raised once in the group's life, as an entry is added (before its
    // thread starts), when the limits of processes leave Room threads or
    // fewer beside the Entries there are: every entry's worker is a thread,
    // and the commands the entries start need processes too. Past that,
    // entries may find no thread and stop, and commands wait for one.
    std::function<void(std::int32_t Entries, long Room)> FOnProcessLimit;
    static constexpr long ProcessReserve = 1024;
    // The retry period last set by SetRetryInterval, kept as the design has
    // it; nothing reads it: the ticker runs at the period it was started with.
    std::int32_t FRetryInterval = 10;
    // Asked before each entry section that LoadFromIni reads; true ends the
    // load there (a stop signal during the load of a huge file). Unset:
    // every load runs to its end.
    std::function<bool()> FStopLoad;

protected:
    // Opens a watcher's folder; a seam so that tests can make an open fail.
    virtual bool OpenWatcher(TWFS& Watcher) { return Watcher.OpenWatch(); }
    // The limits of processes now; a seam for tests.
    virtual std::vector<TProcessLimit> ProcessLimitsNow() const { return ProcessLimits(); }

private:
    std::unique_ptr<TWFS> NewWatcher(const std::string& Name, const std::string& Ext, const std::string& Dir,
                                     const std::string& RunFile, std::uint8_t HideRunFile, bool Subtree,
                                     bool WaitWritten, const std::string& Exclude, int Poll, bool CatchUp);
    void Tick();
    // FOnProcessLimit's check, made again only when the room seen last may
    // have been used up: reading the limits for each of ten thousand
    // entries would slow a load down.
    void CheckProcessRoom();
    // Frees a watcher already out of the list, without letting it raise FOnInfo.
    static void Free(std::unique_ptr<TWFS> Watcher);

    // Every change of FList goes through these two, which keep the counts below.
    // Index: the watcher's place in FList.
    void Joined(const TWFS& Watcher, std::int32_t Index);
    void Left(const TWFS& Watcher);
    // The places of the watchers from Index on, after a removal before them.
    void Renumber(std::int32_t Index);

    TTickSource& FTicker;
    TChangeSource& FSource;
    const TEntryLauncher FLauncher;
    std::vector<std::unique_ptr<TWFS>> FList;
    std::string FPictureFolder;
    std::string FSettingsFile;
    bool FPicturesHeld = false;
    // The watchers by (name, mask, folder), and their number by folder, so
    // that adding or checking ten thousand entries does not compare every
    // pair of them. The set holds the watchers themselves, hashed and compared by their own
    // fields (which never change), not a copy of every name and path.
    // The entry index keeps each watcher's place in FList, so that FindWatch
    // answers without a walk of the list.
    struct TListed {
        const TWFS* Watcher;
        mutable std::int32_t Index; // not part of the key
    };
    struct TEntryOf {
        std::string_view Name, Ext, Dir;
    };
    struct TEntryHash {
        using is_transparent = void;
        std::size_t operator()(const TEntryOf& E) const;
        std::size_t operator()(const TWFS* W) const { return (*this)(TEntryOf{W->FName, W->FExt, W->FDir}); }
        std::size_t operator()(const TListed& L) const { return (*this)(L.Watcher); }
    };
    struct TEntryEq {
        using is_transparent = void;
        static TEntryOf Of(const TWFS* W) { return {W->FName, W->FExt, W->FDir}; }
        static TEntryOf Of(const TListed& L) { return Of(L.Watcher); }
        static TEntryOf Of(const TEntryOf& E) { return E; }
        template <class A, class B> bool operator()(const A& X, const B& Y) const
        {
            const TEntryOf x = Of(X), y = Of(Y);
            return x.Name == y.Name && x.Ext == y.Ext && x.Dir == y.Dir;
        }
    };
    struct TDirHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view Dir) const { return std::hash<std::string_view>()(Dir); }
    };
    std::unordered_multiset<TListed, TEntryHash, TEntryEq> FEntries;
    // The number of watchers on each folder: a count, not the watchers, since
    // a set holding a hundred thousand equal keys walks them all to count or
    // to take one out.
    std::unordered_map<std::string, std::int32_t, TDirHash, std::equal_to<>> FByDir;
    std::int32_t FNextRoomCheck = 0; // the entry count at which CheckProcessRoom looks again
    bool FProcessWarned = false;
};

// Dir with a trailing '/' (an empty text becomes "/"), as watchers keep folders.
std::string IncludeTrailingDelimiter(const std::string& Dir);
