#include "SettingsPath.h"

#include "ExecutablePath.h"
#include "IniAPI.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

const char* const kFileName = "Lookouts.ini";

// mkdir -p; failures are left for the first write to report.
void MakeFolders(const std::string& Path)
{
    for (std::size_t pos = 1; pos <= Path.size(); ++pos) {
        if (pos != Path.size() && Path[pos] != '/') continue;
        mkdir(Path.substr(0, pos).c_str(), 0700);
    }
}

std::string HomeFolder(const char* Home)
{
    if (Home && *Home) return Home;
    std::vector<char> buf(16384);
    struct passwd pw;
    struct passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/tmp";
}

} // namespace

std::string SettingsFileFor(const std::string& ExeFolder, const char* XdgConfigHome, const char* Home)
{
    const std::string beside = (ExeFolder == "/" ? std::string() : ExeFolder) + "/" + kFileName;
    // The effective user decides whether we may write there, as it will for the write.
    if (faccessat(AT_FDCWD, ExeFolder.c_str(), W_OK, AT_EACCESS) == 0 || access(beside.c_str(), F_OK) == 0)
        return beside;
    return ConfigHomeSettingsFile(XdgConfigHome, Home);
}

std::string ConfigHomeSettingsFile(const char* XdgConfigHome, const char* Home)
{
    const std::string folder = ConfigHomeFor(XdgConfigHome, Home) + "/sentinax";
    MakeFolders(folder);
    return folder + "/" + kFileName;
}

std::string ConfigHomeFor(const char* XdgConfigHome, const char* Home)
{
    return (XdgConfigHome && XdgConfigHome[0] == '/') ? std::string(XdgConfigHome) : HomeFolder(Home) + "/.config";
}

std::string DefaultIniFileName()
{
#ifdef SENTINAX_SETTINGS_IN_CONFIG_HOME
    // An installed program: its folder may be writable (root and /usr/bin) but is
    // never the place for one user's settings.
    return ConfigHomeSettingsFile(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
#else
    const std::string exe = ExecutablePath();
    const std::size_t slash = exe.rfind('/');
    std::string folder = ".";
    if (slash != std::string::npos) folder = slash == 0 ? "/" : exe.substr(0, slash);
    return SettingsFileFor(folder, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
#endif
}
