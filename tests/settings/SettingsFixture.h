#pragma once
// Fixtures for the settings tests: a fresh settings file per test, and a way to run
// checks as an ordinary user so that permission bits mean something under root.
#include "IniAPI.h"
#include "TempDir.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

// The unprivileged user the permission checks run as when the tests run as root.
constexpr unsigned kNobody = 65534;

// Points IniFileName at Lookouts.ini in a fresh temporary folder (not yet created).
class TIniTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        IniFileName = FPath = FDir.File("Lookouts.ini");
        IniSection = "Options";
    }
    TTempDir FDir;
    std::string FPath;
};

// Runs Body in a forked child, after dropping to uid and gid kNobody when we are
// root, and returns what it reported: empty when all its checks held, otherwise the
// failures, one per line (a crash of the child is reported too).
std::string RunAsNobody(const std::function<std::string()>& Body);

// Gives Path to kNobody (when we are root) and sets its permission bits.
void GiveToNobody(const std::string& Path, unsigned Mode);

// The names in a folder, sorted, without "." and "..".
std::vector<std::string> ListFolder(const std::string& Path);
