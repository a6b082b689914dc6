#pragma once
// The entry that starts the program when the user logs on: an XDG autostart
// entry, <config home>/autostart/<executable file name>.desktop, whose Exec=
// is the executable's full path. Main thread only.
#include <string>

// The autostart folder: XdgConfigHome + "/autostart" when XdgConfigHome is an
// absolute path, the user's home + "/.config/autostart" otherwise; "" with
// errno ENOENT when the user has no home folder. A null XdgConfigHome or Home
// counts as unset.
std::string AutostartFolderFor(const char* XdgConfigHome, const char* Home);
// AutostartFolderFor the process's environment.
std::string DefaultAutostartFolder();

// Path as one argument of an Exec= value: always in double quotes, with the
// escapes of the quoting and of the string value, and '%' written "%%", as
// the Desktop Entry rules ask. A path with a blank, a quote, '$' or '`' starts
// from such an entry everywhere; one with a '%' or a backslash does not: GLib
// refuses the entry, and the systemd autostart generator reads a backslash as
// an escape (a folder "back\\slash" started as "back lash"), so
// SetAutostartEntry writes no entry for such a path.
std::string DesktopExecArgument(const std::string& Path);
// Whether an entry for ExePath would start wherever it is read: false when the
// path holds a '%' or a backslash (see DesktopExecArgument).
bool AutostartPathStarts(const std::string& ExePath);
// The text that tells why SetAutostartEntry failed with Error for ExePath: for
// a path that AutostartPathStarts refuses, that its '%' or backslash cannot be
// started from an entry; otherwise the system's text for Error.
std::string AutostartErrorText(int Error, const std::string& ExePath);
// The whole entry, lines ended by LF, that starts ExePath.
std::string AutostartEntryText(const std::string& ExePath);
// Folder + "/" + the file name of ExePath + ".desktop"; "" when ExePath has no
// file name.
std::string AutostartEntryPath(const std::string& Folder, const std::string& ExePath);

// Enable: creates Folder when needed (and any missing folder above it, mode
// 0700) and writes the entry for ExePath into it, replacing the file at once
// so that it is never seen half-written. Disable: removes the entry; an entry
// or a folder that is not there is success, and nothing is created. False
// with errno set on failure: ENOENT when ExePath has no file name or, when
// enabling, Folder is "" (no home folder, so no autostart folder), EINVAL
// when enabling for a path that AutostartPathStarts refuses (nothing is
// written then, and an older entry is left as it was), ENOTDIR when Folder
// (or a folder above it) is not a folder, or why the entry could not be
// written or removed.
bool SetAutostartEntry(bool Enable, const std::string& ExePath, const std::string& Folder);
