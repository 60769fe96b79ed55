// The DOWNLOAD check: the music download of the tool server, without a network. One of the
// run's own sound files is fetched through a file link with a title, page and licence; a local
// web page and a plain-HTTP link must both be refused and leave nothing behind. Downloads go
// into the scratch folder "download-test" of the output folder. Main thread.
#pragma once

#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QString>

namespace SelfTest {

inline constexpr char downloadPageLink[] = "https://music.example.com/tracks/test-track-one";
inline constexpr char downloadHttpLink[] = "http://music.example.com/files/test-track-one.mp3";

struct DownloadVerdict {
    bool kept = false;
    bool notes = false;
    bool refusedPage = false;
    bool refusedHTTP = false;
    int leftovers = 0;
    QString error; // "DOWNLOAD FAIL <error>" when the check can't start

    bool passed() const {
        return error.isEmpty() && kept && notes && refusedPage && refusedHTTP && leftovers == 0;
    }
    // "DOWNLOAD OK kept=true notes=true refusedPage=true refusedHTTP=true leftovers=0"
    QString line() const;
};

// The file the first download fetches: the first sound asset's, else the first video's with
// sound; empty when there is neither.
QString downloadSource(const Project &project);

// `httpLink` is the plain-HTTP link that must be refused before any connection is made.
QCoro::Task<DownloadVerdict>
probeDownload(QString outDir, Project project,
              QString httpLink = QString::fromLatin1(downloadHttpLink));

// Probes, writes the line and ANDs the verdict into `ok`.
QCoro::Task<> checkDownload(QString outDir, Project project, bool &ok,
                            QString httpLink = QString::fromLatin1(downloadHttpLink));

} // namespace SelfTest
