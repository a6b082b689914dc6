#pragma once
// Test fixtures shared by every test folder.
#include <chrono>
#include <functional>
#include <string>

// A unique temporary folder, removed with everything in it at destruction.
class TTempDir {
public:
    TTempDir();
    ~TTempDir();
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    // The folder's path, without a trailing slash.
    const std::string& Path() const { return FPath; }
    // Path() + "/" + Name.
    std::string File(const std::string& Name) const { return FPath + "/" + Name; }

private:
    std::string FPath;
};

// Writes Contents to Path (created or replaced); false on failure.
bool WriteFile(const std::string& Path, const std::string& Contents);
// The whole file, or an empty string when it cannot be read.
std::string ReadFile(const std::string& Path);
// Polls Condition (every millisecond, calling Pump first when given) until it
// holds or Timeout passes. True when it held. The default is generous for a
// loaded two-core machine or a sanitizer build: it only bounds a wait that is
// failing anyway, so a check that something does not happen names its own.
bool WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout = std::chrono::seconds(30),
             const std::function<void()>& Pump = {});
