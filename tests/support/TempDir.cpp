/*
 * Gives tests a private folder on the real file system, plain whole-file reading and writing, and
 * a polling wait. Files are handled in binary, so CRLF line ends reach the disk and come back
 * unchanged. Clean-up uses error codes throughout, so a destructor never throws.
 */
#include "TempDir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

TTempDir::TTempDir()
{
    std::string tmpl = (std::filesystem::temp_directory_path() / "sentinax-test-XXXXXX").string();
    // mkdtemp fills in the X's within the string itself, so tmpl holds the real path afterwards.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    FPath = tmpl;
}

TTempDir::~TTempDir()
{
    std::error_code ec;
    // Tests may leave read-only folders behind; make them writable so they go too.
    for (auto it = std::filesystem::recursive_directory_iterator(FPath, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(FPath, ec);
}

bool WriteFile(const std::string& Path, const std::string& Contents)
{
    std::ofstream f(Path, std::ios::binary | std::ios::trunc);
    f << Contents;
    return bool(f.flush());
}

std::string ReadFile(const std::string& Path)
{
    std::ifstream f(Path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

bool WaitFor(const std::function<bool()>& Condition, std::chrono::milliseconds Timeout,
             const std::function<void()>& Pump)
{
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    for (;;) {
        if (Pump) Pump();
        // Tested before the deadline, so the condition gets at least one check even with a zero
        // timeout.
        if (Condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
