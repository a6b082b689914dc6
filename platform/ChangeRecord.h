#pragma once
// The records a watcher reads: the action codes of FILE_NOTIFY_INFORMATION,
// one change as a port queues it, and the packing of changes into the
// watcher's buffer. Pure: no threads, no kernel.
#include <cstddef>
#include <cstdint>
#include <string>

// Action codes of FILE_NOTIFY_INFORMATION.
enum : std::uint32_t {
    FILE_ACTION_ADDED = 1,
    FILE_ACTION_REMOVED = 2,
    FILE_ACTION_MODIFIED = 3,
    FILE_ACTION_RENAMED_OLD_NAME = 4,
    FILE_ACTION_RENAMED_NEW_NAME = 5,
};

// Actions that only a port opened with TWatchFlags::WaitWritten receives, so
// that its watcher can tell a file still being written from a finished one.
// Every other port gets FILE_ACTION_MOVED_IN and FILE_ACTION_FOUND as
// FILE_ACTION_ADDED, and none of the others. On such a port
// FILE_ACTION_ADDED means created here (IN_CREATE): the file may still be
// open for writing.
enum : std::uint32_t {
    // Moved or renamed in from outside the folder (a lone IN_MOVED_TO): a
    // finished file.
    FILE_ACTION_MOVED_IN = 0x101,
    // A file that was open for writing was closed (IN_CLOSE_WRITE).
    FILE_ACTION_WRITE_CLOSED = 0x102,
    // Not from the kernel: a second look at a file that the watcher asked for
    // through TDelayedPost.
    FILE_ACTION_LOOK_AGAIN = 0x103,
    // Not from the kernel: a file found by reading its folder (one that came
    // back, or a new folder of a tree), which may still be being written.
    FILE_ACTION_FOUND = 0x104,
};

// Set in a record's action when its name did not fit in the whole buffer (a
// path deep in a tree): the record carries no name, and the name is handed
// beside the buffer (TChangePort::Wait's Apart).
constexpr std::uint32_t FILE_ACTION_NAME_APART = 0x80000000u;

// Not from the kernel, and taken by every port: a moment that a watcher asked
// for through TDelayedPost, without a file (the time to write its state).
enum : std::uint32_t {
    FILE_ACTION_REMIND = 0x105,
};

// One change for one watcher.
//
// ckDirAdded, ckDirRemoved and ckWatchGone come only out of the converter: the
// source acts on them (a folder below a watched tree, the path of a missing
// folder) and no port ever sees them. ckTreeState comes from the source: the
// port's tree is now watched in part, or whole again (TChangePort::FTreeError).
struct TChange {
    enum TKind { ckRecord, ckOverflow, ckFolderLost, ckDirAdded, ckDirRemoved, ckWatchGone, ckTreeState };
    TKind Kind = ckRecord;
    std::uint32_t Action = 0; // for ckRecord
    // For ckRecord: the name below the watched folder (for a tree, its path
    // with '/' between the components); for ckDirAdded and ckDirRemoved: the
    // folder's bare name.
    std::u16string Name;
    bool operator==(const TChange&) const = default;
};

// The bytes of a record before its name.
constexpr std::size_t NotifyHeaderBytes = 12;

// Appends FILE_NOTIFY_INFORMATION records to a zeroed buffer: each record on
// a 4-byte boundary, NextEntryOffset of the last one 0.
class TRecordWriter {
public:
    TRecordWriter(unsigned char* Buffer, std::size_t Size) : FBuffer(Buffer), FSize(Size) {}
    // False, writing nothing, when the record does not fit in what is left.
    bool Add(std::uint32_t Action, const std::u16string& Name);
    // Bytes used, up to the end of the last record's name.
    std::size_t Bytes() const { return FEnd; }
    std::size_t Count() const { return FCount; }

private:
    unsigned char* FBuffer;
    std::size_t FSize;
    std::size_t FLast = 0; // offset of the last record
    std::size_t FEnd = 0;
    std::size_t FCount = 0;
};
