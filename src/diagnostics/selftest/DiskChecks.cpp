// The checks of media as it lives on disk: relinking, files changed, replaced or rotated,
// received from another application, where imports show, files still opening, ripple trims,
// and library folders kept in step with the disk.
#include "diagnostics/ReportLine.h"
#include "diagnostics/selftest/FoldersCheck.h"
#include "diagnostics/selftest/ImportShownCheck.h"
#include "diagnostics/selftest/OpeningCheck.h"
#include "diagnostics/selftest/PromisedFilesCheck.h"
#include "diagnostics/selftest/RelinkCheck.h"
#include "diagnostics/selftest/ReloadCheck.h"
#include "diagnostics/selftest/ReplacedFileCheck.h"
#include "diagnostics/selftest/RotatedReloadCheck.h"
#include "diagnostics/selftest/SelfTestChecks.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Writes the check's line to standard error and folds its verdict into the run. Once any check
// fails, `run.ok` stays false for the rest of the run.
void diskReport(SelfTest::RunState &run, const SelfTest::CheckLine &result) {
    writeLineToStandardError(result.line);
    run.ok = run.ok && result.passed;
}

// RELINK runs before RELOAD, and they share one entry. `run.media` is dereferenced, so it must be
// set before this runs.
QCoro::Task<> relinkAndReload(SelfTest::RunState &run) {
    auto relink = SelfTest::relinkCheck(run.mediaDir, *run.media, run.outDir);
    diskReport(run, co_await relink);
    auto reload = SelfTest::reloadCheck(run.mediaDir, *run.media, run.outDir);
    diskReport(run, co_await reload);
}

// The opening check is awaited. The ripple trim check gives its line directly, so it is reported
// at once, after the opening check.
QCoro::Task<> openingAndRippleTrim(SelfTest::RunState &run) {
    auto opening = SelfTest::openingCheck();
    diskReport(run, co_await opening);
    diskReport(run, SelfTest::rippleTrimCheck());
}

QCoro::Task<> importShown(SelfTest::RunState &run) {
    auto check = SelfTest::importShownCheck(run.mediaDir, run.outDir);
    diskReport(run, co_await check);
}

QCoro::Task<> promisedFiles(SelfTest::RunState &run) {
    auto check = SelfTest::promisedFilesCheck(run.mediaDir, run.outDir);
    diskReport(run, co_await check);
}

QCoro::Task<> replacedFile(SelfTest::RunState &run) {
    auto check = SelfTest::replacedFileCheck(run.mediaDir, run.outDir);
    diskReport(run, co_await check);
}

QCoro::Task<> rotatedReload(SelfTest::RunState &run) {
    auto check = SelfTest::rotatedReloadCheck(run.outDir);
    diskReport(run, co_await check);
}

// FOLDERS gives several lines, and each is written and counted on its own. Any one failing line
// fails the run, and an empty list leaves `ok` as it was.
QCoro::Task<> folders(SelfTest::RunState &run) {
    auto check = SelfTest::foldersCheck(run.mediaDir, run.outDir);
    const QList<SelfTest::CheckLine> lines = co_await check;
    for (const SelfTest::CheckLine &line : lines)
        diskReport(run, line);
}

} // namespace

namespace SelfTest {

// Each entry pairs the names it reports under with the coroutine that runs those checks; the first
// two entries each cover two names.
QList<CheckEntry> diskChecks() {
    return {
        {{u"RELINK"_s, u"RELOAD"_s}, relinkAndReload},
        {{u"OPENING"_s, u"RIPPLE TRIM"_s}, openingAndRippleTrim},
        {{u"IMPORT SHOWN"_s}, importShown},
        {{u"PROMISED FILES"_s}, promisedFiles},
        {{u"REPLACED FILE"_s}, replacedFile},
        {{u"RELOAD ROTATED"_s}, rotatedReload},
        {{u"FOLDERS"_s}, folders},
    };
}

} // namespace SelfTest
