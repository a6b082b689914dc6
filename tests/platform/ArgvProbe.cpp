// Started by the launch tests: writes what it received and what it inherited
// to the file named by its first argument, one fact per line:
//   arg:<argument>   for every further argument
//   fd:<n>           for every open descriptor
//   stdin:/stdout:/stderr:<target of the descriptor>
//   ownsession:<1 when this process leads its own session, else 0>
//   cwd:<its working folder>
// It writes a temporary file and renames it, so a reader never sees half a report.
#include <dirent.h>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

static std::string LinkTarget(const std::string& Path)
{
    char buf[4096];
    const ssize_t n = readlink(Path.c_str(), buf, sizeof buf - 1);
    return n < 0 ? std::string() : std::string(buf, std::size_t(n));
}

int main(int argc, char** argv)
{
    if (argc < 2) return 2;
    std::vector<int> fds;
    if (DIR* d = opendir("/proc/self/fd")) {
        const int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            const int fd = std::stoi(e->d_name);
            if (fd != own) fds.push_back(fd);
        }
        closedir(d);
    }
    const std::string report = argv[1];
    const std::string temp = report + ".part";
    {
        std::ofstream out(temp, std::ios::binary);
        for (int i = 2; i < argc; ++i) out << "arg:" << argv[i] << '\n';
        for (int fd : fds) out << "fd:" << fd << '\n';
        out << "stdin:" << LinkTarget("/proc/self/fd/0") << '\n';
        out << "stdout:" << LinkTarget("/proc/self/fd/1") << '\n';
        out << "stderr:" << LinkTarget("/proc/self/fd/2") << '\n';
        out << "ownsession:" << (getsid(0) == getpid() ? 1 : 0) << '\n';
        char cwd[4096];
        out << "cwd:" << (getcwd(cwd, sizeof cwd) ? cwd : "") << '\n';
    }
    return std::rename(temp.c_str(), report.c_str()) == 0 ? 0 : 1;
}
