// The detected-files list at scale: with 100,000 rows in lbFiles, what one
// more event costs the main thread: an add, the removal of the last row, and
// the removal of the first row (the far end for the list's own bookkeeping),
// each with the window in the tray and with it shown, every time including the
// event loop's turn after the event (the list's deferred layout and paint);
// and a burst of events that arrive in one turn.
#include "Unit1.h"

#include "../BenchMeasure.h"
#include "MainThread.h"

#include <QApplication>
#include <QCheckBox>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using TClock = std::chrono::steady_clock;

namespace {

double Us(TClock::duration D)
{
    return std::chrono::duration<double, std::micro>(D).count();
}

TInfoCallBack Event(std::int32_t Action, const std::string& FileName)
{
    TInfoCallBack info;
    info.Action = Action;
    info.Name = "Текстовый документ";
    info.FileName = FileName;
    info.Dir = "/watched/";
    info.RunFile = "notepad \"[Dir][FileName]\"";
    info.Time = Now();
    return info;
}

void Turn()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct TFigures {
    double Median, P99, Max;
};

TFigures Figures(std::vector<double> Us)
{
    std::sort(Us.begin(), Us.end());
    return {Us[Us.size() / 2], Us[Us.size() * 99 / 100], Us.back()};
}

void Report(const char* What, int Rows, const TFigures& F)
{
    std::printf("  %-44s rows %6d: median %8.1f us, p99 %8.1f us, max %8.1f us\n", What, Rows, F.Median, F.P99,
                F.Max);
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
    constexpr int kSamples = 200;
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    std::string root = (fs::temp_directory_path() / "sentinax-files-bench-XXXXXX").string();
    if (!mkdtemp(root.data())) return 1;
    TFormHost host;
    host.ExitProcess = [](int) {};
    host.TrayAvailable = [] { return true; };
    host.IniFile = root + "/Lookouts.ini";
    host.ProgramFolder = root + "/";
    int status = 0;
    {
        TfrmSentinax form(host);
        // Announced as a user has it: log, balloon and animation on.
        for (QCheckBox* box : {form.cbShowLog, form.cbShowBallon, form.cbAnimation}) box->setChecked(true);
        // The box shows the log when the options are applied.
        form.lbLog->setVisible(true);
        Turn();

        const long before = ResidentKib();
        const auto t0 = TClock::now();
        for (int i = 0; i < rows; ++i) form.WFSInfo(Event(1, "file-" + std::to_string(i) + ".txt"));
        Turn();
        const auto t1 = TClock::now();
        std::printf("files: %d rows added one event at a time in %.0f ms (%.1f us per event)\n", rows,
                    Us(t1 - t0) / 1000, Us(t1 - t0) / rows);
        // The rows in the tray, before the window first lays them out.
        const double perRow = double(ResidentKib() - before) * 1024 / rows;
        std::printf("TARGET files page resident bytes per listed file at %d rows: %.0f <= 300 %s\n", rows, perRow,
                    perRow <= 300 ? "met" : "missed");
        if (form.lbFiles->count() != rows) {
            std::printf("FAILED: %d rows instead of %d\n", form.lbFiles->count(), rows);
            return 1;
        }

        for (bool shown : {false, true}) {
            if (shown) {
                form.show();
                Turn();
            }
            std::printf("window %s:\n", shown ? "shown" : "in the tray");
            std::vector<double> add, removeLast, removeFirst;
            // Each add is taken off again as the removal of the last row.
            for (int s = 0; s < kSamples; ++s) {
                const std::string name = "extra-" + std::to_string(s) + ".txt";
                auto a = TClock::now();
                form.WFSInfo(Event(1, name));
                Turn();
                auto b = TClock::now();
                form.WFSInfo(Event(2, name));
                Turn();
                auto c = TClock::now();
                add.push_back(Us(b - a));
                removeLast.push_back(Us(c - b));
            }
            // The first row goes and a new one comes at the end, so the count stays.
            for (int s = 0; s < kSamples; ++s) {
                const std::string first = form.FileItemOf(0)->FileName;
                auto a = TClock::now();
                form.WFSInfo(Event(2, first));
                Turn();
                auto b = TClock::now();
                removeFirst.push_back(Us(b - a));
                form.WFSInfo(Event(1, first));
                Turn();
            }
            if (form.lbFiles->count() != rows) {
                std::printf("FAILED: %d rows instead of %d after the samples\n", form.lbFiles->count(), rows);
                status = 1;
            }
            Report("one add (row, log, balloon, animation)", rows, Figures(add));
            Report("removal of the last row", rows, Figures(removeLast));
            Report("removal of the first row", rows, Figures(removeFirst));

            // Qt's list lays out all its rows again after a change, once per
            // turn of the loop: the share of it in each event, and what a
            // burst that arrives in one turn costs per event.
            // In the tray that layout waits until the window shows.
            if (shown) {
                std::vector<double> layout;
                for (int s = 0; s < 20; ++s) {
                    auto a = TClock::now();
                    form.lbFiles->doItemsLayout();
                    layout.push_back(Us(TClock::now() - a));
                }
                Report("the list's full layout alone", rows, Figures(layout));
                // What is left of an event once the layout is cheap: painting.
                std::vector<double> paintList, paintWindow;
                for (int s = 0; s < 50; ++s) {
                    auto a = TClock::now();
                    form.lbFiles->viewport()->repaint();
                    auto b = TClock::now();
                    form.repaint();
                    paintList.push_back(Us(b - a));
                    paintWindow.push_back(Us(TClock::now() - b));
                }
                Report("painting the list's rows alone", rows, Figures(paintList));
                Report("painting the whole window alone", rows, Figures(paintWindow));
            }
            constexpr int kBurst = 1000;
            auto a = TClock::now();
            for (int s = 0; s < kBurst; ++s) form.WFSInfo(Event(1, "burst-" + std::to_string(s) + ".txt"));
            Turn();
            auto b = TClock::now();
            for (int s = 0; s < kBurst; ++s) form.WFSInfo(Event(2, "burst-" + std::to_string(s) + ".txt"));
            Turn();
            auto c = TClock::now();
            std::printf("  %-44s rows %6d: %8.1f us per add, %8.1f us per removal\n", "a burst of 1000 in one turn",
                        rows, Us(b - a) / kBurst, Us(c - b) / kBurst);
            // The same burst as the group hands it over: queued from a worker,
            // run in one pass of the main thread's queue.
            auto queued = [&](std::int32_t Action) {
                std::thread worker([&] {
                    for (int s = 0; s < kBurst; ++s)
                        QueueMainThreadCall([&form, Action, s] {
                            form.WFSInfo(Event(Action, "queued-" + std::to_string(s) + ".txt"));
                        });
                });
                worker.join();
                const auto start = TClock::now();
                Turn();
                return Us(TClock::now() - start) / kBurst;
            };
            const double queuedAdd = queued(1);
            const double queuedRemoval = queued(2);
            std::printf("  %-44s rows %6d: %8.1f us per add, %8.1f us per removal\n",
                        "a queued burst of 1000, one pass", rows, queuedAdd, queuedRemoval);
            if (form.lbFiles->count() != rows) {
                std::printf("FAILED: %d rows instead of %d after the queued burst\n", form.lbFiles->count(), rows);
                status = 1;
            }
        }
        form.hide();
    }
    fs::remove_all(root);
    return status;
}
