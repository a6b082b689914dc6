#include "Autostart.h"

#include "ProfileDisk.h"
#include "SettingsPath.h"
#include "SysError.h"
#include "UserFolders.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

std::string AutostartFolderFor(const char* XdgConfigHome, const char* Home)
{
    const std::string config = ConfigHomeFor(XdgConfigHome, Home);
    return config.empty() ? std::string() : config + "/autostart";
}

std::string DefaultAutostartFolder()
{
    return AutostartFolderFor(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
}

std::string DesktopExecArgument(const std::string& Path)
{
    // Three rules apply in turn when the entry is read: the string value's
    // escapes (\\, \n, \t, \r), then the quoting (inside double quotes a
    // backslash escapes " ` $ and itself), then the field codes (%% is %).
    // Each is undone here in the opposite order.
    std::string quoted;
    for (char c : Path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    std::string value = "\"";
    for (char c : quoted) {
        switch (c) {
        case '\\':
            value += "\\\\";
            break;
        case '\n':
            value += "\\n";
            break;
        case '\t':
            value += "\\t";
            break;
        case '\r':
            value += "\\r";
            break;
        case '%':
            value += "%%";
            break;
        default:
            value += c;
        }
    }
    return value + "\"";
}

bool AutostartPathStarts(const std::string& ExePath)
{
    return ExePath.find_first_of("%\\") == std::string::npos;
}

std::string AutostartErrorText(int Error, const std::string& ExePath)
{
    if (Error == EINVAL && !AutostartPathStarts(ExePath))
        return "путь к программе содержит «%» или «\\», а с ними запись автозагрузки не запускается: " + ExePath;
    return SysErrorMessage(Error);
}

std::string AutostartEntryText(const std::string& ExePath)
{
    return "[Desktop Entry]\nType=Application\nName=Sentinax\nExec=" + DesktopExecArgument(ExePath) + "\n";
}

std::string AutostartEntryPath(const std::string& Folder, const std::string& ExePath)
{
    const std::size_t slash = ExePath.rfind('/');
    const std::string name = slash == std::string::npos ? ExePath : ExePath.substr(slash + 1);
    if (name.empty()) return {};
    return Folder + "/" + name + ".desktop";
}

bool SetAutostartEntry(bool Enable, const std::string& ExePath, const std::string& Folder)
{
    // No home folder, so no autostart folder: no entry to remove, nowhere to write one.
    if (Folder.empty() && !Enable) return true;
    const std::string path = Folder.empty() ? std::string() : AutostartEntryPath(Folder, ExePath);
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    if (!Enable) {
        // No folder, or a file where the folder would be: no entry is left.
        if (unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return true;
        return false;
    }
    if (!AutostartPathStarts(ExePath)) {
        errno = EINVAL;
        return false;
    }
    if (!MakeFolders(Folder)) return false;
    TFileIdentity identity;
    return WriteProfileBytes(path, AutostartEntryText(ExePath), identity);
}
