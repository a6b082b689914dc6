#include "wfsU.h"

// The live folder watch is added separately; until then a watcher never opens.

TWFS::~TWFS()
{
    StopAndWait();
    CloseWatch();
}

bool TWFS::OpenWatch() { return false; }

void TWFS::CloseWatch() { FActive = false; }

void TWFS::Execute() {}
