#include "SentinaxMain.h"

#include "ApplicationAccessible.h"
#include "IniAPI.h"
#include "InstanceLock.h"
#include "Launch.h"
#include "SettingsPath.h"
#include "Translation.h"
#include "Unit1.h"

#include <QApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace {

// SIGTERM and SIGHUP end the program as "Выход" does, with a silent save. The
// handler only writes a byte; the Qt loop reads it and runs the exit there.
int gSignalPipe[2] = {-1, -1};
// Set with the byte, for a load of the settings that runs before the loop.
volatile std::sig_atomic_t gStopAsked = 0;

void OnSignal(int)
{
    const int saved = errno;
    gStopAsked = 1;
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(gSignalPipe[1], &byte, 1);
    errno = saved;
}

// Installed before the window exists, so that a signal during the start is
// kept until the loop runs.
void CatchSignals()
{
    if (pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

void RouteSignals(TfrmSentinax& Form)
{
    if (gSignalPipe[0] < 0) return;
    auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &Form);
    QObject::connect(notifier, &QSocketNotifier::activated, &Form, [&Form] {
        char bytes[16];
        while (read(gSignalPipe[0], bytes, sizeof bytes) > 0) {}
        Form.nExitClick(nullptr);
    });
}

} // namespace

int SentinaxMain(int argc, char** argv)
{
    // First, before any descriptor is opened: a closed standard descriptor
    // would be taken by one of ours, and an ignored SIGCHLD inherited from
    // whoever started us lets the kernel reap our commands behind our back.
    PrepareProcess();
    // Before anything else, and without a display: a second start of the same
    // user ends here, silently. A lock that cannot be made lets the program run.
    if (TakeInstanceLock("frmSentinax") == lsHeld) return 0;
    // Without a home folder there is no settings file of ours to use: stop
    // and say why rather than read one another user may have put elsewhere.
    TFormHost host;
    host.IniFile = DefaultIniFileName();
    host.StopAsked = [] { return gStopAsked != 0; };
    if (host.IniFile.empty()) {
        std::fprintf(stderr, "sentinax: %s\n", NoSettingsFileText().c_str());
        return 1;
    }

    CatchSignals();
    InstallApplicationAccessible();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sentinax"));
    // The window decides when the program ends (FormClose); hiding it to the
    // tray must not end the loop.
    QApplication::setQuitOnLastWindowClosed(false);
    // Before the window: its texts are translated as it is built. Without the
    // file the window speaks Russian. Qt's own texts (the file dialog, the
    // fields' menus) follow in the same language where Qt's translations are
    // installed.
    const QString language = UiLanguage();
    InstallQtTranslation(language);
    InstallTranslation(language, TranslationFolders());
    TfrmSentinax form(std::move(host));
    RouteSignals(form);
    app.exec();
    return 0;
}
