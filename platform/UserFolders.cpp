#include "UserFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

std::string PasswdHomeFolder()
{
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
        found->pw_dir[0] == '/')
        return found->pw_dir;
    return {};
}

std::string HomeFolder(const char* Home, TPasswdHome PasswdHome)
{
    if (Home && *Home) return Home;
    std::string home = PasswdHome();
    if (home.empty()) errno = ENOENT;
    return home;
}

std::string StateHomeFor(const char* XdgStateHome, const char* Home, TPasswdHome PasswdHome)
{
    if (XdgStateHome && XdgStateHome[0] == '/') return XdgStateHome;
    const std::string home = HomeFolder(Home, PasswdHome);
    return home.empty() ? std::string() : home + "/.local/state";
}

bool MakeFolders(const std::string& Path)
{
    for (std::size_t pos = 1; pos <= Path.size(); ++pos) {
        if (pos != Path.size() && Path[pos] != '/') continue;
        if (mkdir(Path.substr(0, pos).c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    if (stat(Path.c_str(), &st) != 0) return false;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
    }
    return true;
}
