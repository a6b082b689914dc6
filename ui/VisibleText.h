#pragma once
// Names as the window shows them. A file name is data: Linux allows every
// character in it but '/' and NUL, line feeds and terminal controls included,
// and drawn as they are they would split a row or a log line, or reorder it.
// The rows, the log, the details and the balloons all show names through this
// one function, so that a name looks the same everywhere.
#include <QString>

#include <string>

// Utf8 as text to show: each C0 control and DEL becomes its control picture
// (U+2400 + code, U+2421 for DEL: "a\nb" shows as "a␊b"); the C1 controls,
// the line and paragraph separators and the marks, embeddings, overrides and
// isolates of bidirectional text become "\uHHHH". Bytes that are not UTF-8
// show as U+FFFD. Everything else is kept.
QString VisibleText(const std::string& Utf8);
QString VisibleText(const QString& Text);
