// sentinax-watch: the headless watcher.
#include "Launch.h"
#include "WatchMain.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    PrepareProcess();
    const std::vector<std::string> args(argv + 1, argv + argc);
    TWatchOptions options;
    std::string error;
    switch (ParseWatchOptions(args, options, error)) {
    case prHelp:
        std::fputs(HelpText().c_str(), stdout);
        // Standard output may be buffered, so a write error can surface only at the flush;
        // checking it here turns lost help text into exit code 1.
        return std::fflush(stdout) == 0 ? 0 : 1;
    case prVersion:
        std::fputs(VersionText().c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case prError:
        // The reason carries no line end, so the format adds one; the usage text brings its own.
        std::fprintf(stderr, "sentinax-watch: %s\n%s", error.c_str(), UsageText().c_str());
        return 2;
    case prRun:
        break;
    }
    return RunWatch(options);
}
