/*
 * Runs three downloads in turn into a marked scratch folder and scores what they leave. The first
 * fetches a real sound file through a file link, with a title, a page and a licence. The second
 * fetches a written HTML page through a file link, and the third uses the plain-HTTP link without
 * setting allowFile. Each fetch's callback is bridged to a coroutine through a QPromise, so the
 * check awaits it while the main loop turns. Afterwards the folder's Sources.txt, the kept file's
 * name and any "page" entries are read into the verdict.
 */
#include "diagnostics/selftest/DownloadCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/selftest/ScratchFolder.h"
#include "mcp/MediaDownload.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QSaveFile>

#include <memory>

using namespace Qt::StringLiterals;

namespace SelfTest {

namespace {

const QString downloadTitle = u"Test: Track/One"_s;
// The check expects the saved name to be the title with ':' and '/' each turned into a space:
// "Test: Track/One" gives "Test  Track One", with two spaces. Only the start of the file name is
// compared, so an added extension still matches.
const QString downloadExpectedName = u"Test  Track One"_s;
const QString downloadLicence = u"CC0, no attribution"_s;

QString downloadFlag(bool value) { return value ? u"true"_s : u"false"_s; }

// One download, its answer awaited while the main loop turns.
QCoro::Task<MediaDownload::Outcome> downloadOnce(MediaDownload::Request request) {
    // The context lives in the coroutine frame, so it stays alive for the whole await of this one
    // fetch.
    QObject context;
    // The promise is shared with the callback, so it lives as long as either of them holds it.
    auto promise = std::make_shared<QPromise<MediaDownload::Outcome>>();
    QFuture<MediaDownload::Outcome> future = promise->future();
    // The promise is started before the fetch. The callback adds the single result and finishes
    // the promise, and that is what resumes the awaiting future.
    promise->start();
    MediaDownload::fetch(request, &context, [promise](MediaDownload::Outcome outcome) {
        promise->addResult(std::move(outcome));
        promise->finish();
    });
    co_return co_await future;
}

} // namespace

QString DownloadVerdict::line() const {
    if (!error.isEmpty())
        return u"DOWNLOAD FAIL "_s + error;
    return u"DOWNLOAD "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" kept="_s + downloadFlag(kept) +
           u" notes="_s + downloadFlag(notes) + u" refusedPage="_s + downloadFlag(refusedPage) +
           u" refusedHTTP="_s + downloadFlag(refusedHTTP) + u" leftovers="_s +
           QString::number(leftovers);
}

// Sound assets are searched first. A video counts only when it has sound. toLocalFile gives an
// empty path when the playback URL is not a local file.
QString downloadSource(const Project &project) {
    for (const MediaAsset &asset : project.assets)
        if (asset.kind == MediaKind::audio)
            return asset.playbackURL().toLocalFile();
    for (const MediaAsset &asset : project.assets)
        if (asset.kind == MediaKind::video && asset.hasAudio)
            return asset.playbackURL().toLocalFile();
    return {};
}

QCoro::Task<DownloadVerdict> probeDownload(QString outDir, Project project, QString httpLink) {
    DownloadVerdict verdict;
    // A marked scratch folder, so the next run can empty it and save the plain name again.
    const ScratchFolder::Outcome scratch = ScratchFolder::prepare(outDir, u"download-test"_s);
    if (scratch.path.isEmpty()) {
        verdict.error = scratch.message;
        co_return verdict;
    }
    const QString folder = scratch.path;
    const QString source = downloadSource(project);
    // The page is written into the output folder, not the scratch folder. Any entry named "page…"
    // that turns up in the scratch folder must therefore have come from the second download.
    const QString page = QDir(outDir).filePath(u"page.html"_s);
    {
        QSaveFile file(page);
        if (file.open(QIODevice::WriteOnly)) {
            file.write("<html>not audio</html>");
            file.commit();
        }
    }
    // The page is written before this test, so it exists even when the check ends early for lack
    // of sound.
    if (source.isEmpty()) {
        verdict.error = u"no audio to test with"_s;
        co_return verdict;
    }

    MediaDownload::Request first;
    first.link = QUrl::fromLocalFile(source).toString(QUrl::FullyEncoded);
    first.folder = folder;
    first.name = downloadTitle;
    first.source = QString::fromLatin1(downloadPageLink);
    first.licence = downloadLicence;
    // The first two requests allow a file link. The third does not set allowFile, so only its
    // plain-HTTP scheme is tested.
    first.allowFile = true;
    auto firstDownload = downloadOnce(first);
    const MediaDownload::Outcome saved = co_await firstDownload;

    MediaDownload::Request second;
    second.link = QUrl::fromLocalFile(page).toString(QUrl::FullyEncoded);
    second.folder = folder;
    second.allowFile = true;
    auto secondDownload = downloadOnce(second);
    const MediaDownload::Outcome pageAnswer = co_await secondDownload;
    // A refusal is read as no saved path. Any path at all counts as accepted.
    verdict.refusedPage = !pageAnswer.savedPath;

    MediaDownload::Request third;
    third.link = httpLink;
    third.folder = folder;
    auto thirdDownload = downloadOnce(third);
    const MediaDownload::Outcome httpAnswer = co_await thirdDownload;
    verdict.refusedHTTP = !httpAnswer.savedPath;

    QFile notesFile(QDir(folder).filePath(u"Sources.txt"_s));
    const QString notes =
        notesFile.open(QIODevice::ReadOnly) ? QString::fromUtf8(notesFile.readAll()) : QString();
    // Both the licence and the page link must appear in Sources.txt. A missing or unreadable file
    // gives empty notes and so false.
    verdict.notes =
        notes.contains(downloadLicence) && notes.contains(QString::fromLatin1(downloadPageLink));
    // The first download counts as kept only when its path is a regular file whose name begins
    // with the expected name.
    verdict.kept = saved.savedPath && QFileInfo(*saved.savedPath).isFile() &&
                   QFileInfo(*saved.savedPath).fileName().startsWith(downloadExpectedName);
    // All entries are listed, hidden and system ones included, and each whose name begins with
    // "page" adds one leftover.
    for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::Hidden |
                                                      QDir::System | QDir::NoDotAndDotDot))
        if (name.startsWith(u"page"_s))
            ++verdict.leftovers;
    co_return verdict;
}

QCoro::Task<> checkDownload(QString outDir, Project project, bool &ok, QString httpLink) {
    auto probing = probeDownload(outDir, project, httpLink);
    const DownloadVerdict verdict = co_await probing;
    writeLineToStandardError(verdict.line());
    // This step can only turn `ok` from true to false, never back.
    ok = ok && verdict.passed();
}

} // namespace SelfTest
