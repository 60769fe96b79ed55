/*
 * Runs the STICKY, TRACKS and TIMECODE probes on small in-memory projects and fixed texts.
 * probeSticky asks a FollowingMoves callable (the project's rippleMoves by default) which clips
 * follow a trimmed clip, then compares setSpeed with and without ripple. probeTracks decodes a
 * track record that has no solo or lock fields, then tries solo and lock. timecodeReadsPass feeds
 * fixed texts to a TimeReader, by default the timecode parser at 30 frames a second.
 */
#include "diagnostics/selftest/TimelineEditCheck.h"

#include "diagnostics/ReportText.h"
#include "model/Timecode.h"
#include "ui/kit/TimeStyleSetting.h"

#include <QJsonDocument>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

QString editVerdictWord(bool passed) { return passed ? u"OK"_s : u"FAIL"_s; }

// An ID missing from the moves counts as not moved; the start must match exactly.
bool movedTo(const Placement &moves, const QUuid &id, double start) {
    const auto it = moves.constFind(id);
    return it != moves.cend() && it->start == start;
}

} // namespace

namespace SelfTest {

FollowingMoves projectFollowingMoves() {
    return [](const Project &p, const Placement &changed) { return p.rippleMoves(changed); };
}

QString StickyVerdict::text() const {
    return u"STICKY "_s + editVerdictWord(passed()) + u" pulled="_s + ReportText::flag(pulled) +
           u" grew="_s + ReportText::flag(grew) + u" speed="_s + ReportText::flag(speed);
}

StickyVerdict probeSticky(const FollowingMoves &moves) {
    Project p;
    const QUuid v1 = p.videoTracks[0].id, a1 = p.audioTracks[0].id;
    const QUuid link = QUuid::createUuid();
    const Clip a(v1, ClipKind::solid, 0, 4);
    Clip b(v1, ClipKind::solid, 4, 2);
    b.linkID = link;
    const Clip c(v1, ClipKind::solid, 6, 1);
    Clip d(a1, ClipKind::solid, 4, 2);
    d.linkID = link;
    const Clip e(v1, ClipKind::solid, 9, 1);
    // Layout: a 0–4, b 4–6 (linked to d on A1 at 4–6), c 6–7, then a gap before e at 9–10.
    p.clips = SharedList<Clip>{a, b, c, d, e};

    StickyVerdict v;
    Clip shorter = a;
    shorter.trimEnd(3);
    const Placement pulled = moves(p, Placement{{a.id, shorter}});
    // Shortened, a must pull b, c and the linked d 1 s earlier (4→3, 6→5, 4→3), while e, past the
    // gap, must not move.
    v.pulled = movedTo(pulled, b.id, 3) && movedTo(pulled, c.id, 5) && movedTo(pulled, d.id, 3) &&
               !pulled.contains(e.id);

    Clip longer = a;
    longer.trimEnd(7);
    Placement grown = moves(p, Placement{{a.id, longer}});
    // Lengthened, a must push c from 6 to 9 and e from 9 to 10.
    v.grew = movedTo(grown, c.id, 9) && movedTo(grown, e.id, 10);
    grown.insert(a.id, longer);
    // a's new placement is added so fits() judges the whole result, the trimmed clip included.
    v.grew = v.grew && p.fits(grown);

    Project q;
    const QUuid qv1 = q.videoTracks[0].id;
    const Clip f(qv1, ClipKind::video, 0, 4), g(qv1, ClipKind::solid, 4, 2);
    q.clips = SharedList<Clip>{f, g};
    Project q2 = q;
    q2.setSpeed(2, {f.id}, false);
    q.setSpeed(2, {f.id}, true);
    const std::optional<Clip> qf = q.clip(f.id), qg = q.clip(g.id), q2g = q2.clip(g.id);
    // A 4 s clip at 2× must last 2 s. With ripple the following solid moves from 4 to 2; without
    // ripple it stays at 4.
    v.speed = qf && qg && q2g && qf->duration == 2 && qg->start == 2 && q2g->start == 4;
    return v;
}

QString TracksVerdict::text() const {
    return u"TRACKS "_s + editVerdictWord(passed()) + u" decode="_s + ReportText::flag(decode) +
           u" solo="_s + ReportText::flag(solo) + u" lock="_s + ReportText::flag(lock);
}

TracksVerdict probeTracks() {
    TracksVerdict v;
    const QJsonDocument record = QJsonDocument::fromJson(
        R"({"id":"6F1D8C64-1B2E-4C38-9A6E-0B9C1F6A1B2C","kind":"audio","hidden":false,"muted":false,"gainDB":0})"_ba);
    const std::optional<Track> old =
        record.isObject() ? decodeRecord<Track>(record.object()) : std::nullopt;
    // The record has no solo or locked key, so decoding must leave both false.
    v.decode = old && !old->solo && !old->locked;

    Project p;
    p.updateTrack(p.audioTracks[1].id, [](Track &t) { t.solo = true; });
    // Soloing the second audio track must silence the first and keep the second audible.
    v.solo = !p.isAudible(p.audioTracks[0]) && p.isAudible(p.audioTracks[1]);

    p.updateTrack(p.videoTracks[0].id, [](Track &t) { t.locked = true; });
    const Clip x(p.videoTracks[0].id, ClipKind::solid, 0, 1);
    const Clip y(p.videoTracks[1].id, ClipKind::solid, 0, 1);
    p.clips = SharedList<Clip>{x, y};
    // Only the clip on the unlocked track may remain selectable.
    v.lock = p.unlockedClipIDs({x.id, y.id}) == IDSet{y.id};
    return v;
}

TimeReader currentTimeReader() {
    return [](const QString &text) { return Timecode::parse(text, 30); };
}

// Expected values at 30 fps: "12" gives 0.4 s (12 frames); "00:00:02:15" gives 2.5 s (2 s plus 15
// frames); "1:02:03" gives 62.1 s (62 s plus 3 frames). "abc" must give no value.
bool timecodeReadsPass(const TimeReader &read) {
    const struct {
        const char *text;
        std::optional<double> seconds;
    } cases[] = {{"1000", 10.0},
                 {"1:02:03", 62.1},
                 {"00:00:02:15", 2.5},
                 {"12", 0.4},
                 {"abc", std::nullopt}};
    for (const auto &c : cases) {
        const std::optional<double> got = read(QString::fromLatin1(c.text));
        // Stops at the first case whose presence of a value differs from the expected one.
        if (got.has_value() != c.seconds.has_value())
            return false;
        if (got && !(std::fabs(*got - *c.seconds) < 1e-9))
            return false;
    }
    return true;
}

QString timecodeText(bool passed) { return u"TIMECODE "_s + editVerdictWord(passed); }

} // namespace SelfTest
