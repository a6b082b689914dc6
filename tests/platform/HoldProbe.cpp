// Started by the launch tests: appends its second argument and a line feed to
// the file named by the first, then, when a third names a FIFO, waits until
// one byte can be read from it. Each byte the test writes lets one holder end.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) return 2;
    const std::string line = std::string(argv[2]) + "\n";
    const int log = open(argv[1], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (log < 0 || write(log, line.data(), line.size()) != ssize_t(line.size())) return 1;
    close(log);
    if (argc < 4) return 0;
    // Read and write: the FIFO then never reads as ended, only a byte lets go.
    const int gate = open(argv[3], O_RDWR | O_CLOEXEC);
    if (gate < 0) return 1;
    char byte;
    while (read(gate, &byte, 1) < 0 && errno == EINTR) {}
    return 0;
}
