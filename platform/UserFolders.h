#pragma once
// The user's own folders: the home folder, and the making of folders under it.
// The settings path, the autostart entry and the instance lock all find the
// home folder here, so they agree on what happens when there is none.
#include <cerrno>
#include <string>

// Keeps errno across the clean-up calls of a failure path: when it ends,
// errno is set back to Saved, the value it had when the keeper was made
// (a caller that learns of a newer failure meanwhile may assign Saved).
struct TErrnoKeeper {
    int Saved = errno;
    ~TErrnoKeeper() { errno = Saved; }
};

// The home folder that the password database gives the effective user; ""
// when the user has no entry there, or one whose folder is no absolute path.
std::string PasswdHomeFolder();
using TPasswdHome = std::string (*)();

// The user's home folder: Home when it is set and not empty, else what
// PasswdHome gives (tests hand a stand-in for the password database). ""
// with errno ENOENT when there is none: the caller must then refuse, never
// use a folder that others share instead, such as /tmp, where another user
// can make our folders first and put a settings file of theirs in them.
std::string HomeFolder(const char* Home, TPasswdHome PasswdHome = PasswdHomeFolder);

// The user's folder for state that outlives a run: XdgStateHome when it is an
// absolute path, else the home folder (as HomeFolder finds it) +
// "/.local/state"; "" with errno ENOENT when there is no home folder either.
// Nothing is created.
std::string StateHomeFor(const char* XdgStateHome, const char* Home, TPasswdHome PasswdHome = PasswdHomeFolder);

// Makes Path and every missing folder above it, each with mode 0700. True
// when Path is a folder then, also one that was there already; false with
// errno set otherwise: why a folder could not be made, or ENOTDIR when
// something else stands at Path.
bool MakeFolders(const std::string& Path);
