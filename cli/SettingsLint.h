#pragma once
// sentinax-watch's look at its settings file before it watches: whether the
// file can be read at all, and what a file written by hand does that its
// writer may not expect.
#include "wfsGroup.h"

#include <functional>
#include <string>

// Why Path cannot be read as a settings file, or an empty text when it can;
// Missing tells a path that does not exist.
std::string SettingsFileProblem(const std::string& Path, bool& Missing);

// Calls Warn with each warning about the entry sections of the settings file
// that Group has just loaded, while the load keeps it open (IniBeginUpdate).
void WarnAboutEntries(const TWFSGroup& Group, const std::function<void(const std::string&)>& Warn);
