// PROMISED FILES: files another application promises are received into a held folder while the
// project has no document. A received file stays there while unsaved, held files nobody uses
// are cleared, and the first save moves the used ones into "From Photos" beside the document,
// which is the folder in use from then on. Main thread only.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"
#include "media/PromisedFiles.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace SelfTest {

// Stands in for the other application: writes one copy of `source`, named `name`, into the
// folder it is given, and reports it.
class CopyingFileSource : public PromisedFileSource {
  public:
    CopyingFileSource(QString source, QString name);
    int count() const override { return 1; }
    void start(const QString &destinationFolder, FileWritten onFile, FileFailed onError) override;
    void cancel() override {}

  private:
    QString m_source;
    QString m_name;
};

// Holds files in `outDir`/held-test (removed at the end) through PromisedMedia's override,
// which is none again afterwards.
QCoro::Task<CheckLine> promisedFilesCheck(QString mediaDir, QString outDir);

} // namespace SelfTest
