/*
 * Builds small projects, retimes clips through a RetimeRules pair of callables (the project's own
 * setSpeed and retimeClips by default) and records the resulting spans into verdict structs. Each
 * verdict's text() gives the report line. Each probe builds a fresh project or works on a copy, so
 * the probes share no state and can run in any order. Overlap is judged per track after sorting by
 * start, with a small tolerance for rounding.
 */
#include "diagnostics/selftest/SpeedCheck.h"

#include "diagnostics/ReportText.h"

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

QString speedVerdictWord(bool passed) { return passed ? u"OK"_s : u"FAIL"_s; }

// Each pair becomes a two-number list inside an outer list, so {(0,1),(1,2)} prints as nested
// lists.
QString spanListText(const QList<std::pair<double, double>> &spans) {
    QStringList items;
    for (const auto &[start, end] : spans)
        items.append(
            ReportText::list(QStringList{ReportText::number(start), ReportText::number(end)}));
    return ReportText::list(items);
}

// The sort is stable, so clips with equal starts keep their order in the project.
QList<Clip> clipsOnTrackByStart(const Project &p, const QUuid &track) {
    QList<Clip> clips;
    for (const Clip &c : p.clips)
        if (c.trackID == track)
            clips.append(c);
    std::stable_sort(clips.begin(), clips.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });
    return clips;
}

bool inOrderWithoutOverlap(const QList<Clip> &clips) {
    for (qsizetype i = 1; i < clips.size(); ++i)
        if (clips[i].start < clips[i - 1].end() - 0.000001)
            return false;
    return true;
}

QStringList clipSpanTexts(const QList<Clip> &clips, const char *format) {
    QStringList texts;
    for (const Clip &c : clips)
        texts.append(ReportText::format(format, c.start, c.end()));
    return texts;
}

QString quotedList(const QStringList &texts) {
    QStringList quoted;
    for (const QString &t : texts)
        quoted.append(u'"' + t + u'"');
    return ReportText::list(quoted);
}

} // namespace

namespace SelfTest {

RetimeRules RetimeRules::ofProject() {
    return {[](Project &p, double speed, const IDSet &ids, bool ripple) {
                p.setSpeed(speed, ids, ripple);
            },
            [](Project &p, const IDSet &ids, bool ripple, const std::function<void(Clip &)> &c) {
                p.retimeClips(ids, ripple, c);
            }};
}

// Comparison is exact. At 2× the two 2 s clips must shrink to 0–1 and 1–2 while the solid stays at
// 4–5. At 0.5× they must become 0–4 and 4–8, and the solid must be pushed to 8–9. The lists follow
// the order of the clips in the project: first, second, solid.
bool SpeedGroupVerdict::passed() const {
    const QList<std::pair<double, double>> wantFast{{0, 1}, {1, 2}, {4, 5}};
    const QList<std::pair<double, double>> wantSlow{{0, 4}, {4, 8}, {8, 9}};
    return fast == wantFast && slow == wantSlow;
}

QString SpeedGroupVerdict::text() const {
    return u"SPEED GROUP "_s + speedVerdictWord(passed()) + u" fast="_s + spanListText(fast) +
           u" slow="_s + spanListText(slow);
}

SpeedGroupVerdict probeSpeedGroup(const Project &base, const MediaAsset &videoAsset,
                                  const RetimeRules &rules) {
    Project p;
    // Assets are copied so the clips' assetID resolves to real media.
    p.assets = base.assets;
    const QUuid v1 = p.videoTracks[0].id;
    Clip first(v1, ClipKind::video, 0, 2);
    first.assetID = videoAsset.id;
    Clip second(v1, ClipKind::video, 2, 2);
    second.assetID = videoAsset.id;
    // The second clip continues the footage where the first one's 2 s end.
    second.sourceStart = 2;
    p.clips = SharedList<Clip>{first, second, Clip(v1, ClipKind::solid, 4, 1)};

    const auto spansAt = [&](double speed) {
        // Each speed is applied to its own copy, so the slow result is not built on the fast one.
        Project copy = p;
        rules.setSpeed(copy, speed, {first.id, second.id}, false);
        QList<std::pair<double, double>> spans;
        for (const Clip &c : copy.clips)
            spans.append({c.start, c.end()});
        return spans;
    };
    return {spansAt(2), spansAt(0.5)};
}

QString SpeedManyVerdict::text() const {
    return u"SPEED MANY STICKY "_s + speedVerdictWord(passed()) + u" noOverlap="_s +
           ReportText::flag(noOverlap) + u" grew="_s + ReportText::flag(grew) + u' ' +
           quotedList(spans);
}

// Four 1 s clips at 4× lie back to back from 0 to 4. Set to 1× with ripple, each must grow to
// about 4 s (within 0.01) and the track must stay free of overlap.
SpeedManyVerdict probeSpeedManySticky(const RetimeRules &rules) {
    Project p;
    const QUuid t = p.videoTracks[0].id;
    IDSet ids;
    for (int i = 0; i < 4; ++i) {
        Clip c(t, ClipKind::video, i, 1);
        c.assetID = QUuid::createUuid(); // names no asset: no media end limits the retime
        c.speed = 4;
        ids.insert(c.id);
        p.clips.append(c);
    }
    Project copy = p;
    rules.retime(copy, ids, true, [](Clip &c) { c.speed = 1; });
    const QList<Clip> sorted = clipsOnTrackByStart(copy, t);
    SpeedManyVerdict v;
    v.noOverlap = inOrderWithoutOverlap(sorted);
    v.grew = std::all_of(sorted.begin(), sorted.end(),
                         [](const Clip &c) { return std::fabs(c.duration - 4) < 0.01; });
    v.spans = clipSpanTexts(sorted, "%.1f-%.1f");
    return v;
}

QString SpeedMixedVerdict::text() const {
    // Only the first three problems go into the line.
    return u"SPEED MIXED "_s + speedVerdictWord(passed()) + u' ' +
           problems.mid(0, 3).join(u" | "_s);
}

// Each pair shares one asset and one link ID. The starts accumulate as 0, 0.8, 1.6, 2.8, 5.3 and
// 6.2, so the last pair ends at 9.2.
Project speedMixedFixture() {
    static constexpr double lengths[] = {0.8, 0.8, 1.2, 2.5, 0.9, 3.0};
    static constexpr double speeds[] = {1, 6, 4, 2, 6, 1.5};
    Project p;
    const QUuid v = p.videoTracks[0].id, a = p.audioTracks[0].id;
    double start = 0;
    for (int i = 0; i < 6; ++i) {
        const QUuid asset = QUuid::createUuid(), link = QUuid::createUuid();
        for (const auto &[track, kind] :
             {std::pair{v, ClipKind::video}, std::pair{a, ClipKind::audio}}) {
            Clip c(track, kind, start, lengths[i]);
            c.assetID = asset;
            c.linkID = link;
            c.speed = speeds[i];
            p.clips.append(c);
        }
        start += lengths[i];
    }
    return p;
}

SpeedMixedVerdict probeSpeedMixed(const RetimeRules &rules) {
    // Each pick indexes the fixture's video clips in project order. Five picks in two ripple modes
    // make ten retimes, each on a fresh fixture.
    const QList<QList<int>> picks{{2, 3}, {1, 3}, {0, 1, 2, 3, 4, 5}, {3, 4, 5}, {2}};
    SpeedMixedVerdict v;
    for (const bool sticky : {true, false}) {
        for (const QList<int> &pick : picks) {
            Project p = speedMixedFixture();
            QList<QUuid> videos;
            for (const Clip &c : p.clips)
                if (c.kind == ClipKind::video)
                    videos.append(c.id);
            IDSet ids;
            for (const int i : pick)
                ids.insert(videos.value(i));
            // withLinkedClips adds the audio partners so both tracks are retimed. Clearing the
            // ramp makes speed 1 uniform over the whole clip.
            rules.retime(p, p.withLinkedClips(ids), sticky, [](Clip &c) {
                c.speed = 1;
                c.ramp.reset();
            });
            for (const QUuid &track : {p.videoTracks[0].id, p.audioTracks[0].id}) {
                // Each track is judged on its own, so one retime can add up to two problems.
                const QList<Clip> clips = clipsOnTrackByStart(p, track);
                if (inOrderWithoutOverlap(clips))
                    continue;
                v.problems.append(u"sticky="_s + ReportText::flag(sticky) + u" picks="_s +
                                  ReportText::list(pick) + u' ' +
                                  clipSpanTexts(clips, "%.2f-%.2f").join(u' '));
            }
        }
    }
    return v;
}

} // namespace SelfTest
