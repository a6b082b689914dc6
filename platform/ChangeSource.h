#pragma once
// What the engine asks of the change source: which folders to watch, and how.
#include "ChangePort.h"

#include <functional>
#include <memory>
#include <string>

// What one entry asks of the watch on its folder, beyond created, deleted and
// renamed files.
struct TWatchFlags {
    // Every folder below the folder too; names then are paths below it, with
    // '/' between their components.
    bool Subtree = false;
    // The closing of a file written to, so that a file can be reported once
    // it is complete.
    bool WaitWritten = false;
    // Whether the folder is also read every so often, for changes its file
    // system does not report (a share): -1 when it is on such a one, 0
    // never, else every Poll seconds whatever it is on.
    int Poll = -1;
    // Automatic only: the last open of the folder was polled for its file
    // system. It is polled again if it is a local folder now: the mount
    // point of a share that went away, whose return only a look sees.
    bool WasRemote = false;
    bool operator==(const TWatchFlags&) const = default;
};

// A wait for a missing folder (TChangeSource::Await); the source's own.
struct TFolderAwait;

// Opens and closes watches. The engine sees only this, so tests can hand a
// watcher a fake.
class TChangeSource {
public:
    virtual ~TChangeSource() = default;
    // Main thread. Starts watching the folder Dir for created, deleted and
    // renamed files, and for what Flags ask. Returns the port the changes
    // arrive on, or nullptr with Error set to the errno value when the path
    // cannot be watched (missing, no permission). A path naming a file opens, but its port's Request()
    // fails with ENOTDIR.
    virtual std::shared_ptr<TChangePort> Open(const std::string& Dir, const TWatchFlags& Flags, int& Error) = 0;
    // Any thread, once per successful Open: stops routing to Port and
    // releases its share of the kernel watch. Does not wake a waiting worker.
    virtual void Close(const std::shared_ptr<TChangePort>& Port) = 0;
    // Any thread. Why the source may be missing changes: 0, or the errno of
    // its reader's last failure (see TInotifySource). A fake never fails.
    virtual int ReaderError() const { return 0; }

    // As Open, and every file the folder already holds (the whole tree's,
    // with Subtree) is posted as added, once: a file whose creation also
    // arrives as an event is reported once. For a folder that came back.
    virtual std::shared_ptr<TChangePort> OpenPresent(const std::string& Dir, const TWatchFlags& Flags, int& Error)
    {
        return Open(Dir, Flags, Error);
    }
    // Main thread. Waits for the missing folder Dir to exist, through a
    // kernel watch on its nearest existing ancestor (not a poll; a file in
    // the way is waited past the same way, from its parent): OnBack is
    // called once, from the source's reader thread, or from Await itself when
    // the folder is already there. nullptr when the source cannot wait (a
    // fake, or no ancestor can be watched): the caller's retry is all there
    // is then.
    virtual std::shared_ptr<TFolderAwait> Await(const std::string& Dir, std::function<void()> OnBack)
    {
        (void)Dir;
        (void)OnBack;
        return nullptr;
    }
    // Main thread. For a port opened over a tree (Subtree) whose FTreeError
    // is set: tries again the folders that could not be watched, reading each
    // once it is watched and posting its files as added, as for a folder made
    // in the tree. Nothing for a fake.
    virtual void RetryTree(const std::shared_ptr<TChangePort>& Port) { (void)Port; }
    // Any thread. Gives up a wait and its watch. An OnBack already under way
    // may still run once after this returns.
    virtual void CancelAwait(const std::shared_ptr<TFolderAwait>& Await) { (void)Await; }
};
