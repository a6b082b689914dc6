#pragma once
// Why a file type is not watching, in the words the window shows.
#include "wfsU.h"

#include <QString>

// The reason an entry is not watching, for the tooltip of its greyed row in
// the list of file types; "" while it watches (a whole tree: all of it).
QString WatchStatusText(const TWatchStatus& Status);
// What the tooltip of a row that watches says besides: how often a polled
// folder is read; "" for any other.
QString WatchNoteText(const TWatchStatus& Status);
