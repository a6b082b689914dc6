#pragma once
// What sentinax-watch says on standard error about the watch of each entry:
// a line whenever an entry stops or starts watching, or waits for its folder
// for another reason, whenever the kernel's queue could not be read, and
// once for an entry whose folder is polled.
#include "wfsGroup.h"

#include <string>
#include <vector>

// What each entry's last line said, to tell it again only when it changed,
// and the inotify reader's failures already told.
class TStateReport {
public:
    // Writes a line for every entry whose state differs from the one last
    // told (at first: from watching, so watching entries stay unnamed).
    // Closed are ports just closed by the source: the worker that closes its
    // watch clears FActive only after the close, so its entry may still read
    // as watching here.
    void Check(const TWFSGroup& Group, const std::vector<const TChangePort*>& Closed = {});

private:
    std::vector<std::string> FLast;
    std::vector<const TChangePort*> FPorts; // each entry's port at the last look
    std::vector<std::string> FPolled;       // each entry's polling line told, if any
    unsigned FReaderFailures = InotifySource().ReaderFailures();
};
