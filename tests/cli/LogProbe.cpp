// Started as an entry's command line by the watcher's tests: appends each of
// its arguments after the first to the file named by the first, each ended by
// a NUL, so that names holding line breaks stay whole. With --size first, each
// argument is a file and is followed by a tab and that file's size as the
// probe found it (-1 when it could not look).
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    const bool sizes = argc > 1 && std::string(argv[1]) == "--size";
    if (sizes) {
        --argc;
        ++argv;
    }
    if (argc < 2) return 2;
    std::string record;
    for (int i = 2; i < argc; ++i) {
        record += argv[i];
        if (sizes) {
            struct stat st;
            record += '\t' + std::to_string(stat(argv[i], &st) == 0 ? static_cast<long long>(st.st_size) : -1);
        }
        record += '\0';
    }
    const int fd = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
    // One write per start: concurrent probes never interleave their records.
    const bool ok = write(fd, record.data(), record.size()) == ssize_t(record.size());
    close(fd);
    return ok ? 0 : 1;
}
