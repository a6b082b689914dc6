// Preloaded into the real window by the burst bench, to see from outside when
// the window has put a burst's last row and log line in: it stands in for the
// list calls the window makes into Qt, hands each on unchanged, and writes
// the largest row count seen and the times of the last row and log line into
// a shared file (TRowProbe). A clock read and two stores per call: the
// window's work stays what it is without the probe.
//   ROWPROBE_FILE=PATH LD_PRELOAD=librow_probe.so sentinax
#include "RowProbe.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

#include <QListWidget>

namespace {

TRowProbe* Shared()
{
    static TRowProbe* probe = [] {
        const char* path = std::getenv("ROWPROBE_FILE");
        if (!path) return static_cast<TRowProbe*>(nullptr);
        const int fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) return static_cast<TRowProbe*>(nullptr);
        void* at = mmap(nullptr, sizeof(TRowProbe), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        return at == MAP_FAILED ? nullptr : static_cast<TRowProbe*>(at);
    }();
    return probe;
}

std::int64_t NowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

template <typename TFn> TFn Next(const char* Symbol)
{
    return reinterpret_cast<TFn>(dlsym(RTLD_NEXT, Symbol));
}

// The window's lists by their object names: the files page's rows and its log.
bool Is(const QListWidget* List, const char* Name)
{
    return List->objectName() == QLatin1String(Name);
}

void RowsNow(const QListWidget* List)
{
    TRowProbe* probe = Shared();
    if (!probe || !Is(List, "lbFiles")) return;
    probe->RowsAt.store(NowNs(), std::memory_order_relaxed);
    probe->Rows.store(List->count(), std::memory_order_release);
}

void LogNow(const QListWidget* List)
{
    TRowProbe* probe = Shared();
    if (!probe || !Is(List, "lbLog")) return;
    probe->LogAt.store(NowNs(), std::memory_order_relaxed);
    probe->LogLines.fetch_add(1, std::memory_order_release);
}

} // namespace

void QListWidget::insertItem(int Row, QListWidgetItem* Item)
{
    using TInsert = void (*)(QListWidget*, int, QListWidgetItem*);
    static const auto real = Next<TInsert>("_ZN11QListWidget10insertItemEiP15QListWidgetItem");
    real(this, Row, Item);
    RowsNow(this);
}

void QListWidget::insertItem(int Row, const QString& Text)
{
    using TInsert = void (*)(QListWidget*, int, const QString&);
    static const auto real = Next<TInsert>("_ZN11QListWidget10insertItemEiRK7QString");
    real(this, Row, Text);
    LogNow(this);
}
