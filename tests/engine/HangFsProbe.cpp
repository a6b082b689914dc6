// A FUSE file system of one folder holding one file, whose listing does not
// answer while a hold file exists: a share that stopped answering, for the
// tests of a polled folder. Usage: sentinax_hangfs_probe HOLD MOUNTPOINT
// (stays in the foreground; unmounted with fusermount3 -u).
#define FUSE_USE_VERSION 31
#include <fuse.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string gHold;

int GetAttr(const char* Path, struct stat* St, fuse_file_info*)
{
    std::memset(St, 0, sizeof *St);
    St->st_mtim.tv_sec = 1000000000;
    if (std::strcmp(Path, "/") == 0) {
        St->st_mode = S_IFDIR | 0755;
        St->st_nlink = 2;
        return 0;
    }
    if (std::strcmp(Path, "/there.txt") == 0) {
        St->st_mode = S_IFREG | 0644;
        St->st_nlink = 1;
        return 0;
    }
    return -ENOENT;
}

int ReadDir(const char* Path, void* Buf, fuse_fill_dir_t Fill, off_t, fuse_file_info*, fuse_readdir_flags)
{
    if (std::strcmp(Path, "/") != 0) return -ENOENT;
    // Hangs as a lost server does; let go only by the test.
    while (access(gHold.c_str(), F_OK) == 0) usleep(20000);
    Fill(Buf, ".", nullptr, 0, fuse_fill_dir_flags(0));
    Fill(Buf, "..", nullptr, 0, fuse_fill_dir_flags(0));
    Fill(Buf, "there.txt", nullptr, 0, fuse_fill_dir_flags(0));
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) return 2;
    gHold = argv[1];
    fuse_operations ops{};
    ops.getattr = GetAttr;
    ops.readdir = ReadDir;
    // Foreground, and many threads: one hung listing must not hold up the
    // lookups of the watch itself.
    char* args[] = {argv[0], const_cast<char*>("-f"), argv[2], nullptr};
    return fuse_main(3, args, &ops, nullptr);
}
