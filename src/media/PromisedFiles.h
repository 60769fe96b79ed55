// Files another application promises in a drop and writes only after it, one by one. The
// editor model counts on the expected number and on one report per file: its path once
// written, or an error.
#pragma once

#include <QString>

#include <functional>

class PromisedFileSource {
  public:
    // `index` is the file's place among the source's files; the reports may come in any order
    // and on any thread.
    using FileWritten = std::function<void(int index, const QString &path)>;
    using FileFailed = std::function<void(int index, const QString &message)>;

    virtual ~PromisedFileSource() = default;

    // The number of files promised; a source that can't tell says 0 and counts as one file.
    virtual int count() const = 0;
    // Starts writing the files into `destinationFolder`, which exists; reports each file once.
    virtual void start(const QString &destinationFolder, FileWritten onFile,
                       FileFailed onError) = 0;
    // Stops writing; no report starts after it returns.
    virtual void cancel() = 0;
};
