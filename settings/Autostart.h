#pragma once
// The entry that starts the program when the user logs on: an XDG autostart
// entry, <config home>/autostart/<executable file name>.desktop, whose Exec=
// is the executable's full path. Main thread only.
#include <string>

// The autostart folder: XdgConfigHome + "/autostart" when XdgConfigHome is an
// absolute path, the user's home + "/.config/autostart" otherwise. A null
// XdgConfigHome or Home counts as unset.
std::string AutostartFolderFor(const char* XdgConfigHome, const char* Home);
// AutostartFolderFor the process's environment.
std::string DefaultAutostartFolder();

// Path as one argument of an Exec= value: always in double quotes, with the
// escapes of the quoting and of the string value, and '%' written "%%", so
// that a path with a blank, a quote, a backslash or a '%' still starts.
std::string DesktopExecArgument(const std::string& Path);
// The whole entry, lines ended by LF, that starts ExePath.
std::string AutostartEntryText(const std::string& ExePath);
// Folder + "/" + the file name of ExePath + ".desktop"; "" when ExePath has no
// file name.
std::string AutostartEntryPath(const std::string& Folder, const std::string& ExePath);

// Enable: creates Folder when needed (and any missing folder above it, mode
// 0700) and writes the entry for ExePath into it, replacing the file at once
// so that it is never seen half-written. Disable: removes the entry; an entry
// or a folder that is not there is success, and nothing is created. False
// with errno set on failure: ENOENT when ExePath has no file name, ENOTDIR
// when Folder (or a folder above it) is not a folder, or why the entry could
// not be written or removed.
bool SetAutostartEntry(bool Enable, const std::string& ExePath, const std::string& Folder);
