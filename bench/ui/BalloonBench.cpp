// Resident memory of the program in the tray while events come one every
// 2 ms with balloons on, for a burst that never ends: the resident set at the
// start, half way and at the end. Runs on a real X server with a tray (the
// script beside it starts Xvfb and trayer); no notification service, so the
// balloons are the tray's own. Rows do not pile up: each file is added and
// removed again, so that what grows is what the balloons leave behind.
//   balloon_bench EVENTS            through the window, as the program runs
//   balloon_bench EVENTS qt         one Qt balloon per event, as the window
//                                   showed them before (for comparison)
#include "Unit1.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

double ResidentMb()
{
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

TInfoCallBack Event(int I)
{
    TInfoCallBack info;
    info.Action = I % 2 == 0 ? 1 : 2;
    info.Name = "Текстовый документ";
    info.FileName = "file" + std::to_string(I / 2 % 1000) + ".txt";
    info.Dir = "/watched/";
    info.Time = Now();
    return info;
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int events = argc > 1 ? std::atoi(argv[1]) : 200000;
    const bool qtBalloons = argc > 2 && std::strcmp(argv[2], "qt") == 0;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    char dir[] = "/tmp/sentinax-balloon-bench-XXXXXX";
    if (!mkdtemp(dir)) return 1;
    const std::string ini = std::string(dir) + "/Lookouts.ini";
    {
        std::ofstream out(ini, std::ios::binary);
        out << "[Options]\r\nCount=0\r\ncbShowBallon=" << (qtBalloons ? 0 : 1)
            << "\r\ncbAnimation=1\r\ncbShowLog=1\r\n";
    }
    TFormHost host;
    host.IniFile = ini;
    host.ProgramFolder = std::string(dir) + "/";
    host.ExitProcess = [](int) {};
    TfrmSentinax form(host);

    // The tray first: balloons need it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(form.FWTrayIcon->Icon() && form.FWTrayIcon->TrayPresent())) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::printf("  GAVE UP: no tray within 60 s\n");
            return 3;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        usleep(10000);
    }
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);

    std::printf("  %d events, one every 2 ms, %s\n", events,
                qtBalloons ? "a Qt balloon for each (as before)" : "balloons on through the window");
    const double start = ResidentMb();
    std::printf("  resident at %7d events: %6.1f MB\n", 0, start);
    double half = start;
    int sent = 0;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(2);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        form.WFSInfo(Event(sent));
        if (qtBalloons)
            form.FWTrayIcon->Icon()->showMessage(QStringLiteral("Текстовый документ"),
                                                 QStringLiteral("\nновый file.txt\n"), QSystemTrayIcon::Information,
                                                 10000);
        ++sent;
        if (sent == events / 2) {
            half = ResidentMb();
            std::printf("  resident at %7d events: %6.1f MB\n", sent, half);
        }
        if (sent == events) {
            timer.stop();
            QCoreApplication::exit(0);
        }
    });
    timer.start();
    app.exec();
    const double end = ResidentMb();
    std::printf("  resident at %7d events: %6.1f MB\n", events, end);
    std::printf("  growth: %.1f MB, %.1f MB in the second half; balloons handed over: %d\n", end - start, end - half,
                form.FWTrayIcon->BalloonCount());
    // Its floor is what the same window held before the first event; 1.05
    // is the 2 MB that a burst may leave behind on a window of about 40 MB.
    const double ratio = start > 0 ? end / start : NAN;
    std::printf(
        "TARGET balloons resident after %d events: %.3f x before the first (%.1f against %.1f MB) <= 1.05 %s\n",
        events, ratio, end, start, ratio <= 1.05 ? "met" : "missed");
    std::fflush(stdout);
    std::string rm = std::string("rm -rf ") + dir;
    [[maybe_unused]] int rc = std::system(rm.c_str());
    _exit(0);
}
