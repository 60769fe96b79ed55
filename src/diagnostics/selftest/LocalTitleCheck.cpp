/*
 * Checks the local title path on a project holding one 10-unit video clip. It verifies that an
 * end-title request lands at the end and that a quoted "Day one" request lands at the start. It
 * also verifies that a new-montage request is left to other planners and that the quoted text is
 * pulled out of fixed requests. The four flags fold into one CheckLine, which passes only when all
 * four hold.
 */
#include "diagnostics/selftest/LocalTitleCheck.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/ProbePredicate.h"
#include "diagnostics/selftest/ProbeRequest.h"
#include "magic/LocalBrain.h"
#include "magic/LocalTitle.h"

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

Project localTitleProject() {
    Project p;
    // A single clip on the first video track gives the start and end titles a definite span to sit
    // before or after.
    p.clips = SharedList<Clip>{Clip(p.videoTracks[0].id, ClipKind::video, 0, 10)};
    return p;
}

const QList<TitleTextRow> &titleTextRows() {
    // The rows cover straight double quotes, curly quotes with a curly apostrophe, and single
    // quotes around text that holds an apostrophe. The last row has no quoted text.
    static const QList<TitleTextRow> rows{
        {u"add a title at the end that says \"Mom doesn't know what ai is\""_s,
         u"Mom doesn't know what ai is"_s},
        {u"title \u201cIt\u2019s day one\u201d at the start"_s, u"It\u2019s day one"_s},
        {u"add a title saying 'Mom doesn't know' at the end"_s, u"Mom doesn't know"_s},
        {u"add a title at the end"_s, u""_s},
    };
    return rows;
}

CheckLine localTitleCheck() {
    const Project p = localTitleProject();
    const std::optional<Clip> endTitle =
        titleAfterRequest(u"add vlog title screen at the end"_s, p);
    const bool end = endTitle && isEndTitle(*endTitle, p);
    // A missing result from the unshown predicate counts as a failure through value_or(false).
    const bool start =
        isDayOneAtStart(titleAfterRequest(u"put a title saying \"Day one\" at the start"_s, p))
            .value_or(false);
    // The check passes only when the title rule declines this request.
    const bool newCut = !LocalTitle::handles(u"make a new montage with a title"_s, p);
    bool quotes = true;
    // Stops at the first row whose extracted title differs from the expected one.
    for (const TitleTextRow &row : titleTextRows())
        if (LocalBrain::requestedTitle(row.request) != row.title) {
            quotes = false;
            break;
        }
    const bool passed = end && start && newCut && quotes;
    return {passed, u"LOCAL TITLE "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" end="_s +
                        ReportText::flag(end) + u" start="_s + ReportText::flag(start) +
                        u" newCut="_s + ReportText::flag(newCut) + u" quotes="_s +
                        ReportText::flag(quotes)};
}

} // namespace SelfTest
