// The main of every widget test: headless (the offscreen platform unless the
// caller chose one), and a window hidden to the tray never ends the run.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#if defined(__SANITIZE_THREAD__)
// Qt's GUI library hands some of its work to its own thread pool (seen here
// when a window is first shown and painted); the hand-over runs through locks
// inside the uninstrumented Qt libraries that the thread sanitizer cannot see,
// so it reports races between Qt's own frames. Our widgets run on the main
// thread only.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libQt6Gui.so.6\n"
           "race:libQt6Core.so.6\n";
}
#endif

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
