/*
 * Runs the AI RESULT SHOW check without any waiting. A project holds a 3 s solid on the first
 * video track and a 20 s sound on the second audio track. Twenty agent edits are built over it and
 * applied one by one to a copy, as the reference. The same edits go through the plain draft plan
 * and through the show planner, and the show plan is replayed. Its clips must equal the reference
 * by id, and its depth must be 0 to 4 and below the plain plan's.
 */
#include "diagnostics/selftest/ResultShowCheck.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/ProbePredicate.h"
#include "diagnostics/selftest/ProbeRequest.h"
#include "magic/AgentHandover.h"
#include "magic/DraftPlan.h"

#include <QHash>

using namespace Qt::Literals::StringLiterals;

namespace {

QHash<QUuid, Clip> resultShowClipsByID(const Project &project) {
    // Keyed by id so the comparison ignores the order clips are stored in.
    QHash<QUuid, Clip> byID;
    for (const Clip &c : project.clips)
        byID.insert(c.id, c);
    return byID;
}

} // namespace

namespace SelfTest {

ShowPlanner handoverShowPlanner() {
    return [](const Project &base, const QList<MagicEdit> &edits) {
        return AgentHandover::showPlan(base, edits).plan;
    };
}

CheckLine resultShowCheck(const ShowPlanner &show) {
    Project p;
    const QUuid v1 = p.videoTracks[0].id, a2 = p.audioTracks[1].id;
    const Clip s(v1, ClipKind::solid, 0, 3);
    const Clip m(a2, ClipKind::audio, 0, 20);
    p.clips = SharedList<Clip>{s, m};

    QList<MagicEdit> edits{MagicEdit::remove({s.id}, false)};
    // One remove, plus three edits for each of six clips, plus one gain: 1 + 18 + 1 = 20 edits.
    for (int i = 0; i < 6; ++i) {
        const Clip c(v1, ClipKind::solid, i, 5);
        edits.append(MagicEdit::place({c}));
        edits.append(MagicEdit::trimTail({c.id}, i + 5, i + 1));
        edits.append(MagicEdit::fadeIn(c.id, 0.2));
    }
    edits.append(MagicEdit::gain(m.id, 0, -6));

    Project direct = p;
    for (const MagicEdit &edit : edits)
        edit.apply(direct, 1.0);
    const MagicPlan plain = DraftPlan::plan(p, edits);
    const MagicPlan shown = show(p, edits);
    const bool same = resultShowClipsByID(replayPlan(shown)) == resultShowClipsByID(direct);
    const int depth = planDepth(shown), plainDepth = planDepth(plain);
    // Example: a plain depth of 7 with a shown depth of 3 passes. A shown depth of 5 fails even
    // though it is below 7, and a negative depth always fails.
    const bool passed = same && depth >= 0 && depth <= 4 && depth < plainDepth;
    return {passed, u"AI RESULT SHOW "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" same="_s +
                        ReportText::flag(same) + u" depth="_s + QString::number(depth) +
                        u" (was "_s + QString::number(plainDepth) + u") tasks="_s +
                        QString::number(shown.tasks.size())};
}

} // namespace SelfTest
