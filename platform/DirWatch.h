#pragma once
// The directory-change source: folders watched for created, deleted and
// renamed files, each change delivered to the watcher's own port as
// FILE_NOTIFY_INFORMATION records. The engine includes this header only.
//
// The pieces, from the kernel to the watcher:
// - SplitInotifyBytes and TInotifyConverter (pure, InotifyDecode.h): inotify
//   events become changes per kernel watch, renames paired by cookie, folder
//   events dropped.
// - TChangeSource (ChangeSource.h): opens and closes watches; the inotify one
//   is process-wide (InotifySource, InotifySource.h), and tests hand a watcher
//   a fake instead. Its parts: the kernel-watch table (KernelWatches.cpp), the
//   reads of a tree's folders (TreeWalk.cpp), the waits for missing folders
//   (FolderAwait.cpp), the routing of changes to ports (ChangeRouting.cpp) and
//   the reading itself (InotifyReader.cpp).
// - TChangePort (ChangePort.h): one watcher's queue with its wake mark, on
//   which its worker blocks; Wait packs the queued changes into the watcher's
//   buffer (TRecordWriter, ChangeRecord.h).
// A port holds no file descriptor: thousands of watchers fit in the default
// limit of open files.
//
// Who reads the inotify instance: one waiting worker at a time (the reading
// role), which routes what it reads to every port and so hands the others
// what is theirs; a change for its own folder then goes from the kernel to
// that worker directly. While no worker holds the role (every worker busy,
// paused or parked), the source's own reader thread reads, so the kernel's
// queue is drained whatever the watchers do.
#include "ChangePort.h"
#include "ChangeRecord.h"
#include "ChangeSource.h"
#include "InotifyDecode.h"
#include "InotifySource.h"
