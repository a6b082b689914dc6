#pragma once
// The watch engine: TWFS, the watcher of one watch entry, and the record of
// one change event.
#include "DateTime.h"
#include "DirWatch.h"
#include "FileList.h"
#include "Launch.h" // SW_HIDE, SW_SHOWNORMAL: the show values of RunCommand
#include "Picture.h"
#include "Thread.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// One change event, passed by value from a watcher through the group to the
// window.
struct TInfoCallBack {
    std::string Name;             // the entry's display name
    std::string FileName;         // the name of the file, byte for byte as the system has it
    std::string Dir;              // the watched folder, ending in '/'
    std::string RunFile;          // the entry's command-line template, unexpanded
    std::uint8_t HideRunFile = 0; // the byte as read from the settings file; only 1 hides
    std::int32_t Action = 0;      // 1 added, 2 removed, 3 creation time, 4 old / 5 new name of a rename
    TDateTime Time = 0;           // when the record was decoded
};

using TInfoEvent = std::function<void(TInfoCallBack)>;

// Raised by a watcher's worker when its first change request cannot be
// started; the message is the system's text for the error.
class WFSError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Why a watcher is or is not watching, for a front end to show.
struct TWatchStatus {
    bool Watching = false; // the watch is open and the worker has not ended
    // errno of the last OpenWatch that failed: ENOENT, ENOTDIR (the path names
    // a file), EACCES, ENOSPC (the limit of inotify watches), EMFILE (of
    // inotify instances or open files). 0 once an open succeeded, or before
    // any was tried.
    int OpenError = 0;
    // The text of the error that ended the worker (the watcher is inert until
    // its entry is replaced); empty while the worker can run.
    std::string Fatal;
    // For an entry over a whole tree that is watching: 0 while every folder
    // of the tree is watched, else the errno (ENOSPC: the limit of inotify
    // watches) of one that could not be; that part of the tree is not.
    int TreeError = 0;
    // While watching: the folder is also read every PollPeriod seconds (0:
    // not), for the reason PollReason ("nfs file system", "Poll=5").
    int PollPeriod = 0;
    std::string PollReason{};
    // A read of a polled folder has not come back in time: a share that does
    // not answer. The poll goes on once it does.
    bool Unreachable = false;
};

// Whether Name is the name of a download in progress: a file name ending in
// one of the suffixes browsers and download managers give a download until
// it is done (".part", ".crdownload", ".partial", ".download",
// ".opdownload"), with something before it. Base, when given, gets the name
// without the suffix, under which the finished download usually ends.
bool IsDownloadName(const std::string& Name, std::string* Base = nullptr);

// What can go wrong with the state file of an entry that catches up.
enum TPictureProblem {
    ppSetAside,   // damaged or another entry's: renamed to the path told, a new picture begins
    ppUnreadable, // could not be read: a new picture begins, the file is left alone
    ppUnwritable, // could not be written: what came meanwhile may be told again
    ppNoFolder,   // there is no folder for it: the entry does not catch up
};
using TPictureEvent = std::function<void(TPictureProblem Problem, const std::string& Path, int Error)>;

// FILE_NOTIFY_INFORMATION: the layout of the records in TWFS::FBuffer.
// Little-endian, each record on a 4-byte boundary; the name is UTF-16 without
// a terminating zero.
namespace NotifyRecord {
constexpr std::size_t NextEntryOffset = 0;
constexpr std::size_t Action = 4;
constexpr std::size_t FileNameLength = 8;
constexpr std::size_t FileName = 12;
} // namespace NotifyRecord

// The watcher of one watch entry. The group owns it, writes FConcurrency,
// reads the entry fields and FFiles, and calls OpenWatch, Resume, Suspend.
// Everything but the worker's Execute runs in the main thread; the worker
// hands each filled FBuffer to ProcessChanges through Synchronize and waits.
class TWFS : public TThread {
public:
    static constexpr std::size_t BufferSize = 4097;
    // Starts one expanded command (its arguments, never empty); true when the
    // program started or waits for its turn.
    using TLauncher = std::function<bool(const std::vector<std::string>& Args, int ShowCmd)>;

    // Opens nothing and starts nothing: the worker stays paused until the
    // first Resume. Dir is kept with a trailing '/'.
    TWFS(const std::string& Name, const std::string& Ext, const std::string& Dir, const std::string& RunFile,
         std::uint8_t HideRunFile, std::uint32_t Filter, bool WatchSubtree, TInfoEvent OnInfo);
    // Stops the worker (running its queued Synchronize calls meanwhile) and
    // closes the watch.
    ~TWFS() override;

    // Opens the folder for change notification; true when the watch is active
    // afterwards (also when it already was). False, with the reason kept for
    // Status, when the path is missing, names a file, or cannot be watched.
    // Main thread, worker paused.
    bool OpenWatch();
    // Wakes the worker and closes the watch; nothing when not active.
    void CloseWatch();

    // Decodes the records in FBuffer: raises FOnInfo for names that pass the
    // mask, keeps FFiles and FOldName, and starts the command for new names
    // that pass it. Main thread only. Reads only records whose header lies
    // inside the buffer and never past its end.
    //
    // With FWaitWritten, a file created in the folder is reported (event,
    // known files, command) only once it is complete: CompleteSettle after it
    // was closed after writing, not empty, if it is still there under that
    // name then (a temporary file renamed or removed at once is never
    // reported; its new name is); when it is renamed or moved in; or, for a
    // file closed empty, a second later if it is still empty and no download
    // of it (the name with a suffix of IsDownloadName) is beside it; a file
    // with such a download is reported when the download is renamed onto it.
    // A download's own name is never complete: it is reported once renamed
    // to another name. A file removed before it is complete is never
    // reported. A file found by reading its folder (one that came back, a new
    // folder of a tree) is reported a moment later unless it is being written
    // meanwhile. It looks at the files themselves (their size, inode and time
    // of last change, the download beside them).
    void ProcessChanges();
    // Reports every known file whose name begins with Prefix as removed, in
    // list order, and forgets it: FOnInfo with action 2 for each name that
    // passes the mask, as a deletion would. An empty Prefix takes every known
    // file; otherwise it ends in '/' and names a subfolder. For a folder that
    // went away with its files in it: its watch reports nothing about them.
    // Main thread only.
    void RemoveKnownUnder(const std::string& Prefix);
    // FileName against the entry's mask FExt: false also for a name that
    // FExclude leaves out.
    bool MatchMask(const std::string& FileName) const;
    // The file's own name (a tree's path less its folders) fits FExclude.
    bool Excluded(const std::string& FileName) const;
    // Expands Template for FileName and starts it through FLauncher; true when
    // the program started (or waits for its turn). False for a template
    // without arguments, which starts nothing.
    bool RunCommand(const std::string& Template, const std::string& FileName, int ShowCmd);
    // Why the watcher is or is not watching. Main thread.
    TWatchStatus Status() const;
    // For a tree watched in part: tries the folders that could not be
    // watched again, reporting the files of each as a new folder's. Main
    // thread; nothing while the whole tree is watched.
    void RetryTree();

    // For an entry that catches up (FCatchUp), once its watch is set up:
    // reads the folder (the tree with FWatchSubtree) and reports each
    // matching file that is not in the picture as added and each file of the
    // picture that is gone as removed, as events would; then the picture is
    // the folder. Without a picture yet it only records the folder. Every
    // successful OpenWatch queues one; call it again where changes may have
    // been missed while the watch stayed open (a pause that dropped them).
    // Main thread; nothing for an entry that does not catch up or is not
    // watching.
    void CatchUp();
    // The entry is deleted, or changed in what it watches: its state file is
    // removed when the watcher ends instead of written. Main thread.
    void DiscardPicture() { FPictureDiscarded = true; }
    // While held, what the entry tells changes its picture no more: for a
    // pause that drops what is told, so that CatchUp at its end compares the
    // folder with the picture from before it. Main thread.
    void HoldPicture(bool Value) { FPictureHeld = Value; }

    // The number of other entries on the same folder, as the design keeps
    // it; nothing reads it on Linux, where watches of one folder share a
    // kernel watch.
    std::int32_t FConcurrency = 0;
    TFileList FFiles;
    std::string FOldName;
    std::string FName;
    std::string FDir;
    std::string FExt;
    // The design's FILE_NOTIFY_CHANGE_* filter; kept but not used on Linux,
    // where the change source always asks for the events the decoder reads.
    std::uint32_t FFilter;
    bool FWatchSubtree;
    // The entry reports an added file once it is complete rather than when it
    // appears. Set before OpenWatch.
    bool FWaitWritten = false;
    // Name patterns ('*', '?', separated by ';') of files the entry leaves
    // out whatever their extension: an office program's lock file, a
    // temporary copy. Empty: none. Set before OpenWatch.
    std::string FExclude;
    // The entry's Poll key (see TWatchFlags::Poll). Set before OpenWatch.
    int FPoll = -1;
    // The last open was polled for its file system (TWatchFlags::WasRemote).
    bool FWasRemote = false;
    TInfoEvent FOnInfo;
    // The entry reports what came and went while it was not watching (see
    // CatchUp), keeping its picture in FPicturePath, written for
    // FPictureIdentity (PictureIdentity); an empty path: nowhere to keep it.
    // Set before OpenWatch.
    bool FCatchUp = false;
    std::string FPicturePath;
    std::string FPictureIdentity;
    // Main thread: a problem with the state file, for a front end to tell.
    TPictureEvent FOnPictureProblem;
    // Main thread: a delivery without records, that is changes were lost (the
    // kernel's queue or the port's bound overflowed). Called whatever the mask,
    // before the pseudo-record it reads as reaches FOnInfo (if the mask passes
    // an empty name), so a front end can say so even under ".txt".
    std::function<void()> FOnOverflow;
    // Main thread: the tree of the watch (FWatchSubtree) is now watched only
    // in part, or whole again; Status().TreeError says which.
    std::function<void()> FOnTreeState;
    // The buffer the worker's deliveries are packed into and ProcessChanges
    // reads: BufferSize bytes, zeroed when made. Made on first use and let go
    // whenever the watcher has nothing more to deliver, so that the many
    // entries that see no change hold none. The worker's, and the main
    // thread's while the worker waits for ProcessChanges.
    unsigned char* Buffer();
    bool HoldsBuffer() const { return FBuffer != nullptr; }
    // The name of a record in the buffer whose action has
    // FILE_ACTION_NAME_APART: a path deep in a tree, too long for the buffer.
    // Written by the worker with the buffer, read by ProcessChanges.
    std::u16string FApartName;
    std::uint32_t FBytesReturned = 0;
    std::uint8_t FHideRunFile; // only exactly 1 hides the command's window
    std::string FRunFile;
    std::atomic<bool> FActive{false};
    // The real launch (WinExec) unless a test puts an observer here.
    TLauncher FLauncher;
    // How long a file closed empty waits before it is reported as an empty
    // file (for FWaitWritten).
    static constexpr std::chrono::milliseconds SettleTime{1000};
    // How long a file closed after writing waits before it is reported (for
    // FWaitWritten): programs that write a temporary file and then rename or
    // delete it do so within milliseconds of its close (1-10 ms measured for
    // browsers, editors and office programs), and a quarter of a second is
    // well past that while a person still sees the report come at once.
    static constexpr std::chrono::milliseconds CompleteSettle{250};
    // Asks for a FILE_ACTION_LOOK_AGAIN record of FileName on the port once
    // After has passed; main thread. A test may put an observer here.
    std::function<void(const std::string& FileName, std::chrono::milliseconds After)> FRemind;
    // Where the watch is opened: the process's inotify source, or a fake a
    // test puts here before OpenWatch.
    TChangeSource* FSource = &InotifySource();
    // The folder watch and the watcher's queue in one ("handle" and "port"):
    // set by OpenWatch, closed by CloseWatch, and kept until the next
    // OpenWatch or the end of the worker, so a worker never waits on a freed
    // port.
    std::shared_ptr<TChangePort> FPort;

protected:
    void Execute() override;
    void BeforeBlock() override;

private:
    // A file created in a FWaitWritten entry's folder and not reported yet.
    enum TUnfinishedState {
        usWriting,     // created, not closed yet (or written again)
        usEmptyClosed, // closed empty, waiting a moment for its download to appear
        usPlaceholder, // empty, with its download beside it
        usFound,       // found by reading its folder, looked at again in a moment
        usSettling,    // closed after writing, reported CompleteSettle later if still there
        usDownload,    // a download in progress, by its name: complete only once renamed
    };
    struct TUnfinished {
        TUnfinishedState State = usWriting;
        ino_t Ino = 0;      // the file as it was created; 0 when it could not be looked at
        timespec Changed{}; // usFound: its time of last change when last looked at
        int Looks = 0;      // second looks asked for and not come yet
    };
    TInfoCallBack Info(const std::string& FileName, std::int32_t Action) const;
    // One record as the design decodes it, with a replaced file reported first.
    void ProcessRecord(std::int32_t Action, const std::string& Name);
    // The known file at Listed is replaced: reported removed, off the list.
    void ReportReplaced(TFileList::const_iterator Listed, const TInfoCallBack& Info);
    // A FWaitWritten entry's part of a record: true when it has dealt with it,
    // false when the record goes on to ProcessRecord with Action (a moved-in
    // file becomes an added one).
    bool WaitWrittenStep(std::int32_t& Action, const std::string& Name);
    // Its part for a close (FILE_ACTION_WRITE_CLOSED) or a second look.
    bool CloseOrLook(std::int32_t Action, const std::string& Name);
    // The close of a file made with O_TMPFILE and linked in comes under the
    // kernel's name for the unnamed file, "#INODE", in the folder it was
    // linked into: the file not yet complete there with that inode, or end().
    std::unordered_map<std::string, TUnfinished>::iterator UnfinishedByInode(const std::string& ClosedName);
    // Asks for a second look at the file of It after After, counted.
    void Remind(std::unordered_map<std::string, TUnfinished>::iterator It, std::chrono::milliseconds After);
    // Changes were lost: every file not yet complete gets a second look.
    void LookAgainAtUnfinished();
    // The download beside a placeholder went away without replacing it.
    void GaveUp(std::unordered_map<std::string, TUnfinished>::iterator It);
    // A file that has just become complete: event, known files, command.
    void ReportComplete(const std::string& Name);
    // FOnInfo of a name that passes the mask, with the picture kept.
    void Tell(const TInfoCallBack& Info);
    // Catching up: an event for a file the picture already tells of (a file
    // both read and seen by the watch).
    bool AlreadyTold(std::int32_t Action, const std::string& Name) const;
    // Catching up: the matching files there now, by name, in name order.
    std::vector<std::pair<std::string, TPictured>> ReadPresent() const;
    // Catching up: a file not in the picture, reported as new.
    void ReportFound(const std::string& Name);
    // Catching up: the picture files under Prefix (a tree's folder that
    // went) that no known file stood for, reported removed.
    void ForgetPicturedUnder(const std::string& Prefix);
    // Reads the state file; false when there is no picture to compare with.
    bool LoadPicture();
    // Asks for a save within a second, unless one is asked for already.
    void ScheduleSave();
    // Writes the picture; All: looks at every file again first, not only
    // those told of since the last save.
    void SavePicture(bool All);
    void PictureProblem(TPictureProblem Problem, const std::string& Path, int Error);
    // At the watcher's end: the picture written, or removed.
    void FinishPicture();
    TPicture FPicture;
    bool FPictureActive = false; // loaded or recorded: events keep it
    bool FPictureDiscarded = false;
    bool FPictureHeld = false;
    bool FSavePending = false; // a FILE_ACTION_REMIND is on its way
    bool FPictureDirty = false;
    bool FNoFolderTold = false;
    int FLastSaveError = 0; // told once until a save succeeds
    // Told of since the last save: looked at again at the next, until they
    // stand still (a file told of when created is written after).
    std::unordered_set<std::string> FUnsettled;
    void Watch();
    // Gives up the reading role of the port the worker last waited on.
    void StopReading();
    // That port; the worker's own, since the main thread replaces FPort
    // while the worker parks.
    TChangePort* FReading = nullptr;
    // With FWatchLock held: waits for the missing folder to come back.
    void StartAwait();
    // Main thread: the wait numbered Gen saw the folder come back; opens and
    // starts the watch at once, as the group's retry tick would.
    void FolderBack(std::uint64_t Gen);
    // Under FWatchLock: the wait for the missing folder, and its number.
    std::shared_ptr<TFolderAwait> FAwait;
    std::uint64_t FAwaitGen = 0;
    // Under FWatchLock: the folder was missing or went away since the last
    // open, so what it holds at the next one is new and is reported.
    bool FWaited = false;
    // Main thread: false once the watcher is being destroyed; what the
    // change source's reader queues for it checks this first.
    std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
    // FWaitWritten: the files not yet complete, by name. Main thread only.
    std::unordered_map<std::string, TUnfinished> FUnfinished;
    // CloseWatch runs in the worker (folder lost) and in the main thread
    // (destruction), possibly at once: the close is claimed under this lock.
    std::mutex FWatchLock;
    int FOpenError = 0; // main thread only
    std::unique_ptr<unsigned char[]> FBuffer;
};
