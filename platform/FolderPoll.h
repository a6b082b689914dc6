#pragma once
// The polling of a folder whose file system does not tell the kernel about
// changes made elsewhere (a share, a FUSE daemon; see RemoteFs.h), beside its
// inotify watch: a thread of its own reads the folder every period, compares
// what it finds with its last picture and posts what changed into the port
// that inotify's changes reach, so the watcher decodes both alike. A change
// inotify has reported (one made through the mount) is not posted again:
// routing tells the poll every name it delivered (Touch), and the poll keeps
// out of what it posts, and out of its picture, whatever inotify said about
// a name since the poll last read that name's folder.
//
// A look that hangs (a share that stopped answering) holds up only this
// thread: the port says it is overdue (TChangePort::LookOverdue), and the
// poll goes on once the look returns. Closing never waits for the thread.
#include "ChangePort.h"
#include "ChangeSource.h"
#include "PollPicture.h"
#include "ThreadSafety.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <vector>

class TInotifySource;

class TFolderPoll : public std::enable_shared_from_this<TFolderPoll> {
public:
    // The period of a folder polled because of its file system.
    static constexpr int DefaultPeriod = 2;
    // At most this many folders of a tree are read in one period; the others
    // wait for the next, in turn.
    static constexpr std::size_t FoldersPerPeriod = 1000;

    // What the poll of an entry with Flags on Dir should be: the period in
    // seconds (0: none) and why (Reason: "Poll=N", or the file system's
    // family); Remote when it is for the file system. Flags.Poll -1 is
    // automatic, 0 never, else the period. Looks at the file system only
    // when automatic; main thread, at open.
    static int PeriodFor(const std::string& Dir, const TWatchFlags& Flags, std::string& Reason, bool& Remote);

    // Starts polling Top (ending in '/') for Port every Period seconds: the
    // thread first takes a picture without reporting anything. False when no
    // thread could be started. Port keeps the poll (FPoll); set under the
    // source's FConvLock.
    static std::shared_ptr<TFolderPoll> Start(TInotifySource& Source, const std::shared_ptr<TChangePort>& Port,
                                              const std::string& Top, const TWatchFlags& Flags, int Period);
    // Any thread: the thread ends at its next wake, or once a hung look
    // returns. Never waits.
    void Stop() EXCLUDES(FLock);
    // Under the source's FConvLock: inotify delivered Name (a path below the
    // top folder; a folder's with a trailing '/'), which is now there
    // (Present) or not.
    void Touch(const std::u16string& Name, bool Present) EXCLUDES(FLock);
    // How long a look may take before the folder is said not to answer;
    // for tests, which cannot wait for the usual one. Any thread.
    static void SetLookTimeout(std::chrono::milliseconds Timeout);
    static std::chrono::milliseconds LookTimeout();

    TFolderPoll(TInotifySource& Source, const std::shared_ptr<TChangePort>& Port, const std::string& Top,
                const TWatchFlags& Flags, int Period);

private:
    struct TFolder {
        TPollPicture Picture;
        bool Read = false;          // Picture holds a read; else the next read reports nothing
        bool Quiet = false;         // its first read is the poll's first picture: nothing is new
        struct timespec Changed {}; // the folder's own time of last change at that read
        nlink_t Links = 0;
        off_t Size = 0;
        struct timespec ReadAt {}; // the wall clock just before that read
        std::size_t Settling = 0;  // files in Picture that wait to stand still
    };
    // The device of the top folder at the first look, 0 before: a share
    // mounted over it or unmounted from under it is another folder.
    dev_t FDev = 0;
    static void* ThreadMain(void* Self);
    void Run() EXCLUDES(FLock);
    // One period's look at the folders, from where the last one stopped.
    // False when the top folder is gone (posted as lost).
    bool Look() EXCLUDES(FLock);
    // A look at the folder Below. False when the top folder is gone.
    bool LookAt(const std::string& Below, TFolder& Folder) EXCLUDES(FLock);
    // Whether Folder needs no read: its time of last change and its counts
    // are as at the last read, and that read came after a change within the
    // time stamp's granularity could have been missed.
    bool Unchanged(const TFolder& Folder, const struct stat& St) EXCLUDES(FLock);
    // Reads the folder at Path into Now; an errno value, else 0.
    int ReadFolder(const std::string& Path, TPollPicture& Now) const;
    // Under the source's FConvLock: posts Changes of the folder Below, less
    // what inotify said about the same names, then makes Now follow inotify
    // for those names and forgets them.
    void Post(const std::string& Below, const std::vector<TPollChange>& Changes, TPollPicture& Now) EXCLUDES(FLock);
    bool TouchedLocked(const std::string& Path) const REQUIRES(FLock);
    // The folders of a tree removed with Below (ending in '/').
    void DropFolders(const std::string& Below);
    // After a whole pass: forgets what inotify said below folders the poll
    // does not read (gone, or come and gone between two looks).
    void ForgetStrayTouches() EXCLUDES(FLock);

    TInotifySource& FSource;
    std::weak_ptr<TChangePort> FPort;
    const std::string FTop;
    const TWatchFlags FFlags;
    const std::chrono::seconds FPeriod;
    // The poll thread's own: by the path below the top ("" first).
    std::map<std::string, TFolder> FFolders;
    std::string FResume; // where the next look begins, for a tree past the cap

    TMutex FLock;
    std::condition_variable FCv;
    bool FStopping GUARDED_BY(FLock) = false;
    // What inotify delivered since the poll last read each name's folder:
    // the name (as bytes) and whether it is there now.
    std::map<std::string, bool> FTouched GUARDED_BY(FLock);
};
