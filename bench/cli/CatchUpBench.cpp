// What catching up costs: sentinax-watch over one folder of many files, the
// time until "ready" and the time to end, for the entry without CatchUp=1
// and with it (first start, a start with nothing new, a start with 1% new).
//
//   cli_catchup_bench --watch PATH [--files N] [--runs R]
//
// Each figure is the median of R runs (default 5) over N files (default
// 100,000).
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Starts a watcher program repeatedly as a child process and times two spans of its life: launch
// until its ready line, and SIGTERM until exit. Run handles one such life and returns a TTimes;
// main collects these in one vector per scenario, and Row reduces each vector to medians. The
// scenarios must keep their order, because what one keyed run leaves beside its settings file is
// the starting point of the next.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

void Die(const std::string& Text)
{
    std::fprintf(stderr, "catchup_bench: %s\n", Text.c_str());
    std::exit(1);
}

// Without O_TRUNC or O_EXCL an existing file is merely opened, so a path adds a file to the folder
// only if its name is new.
void Touch(const std::string& Path)
{
    const int fd = open(Path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd < 0) Die("cannot make " + Path);
    close(fd);
}

struct TTimes {
    double Ready = 0; // seconds from the start to "ready"
    double End = 0;   // seconds from SIGTERM to the exit
};

// One run of Watch on Ini: started, "ready" awaited, ended by SIGTERM.
TTimes Run(const std::string& Watch, const std::string& Ini)
{
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) Die("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Lines reported on standard output are discarded, so no unread pipe can fill up and stall the
    // child.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> args = {Watch, "--ini", Ini, "--ready", "--no-run"};
    // These pointers refer into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto t0 = TClock::now();
    pid_t pid = -1;
    if (posix_spawn(&pid, Watch.c_str(), &actions, nullptr, argv.data(), environ) != 0) Die("cannot start " + Watch);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy of the write end closed, read returns 0 if the child ends early,
    // instead of poll waiting out its timeout.
    close(err[1]);
    std::string text;
    // All text is kept and searched again, since the marker may be split over two reads, such as
    // "rea" and "dy\n".
    while (text.find("ready\n") == std::string::npos) {
        pollfd fd = {err[0], POLLIN, 0};
        if (poll(&fd, 1, 120000) <= 0) Die("no ready within 120 s: " + text);
        char buf[4096];
        const ssize_t n = read(err[0], buf, sizeof buf);
        if (n <= 0) Die("ended before ready: " + text);
        text.append(buf, std::size_t(n));
    }
    TTimes t;
    t.Ready = std::chrono::duration<double>(TClock::now() - t0).count();
    const auto t1 = TClock::now();
    kill(pid, SIGTERM);
    int status = 0;
    // Waiting for the real exit also keeps runs from overlapping on the same state.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    t.End = std::chrono::duration<double>(TClock::now() - t1).count();
    close(err[0]);
    return t;
}

// Needs at least one value, which main ensures by raising runs to 1 or more. An even count gives
// the upper middle: with 4 values, index 2, the third smallest.
double Median(std::vector<double> V)
{
    std::sort(V.begin(), V.end());
    return V[V.size() / 2];
}

std::string Settings(const std::string& Dir, bool CatchUp)
{
    return "[Options]\r\nCount=1\r\n[Lookouts0]\r\nName=Files\r\nDir=" + Dir + "/\r\nExt=.dat\r\nRunFile=\r\n" +
           "HideRunFile=0\r\n" + (CatchUp ? "CatchUp=1\r\n" : "");
}

void WriteText(const std::string& Path, const std::string& Text)
{
    FILE* f = std::fopen(Path.c_str(), "wb");
    // fclose is checked too, because buffered data may fail to reach the file only then.
    if (!f || std::fwrite(Text.data(), 1, Text.size(), f) != Text.size() || std::fclose(f) != 0)
        Die("cannot write " + Path);
}

// The two medians are taken separately, so they may come from different runs.
void Row(const char* Label, const std::vector<TTimes>& Runs)
{
    std::vector<double> ready, end;
    for (const TTimes& t : Runs) {
        ready.push_back(t.Ready);
        end.push_back(t.End);
    }
    std::printf("%-46s %10.3f %10.3f\n", Label, Median(ready), Median(end));
}

} // namespace

int main(int argc, char** argv)
{
    std::string watch;
    int files = 100000, runs = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) Die("option " + a + " needs a value");
        if (a == "--watch") watch = argv[++i];
        else if (a == "--files") files = std::atoi(argv[++i]);
        else if (a == "--runs") runs = std::max(1, std::atoi(argv[++i]));
        else Die("unknown option " + a);
    }
    if (watch.empty()) Die("--watch is needed");
    char tmpl[] = "/tmp/sentinax-catchup-bench-XXXXXX";
    // mkdtemp writes the final name into tmpl itself, hence a writable array that is copied only
    // afterwards.
    if (!mkdtemp(tmpl)) Die("mkdtemp");
    const std::string work = tmpl, dir = work + "/files";
    fs::create_directory(dir);
    for (int i = 0; i < files; ++i) Touch(dir + "/f" + std::to_string(i) + ".dat");
    // Separate folders outside the watched one let the loops below treat everything beside the
    // keyed w.ini as state.
    const std::string plain = work + "/plain/w.ini", keyed = work + "/keyed/w.ini";
    fs::create_directory(work + "/plain");
    fs::create_directory(work + "/keyed");
    WriteText(plain, Settings(dir, false));
    WriteText(keyed, Settings(dir, true));

    std::printf("catch-up: one entry over %d files, median of %d runs\n", files, runs);
    std::printf("%-46s %10s %10s\n", "", "ready (s)", "end (s)");
    std::vector<TTimes> without, first, same, some;
    for (int r = 0; r < runs; ++r) without.push_back(Run(watch, plain));
    for (int r = 0; r < runs; ++r) {
        for (const auto& e : fs::directory_iterator(work + "/keyed"))
            if (e.path().filename() != "w.ini") fs::remove(e.path());
        first.push_back(Run(watch, keyed));
    }
    // Relies on the state left by the last first-start run and on a folder unchanged since.
    for (int r = 0; r < runs; ++r) same.push_back(Run(watch, keyed));
    for (int r = 0; r < runs; ++r) {
        // The round number keeps names new, so the folder grows: 100,000 files gain 1,000 a round.
        // Below 100 files the division gives 0 and nothing is added.
        for (int i = 0; i < files / 100; ++i)
            Touch(dir + "/new" + std::to_string(r) + "-" + std::to_string(i) + ".dat");
        some.push_back(Run(watch, keyed));
    }
    Row("without CatchUp", without);
    Row("CatchUp, first start (records)", first);
    Row("CatchUp, nothing came", same);
    Row("CatchUp, 1% came (reported)", some);
    std::uintmax_t state = 0;
    for (const auto& e : fs::directory_iterator(work + "/keyed"))
        if (e.path().filename() != "w.ini") state += e.file_size();
    std::printf("state file: %.1f MiB\n", double(state) / (1 << 20));
    fs::remove_all(work);
    return 0;
}
