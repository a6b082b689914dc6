#include "SettingsPath.h"

#include "ExecutablePath.h"
#include "IniAPI.h"
#include "UserFolders.h"

#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

const char* const kFileName = "Lookouts.ini";

} // namespace

std::string SettingsFileFor(const std::string& ExeFolder, const char* XdgConfigHome, const char* Home,
                            TPasswdHome PasswdHome)
{
    const std::string beside = (ExeFolder == "/" ? std::string() : ExeFolder) + "/" + kFileName;
    // The effective user decides whether we may write there, as it will for the write.
    if (faccessat(AT_FDCWD, ExeFolder.c_str(), W_OK, AT_EACCESS) == 0 || access(beside.c_str(), F_OK) == 0)
        return beside;
    return ConfigHomeSettingsFile(XdgConfigHome, Home, PasswdHome);
}

std::string ConfigHomeSettingsFile(const char* XdgConfigHome, const char* Home, TPasswdHome PasswdHome)
{
    const std::string config = ConfigHomeFor(XdgConfigHome, Home, PasswdHome);
    if (config.empty()) return {};
    const std::string folder = config + "/sentinax";
    // A failure is left for the first write to report.
    MakeFolders(folder);
    return folder + "/" + kFileName;
}

std::string ConfigHomeFor(const char* XdgConfigHome, const char* Home, TPasswdHome PasswdHome)
{
    if (XdgConfigHome && XdgConfigHome[0] == '/') return XdgConfigHome;
    const std::string home = HomeFolder(Home, PasswdHome);
    return home.empty() ? std::string() : home + "/.config";
}

std::string NoSettingsFileText()
{
    return "no place for the settings file: HOME is not set, user " + std::to_string(geteuid()) +
           " has no home folder in the password database, and XDG_CONFIG_HOME is not an absolute path";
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

std::string StateFolderFor(const std::string& IniFile, bool Installed, const char* XdgStateHome, const char* Home,
                           TPasswdHome PasswdHome)
{
    if (Installed) {
        const std::string state = StateHomeFor(XdgStateHome, Home, PasswdHome);
        return state.empty() ? std::string() : state + "/sentinax";
    }
    const std::size_t slash = IniFile.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : IniFile.substr(0, slash);
}

std::string DefaultStateFolder(const std::string& IniFile)
{
#ifdef SENTINAX_SETTINGS_IN_CONFIG_HOME
    const bool installed = true;
#else
    const bool installed = false;
#endif
    // Beside the file itself, wherever a relative path or a link leads.
    std::string file = IniFile;
    if (char* real = realpath(IniFile.c_str(), nullptr)) {
        file = real;
        std::free(real);
    }
    return StateFolderFor(file, installed, std::getenv("XDG_STATE_HOME"), std::getenv("HOME"));
}
