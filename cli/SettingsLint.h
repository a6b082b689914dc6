#pragma once
// sentinax-watch's look at its settings file before it watches: what a file
// written by hand does that its writer may not expect.
#include "wfsGroup.h"

#include <functional>
#include <string>

// Calls Warn with each warning about the entry sections of the settings file
// that Group has just loaded, while the load keeps it open (IniBeginUpdate).
void WarnAboutEntries(const TWFSGroup& Group, const std::function<void(const std::string&)>& Warn);
