#pragma once
// What the live benches of the change source share: a scratch folder of
// their own, empty files made in it, and durations in milliseconds.
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

// A new folder under the temporary folder, removed with all it holds at the
// end; the bench ends at once when none can be made.
struct TScratch {
    std::string Path;
    TScratch()
    {
        std::string tmpl = (std::filesystem::temp_directory_path() / "sentinax-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::exit(1);
        Path = tmpl;
    }
    ~TScratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(Path, ec);
    }
};

// Creates an empty file (or leaves an existing one as it is).
inline void Touch(const std::string& Path)
{
    const int fd = open(Path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

inline double Ms(std::chrono::steady_clock::duration D)
{
    return std::chrono::duration<double, std::milli>(D).count();
}
