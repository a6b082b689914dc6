#pragma once
// Which file systems keep changes made elsewhere from the kernel's inotify:
// a share's server, or a FUSE daemon, changes files without the local kernel
// knowing, so a folder there is read again and again instead. One table, by
// the f_type that statfs reports.
#include <string>

// The family a statfs f_type belongs to ("nfs", "smb", "fuse", ...) when its
// remote changes go unreported, else nullptr: a local file system.
const char* RemoteFsFamily(long Type);

// The family of the file system Dir lies on, as above; nullptr also when
// statfs fails (a missing folder: its open tells why).
const char* RemoteFsFamilyOf(const std::string& Dir);
