#include "ExecutablePath.h"

#include <climits>
#include <string_view>
#include <unistd.h>

std::string ExecutablePath()
{
    std::string path(PATH_MAX, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || std::size_t(n) >= path.size()) return "";
    path.resize(std::size_t(n));
    // An executable replaced while it runs (an upgrade) reads back with this
    // mark; the name is still the one to use.
    constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0 &&
        access(path.c_str(), F_OK) != 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::string ExecutableFolder()
{
    const std::string path = ExecutablePath();
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "./" : path.substr(0, slash + 1);
}
