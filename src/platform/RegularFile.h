// Reading a file named by the user or a document: only a regular file is opened, and the check
// is made on the opened descriptor. The open itself is non-blocking, so a FIFO or device with
// that name is refused at once instead of holding the calling thread until a writer comes.
#pragma once

#include <QFile>
#include <QString>

namespace RegularFile {

// A read-only, close-on-exec descriptor in blocking mode on a regular file; -1 otherwise,
// with a sentence in `reason`.
int openDescriptor(const QString &path, QString *reason = nullptr);

// Opens `file` (named already) read-only on such a descriptor, which it then owns.
bool open(QFile &file, QString *reason = nullptr);

// True when the path opens as a regular file now.
bool isReadable(const QString &path, QString *reason = nullptr);

} // namespace RegularFile
