// The one writer of diagnostic report lines: the caller composes the whole line, the writer
// adds a line feed and hands the UTF-8 bytes to standard error. Any thread, no state of its own
// beyond the test sink.
#pragma once

#include <QStringView>

// Writes `line` + LF to standard error (or the test sink). A reader that went away costs the
// line, never the process: SIGPIPE is ignored from the first call on.
void writeLineToStandardError(QStringView line);

// Writes all of `bytes` to `fd`, looping over EINTR and short writes. False when the
// descriptor refused them (closed reader, bad descriptor).
bool writeAllToDescriptor(int fd, const char *bytes, qsizetype size);

// Sends the lines to `fd` instead of standard error; -1 restores standard error.
void setReportLineSinkForTesting(int fd);
