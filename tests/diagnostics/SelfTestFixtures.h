// Helpers shared by the in-process self-test suites: media made by ffmpeg, report lines caught
// in a file, coroutines run to their end.
#pragma once

#include "ProgramRun.h"
#include "diagnostics/ReportLine.h"

#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryFile>

#include <memory>

namespace selftestfixtures {

inline bool makeMedia(const QStringList &arguments) { return makeTestMedia(arguments); }

// Report lines go to a temporary file while the object lives.
class CaughtLines {
  public:
    CaughtLines() {
        m_file.open();
        setReportLineSinkForTesting(m_file.handle());
    }
    ~CaughtLines() { setReportLineSinkForTesting(-1); }
    QStringList lines() {
        QFile reader(m_file.fileName());
        if (!reader.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(reader.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }

  private:
    QTemporaryFile m_file;
};

} // namespace selftestfixtures
