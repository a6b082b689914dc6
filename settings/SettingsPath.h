#pragma once
// Where the settings file lives; DefaultIniFileName (IniAPI.h) applies this to the
// running executable and the environment.
#include "UserFolders.h"

#include <string>

// "Lookouts.ini" in ExeFolder, unless ExeFolder cannot be written and holds no such
// file; then ConfigHome + "/sentinax/Lookouts.ini", ConfigHome being XdgConfigHome
// when it is an absolute path and Home + "/.config" otherwise. The sentinax folder
// (and any missing folder above it) is created when that path is chosen. ExeFolder
// has no trailing slash; a null XdgConfigHome or Home counts as unset. "" with
// errno ENOENT when the file belongs in ConfigHome and there is none (see
// ConfigHomeFor): never a shared folder instead.
std::string SettingsFileFor(const std::string& ExeFolder, const char* XdgConfigHome, const char* Home,
                            TPasswdHome PasswdHome = PasswdHomeFolder);

// The user's configuration folder: XdgConfigHome when it is an absolute path,
// Home + "/.config" otherwise (the home folder of the password database, asked
// through PasswdHome, when Home is null or empty); "" with errno ENOENT when
// there is no home folder either. Nothing is created.
std::string ConfigHomeFor(const char* XdgConfigHome, const char* Home, TPasswdHome PasswdHome = PasswdHomeFolder);

// ConfigHomeFor(...) + "/sentinax/Lookouts.ini", whatever the executable's folder
// allows; the folder is created. Installed builds use only this. "" with errno
// ENOENT when there is no configuration folder.
std::string ConfigHomeSettingsFile(const char* XdgConfigHome, const char* Home,
                                   TPasswdHome PasswdHome = PasswdHomeFolder);

// What a program that stops because DefaultIniFileName gave "" says, without
// its name: that there is no home folder, and what would give one.
std::string NoSettingsFileText();

// The folder of the state an entry keeps between runs (what it has reported,
// for an entry that catches up): StateHomeFor(...) + "/sentinax" for an
// installed program, the folder of the settings file IniFile otherwise. ""
// with errno ENOENT when there is no such folder. Nothing is created.
std::string StateFolderFor(const std::string& IniFile, bool Installed, const char* XdgStateHome, const char* Home,
                           TPasswdHome PasswdHome = PasswdHomeFolder);
// StateFolderFor the running program and its environment.
std::string DefaultStateFolder(const std::string& IniFile);
