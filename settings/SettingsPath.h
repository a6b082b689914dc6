#pragma once
// Where the settings file lives; DefaultIniFileName (IniAPI.h) applies this to the
// running executable and the environment.
#include <string>

// "Lookouts.ini" in ExeFolder, unless ExeFolder cannot be written and holds no such
// file; then ConfigHome + "/sentinax/Lookouts.ini", ConfigHome being XdgConfigHome
// when it is an absolute path and Home + "/.config" otherwise. The sentinax folder
// (and any missing folder above it) is created when that path is chosen. ExeFolder
// has no trailing slash; a null XdgConfigHome or Home counts as unset.
std::string SettingsFileFor(const std::string& ExeFolder, const char* XdgConfigHome, const char* Home);

// The user's configuration folder: XdgConfigHome when it is an absolute path,
// Home + "/.config" otherwise (the home folder of the password database when
// Home is null or empty). Nothing is created.
std::string ConfigHomeFor(const char* XdgConfigHome, const char* Home);

// ConfigHomeFor(...) + "/sentinax/Lookouts.ini", whatever the executable's folder
// allows; the folder is created. Installed builds use only this.
std::string ConfigHomeSettingsFile(const char* XdgConfigHome, const char* Home);
