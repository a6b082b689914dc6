#include <cstdio>

// The window, the tray and the editor are not built yet; say so instead of
// pretending to run.
int main()
{
    std::fprintf(stderr, "sentinax: the main window is not built yet; only the engine, "
                         "the settings store and the list control exist so far.\n");
    return 1;
}
