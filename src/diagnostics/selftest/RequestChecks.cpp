/*
 * Lists the request-side checks as run steps, in the order they run. requestEntry turns each check
 * that returns its line at once into a coroutine step. That step writes the line to standard error
 * and folds its pass into the run's `ok`. LOCAL COMBINED is the one check that returns a task, so
 * its step awaits it before reporting in the same way.
 */
#include "diagnostics/selftest/SelfTestChecks.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/selftest/FolderMentionCheck.h"
#include "diagnostics/selftest/HistoryCheck.h"
#include "diagnostics/selftest/LocalAddCheck.h"
#include "diagnostics/selftest/LocalCaptionsCheck.h"
#include "diagnostics/selftest/LocalCombinedCheck.h"
#include "diagnostics/selftest/LocalTitleCheck.h"
#include "diagnostics/selftest/LocalZoomCheck.h"
#include "diagnostics/selftest/MarkerMentionsCheck.h"
#include "diagnostics/selftest/ResultShowCheck.h"
#include "diagnostics/selftest/SearchWordsCheck.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// `ok` is only ANDed, so one failed check keeps the whole run failed.
void requestReport(SelfTest::RunState &run, const SelfTest::CheckLine &result) {
    writeLineToStandardError(result.line);
    run.ok = run.ok && result.passed;
}

// A check that needs no wait, as a step of the run.
SelfTest::CheckEntry requestEntry(QString tag, SelfTest::CheckLine (*check)()) {
    // The function pointer is captured by value; the step finishes without ever suspending.
    return {{std::move(tag)}, [check](SelfTest::RunState &run) -> QCoro::Task<> {
                requestReport(run, check());
                co_return;
            }};
}

} // namespace

namespace SelfTest {

QList<CheckEntry> requestChecks() {
    // Captureless lambdas convert to the plain function pointer requestEntry takes.
    // resultShowCheck has a defaulted parameter, so its own address would not have that type.
    return {
        requestEntry(u"HISTORY"_s, [] { return historyCheck(); }),
        requestEntry(u"AI RESULT SHOW"_s, [] { return resultShowCheck(); }),
        requestEntry(u"SEARCH WORDS"_s, [] { return searchWordsCheck(); }),
        requestEntry(u"MARKER MENTIONS"_s, markerMentionsCheck),
        requestEntry(u"LOCAL TITLE"_s, localTitleCheck),
        requestEntry(u"LOCAL CAPTIONS"_s, localCaptionsCheck),
        requestEntry(u"CAPTION UNDO"_s, captionUndoCheck),
        requestEntry(u"LOCAL ADD"_s, localAddCheck),
        {{u"LOCAL COMBINED"_s},
         [](RunState &run) -> QCoro::Task<> {
             // Named: GCC 12 destroys temporaries of a co_await full-expression twice.
             auto combined = localCombinedCheck();
             requestReport(run, co_await combined);
         }},
        requestEntry(u"LOCAL ZOOM"_s, [] { return localZoomCheck(); }),
        requestEntry(u"MENTION FOLDER"_s, folderMentionCheck),
    };
}

} // namespace SelfTest
