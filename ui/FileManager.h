#pragma once
// Showing a file in the desktop's file manager: its folder opened with the
// file selected, through the org.freedesktop.FileManager1 service of the
// session bus. Main thread only.
#include <functional>
#include <string>

// Asks the file manager to show Path (an absolute path, its bytes as the file
// system has them). Otherwise runs, from the event loop, when no such service
// is on the bus or the call fails: the caller's plainer way, such as opening
// the folder.
void ShowInFileManager(const std::string& Path, std::function<void()> Otherwise);
