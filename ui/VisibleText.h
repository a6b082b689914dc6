#pragma once
// Names as the window shows them. A file name is data: Linux allows every
// character in it but '/' and NUL, line feeds and terminal controls included,
// and drawn as they are they would split a row or a log line, or reorder it.
// The rows, the log, the details and the balloons all show names through this
// one function, so that a name looks the same everywhere.
#include <QString>

#include <string>

// Utf8 as text to show, in the escapes the headless watcher writes: a tab,
// line feed and carriage return as "\t", "\n", "\r", every other C0 control
// and DEL as "\xhh"; the C1 controls, the line and paragraph separators and
// the marks, embeddings, overrides and isolates of bidirectional text as
// "\uhhhh". Escapes rather than the Unicode control pictures, which few
// desktop fonts carry. A backslash stays as it is: the name is read by a
// person, and the record keeps the real bytes. Bytes that are not UTF-8 show
// as U+FFFD. Everything else is kept.
QString VisibleText(const std::string& Utf8);
QString VisibleText(const QString& Text);
