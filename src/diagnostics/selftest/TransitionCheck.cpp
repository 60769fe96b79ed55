/*
 * Builds small projects in code and checks the transition rules against them. Each probe uses
 * Project methods, CompositionBuilder or an EditorModel of its own, and returns flags that its
 * text() lists after the check's name. TRANSITIONS reads spans and plans through TransitionRules
 * so those two functions can be swapped. The other probes call the project or model directly.
 */
#include "diagnostics/selftest/TransitionCheck.h"

#include "diagnostics/ReportText.h"
#include "editor/EditorModel.h"
#include "media/MediaStore.h"
#include "render/CompositionBuilder.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

QString verdictWord(bool passed) { return passed ? u"OK"_s : u"FAIL"_s; }

bool hasTransition(const Project &p, const QUuid &id) {
    const Clip *c = p.findClip(id);
    return c && c->transitionIn.has_value();
}

Clip roomClip(const QUuid &track, ClipKind kind, double start, const MediaAsset &asset,
              const QUuid &link) {
    // Each clip lasts 4 s from its source start, so with a 4 s asset it uses the whole file.
    Clip c(track, kind, start, 4);
    c.assetID = asset.id;
    c.linkID = link;
    return c;
}

// The clip and the one before it are looked up afresh; either missing makes the term false.
bool transitionIsFull(const Project &p, const QUuid &id, double length) {
    const std::optional<Clip> clip = p.clip(id);
    if (!clip)
        return false;
    const std::optional<Clip> before = p.clipBefore(*clip);
    if (!before)
        return false;
    const std::optional<TransitionSpan> span = p.transitionSpan(*before, *clip);
    // The tolerance of 0.02 s is less than one frame at 30 fps.
    return span && span->end - span->start >= length - 0.02;
}

} // namespace

namespace SelfTest {

QString ShortHandlesVerdict::text() const {
    return u"TRANSITION SHORT HANDLES "_s + verdictWord(passed()) + u" built="_s +
           ReportText::flag(built) + u" rolls="_s + ReportText::number(rolls);
}

Project shortHandlesFixture(const Project &base, const MediaAsset &videoAsset) {
    Q_UNUSED(base);
    // The outgoing pair starts d - 2.9 into the source and lasts 2.9 s, so it ends exactly at d.
    // That is 0.036 s short of the duration the asset claims.
    const double d = videoAsset.duration;
    Project p;
    p.fps = 29.97;
    MediaAsset claimed = videoAsset;
    claimed.duration = d + 0.036;
    p.assets = SharedList<MediaAsset>{claimed};
    const QUuid v1 = p.videoTracks[0].id, a1 = p.audioTracks[0].id;
    const QUuid l1 = QUuid::createUuid(), l2 = QUuid::createUuid();
    const auto clip = [&](const QUuid &track, ClipKind kind, double start, double length,
                          double sourceStart, const QUuid &link) {
        Clip c(track, kind, start, length);
        c.assetID = claimed.id;
        c.sourceStart = sourceStart;
        c.linkID = link;
        return c;
    };
    Clip incoming = clip(v1, ClipKind::video, 2.9, 3, 0, l2);
    // The 0.8 s dissolve sits on the incoming picture clip only. Its audio partner gets no
    // transition.
    incoming.transitionIn = Transition{TransitionKind::dissolve, 0.8};
    p.clips = SharedList<Clip>{clip(v1, ClipKind::video, 0, 2.9, d - 2.9, l1),
                               clip(a1, ClipKind::audio, 0, 2.9, d - 2.9, l1), incoming,
                               clip(a1, ClipKind::audio, 2.9, 3, 0, l2)};
    return p;
}

ShortHandlesVerdict probeShortHandles(const Project &fixture, MediaStore &media) {
    ShortHandlesVerdict v;
    CompositionBuilder::Options options;
    options.size = QSizeF(16, 16);
    const std::optional<BuiltTimeline> built = CompositionBuilder::build(fixture, media, options);
    v.built = built.has_value();
    // The emptiness test guards the index [0]. `rolls` counts the entries built for the first
    // audio track, and passing needs exactly 2.
    if (built && !fixture.audioTracks.isEmpty())
        v.rolls = int(built->audioTracks.value(fixture.audioTracks[0].id).size());
    return v;
}

TransitionRules TransitionRules::ofProject() {
    return {[](const Project &p, const Clip &from, const Clip &to) {
                return p.transitionSpan(from, to);
            },
            [](const Project &p, const Clip &clip) { return p.transitionPlan(clip); }};
}

QString TransitionsVerdict::text() const {
    return u"TRANSITIONS "_s + verdictWord(passed()) + u" head="_s + ReportText::flag(head) +
           u" plan="_s + ReportText::flag(plan) + u" dip="_s + ReportText::flag(dip) +
           u" conceal="_s + ReportText::flag(conceal);
}

TransitionsVerdict probeTransitions(const TransitionRules &rules) {
    Project p;
    const QUuid v1 = p.videoTracks[0].id;
    // Clip a runs from 0 to 2. Clip b runs from 2 to 3 at speed 4 from source second 2, with a 0.5
    // s dissolve in. The dissolve must span 1.5..2, ending at the cut and marked before it. The
    // plan for b must lead in by 0.5, with its reveal starting at 1.5.
    const Clip a(v1, ClipKind::video, 0, 2);
    Clip b(v1, ClipKind::video, 2, 1);
    b.sourceStart = 2;
    b.speed = 4;
    b.transitionIn = Transition{TransitionKind::dissolve, 0.5};
    p.clips = SharedList<Clip>{a, b};

    TransitionsVerdict v;
    const std::optional<TransitionSpan> head = rules.span(p, a, b);
    v.head = head && std::fabs(head->start - 1.5) < 1e-9 && head->end == 2 && head->before;
    const TransitionPlan plan = rules.plan(p, b);
    v.plan = std::fabs(plan.leadIn - 0.5) < 1e-9 && plan.reveal && plan.reveal->start == 1.5;

    // A dip to black of 1.0 s replaces the dissolve. Its span must straddle the cut from 1.5 to
    // 2.5, and the outgoing clip's plan must conceal up to the cut at 2.
    if (Clip *second = p.editClip(b.id))
        second->transitionIn = Transition{TransitionKind::dipToBlack, 1.0};
    const std::optional<Clip> dipped = p.clip(b.id);
    const std::optional<TransitionSpan> dip =
        dipped ? rules.span(p, a, *dipped) : std::optional<TransitionSpan>();
    v.dip = dip && dip->start == 1.5 && dip->end == 2.5;
    const TransitionPlan outgoing = rules.plan(p, a);
    v.conceal = outgoing.conceal && outgoing.conceal->end == 2;
    return v;
}

QString TransitionsManyVerdict::text() const {
    return u"TRANSITIONS MANY "_s + verdictWord(passed()) + u" both="_s + ReportText::flag(both) +
           u" undo="_s + ReportText::flag(undo);
}

TransitionsManyVerdict probeTransitionsMany() {
    Project fixture;
    const QUuid t = fixture.videoTracks[0].id;
    // Three 2 s solids placed end to end.
    const Clip p(t, ClipKind::solid, 0, 2), q(t, ClipKind::solid, 2, 2),
        r(t, ClipKind::solid, 4, 2);
    fixture.clips = SharedList<Clip>{p, q, r};

    EditorModel model(QString(), false);
    model.load(fixture, std::nullopt, false);
    // q and r get a default Transition in one call and p gets none. A single undo must then clear
    // both, which shows the edit is one undo step.
    model.updateTransitions({q.id, r.id}, [](std::optional<Transition> &in) { in = Transition{}; });
    TransitionsManyVerdict v;
    const Project &after = model.project();
    v.both =
        hasTransition(after, q.id) && hasTransition(after, r.id) && !hasTransition(after, p.id);
    model.undo();
    v.undo = !hasTransition(model.project(), q.id) && !hasTransition(model.project(), r.id);
    return v;
}

QString TransitionRoomVerdict::text() const {
    return u"TRANSITION ROOM "_s + verdictWord(passed()) + u" trimmed="_s +
           ReportText::flag(trimmed) + u" closed="_s + ReportText::flag(closed) + u" full="_s +
           ReportText::flag(full) + u" undo="_s + ReportText::flag(undo) + u" fits="_s +
           ReportText::flag(fits) + u" slowed="_s + ReportText::flag(slowed);
}

Project transitionRoomFixture() {
    Project p;
    MediaAsset asset;
    asset.path = u"/tmp/Wick.mov"_s;
    asset.name = u"Wick.mov"_s;
    asset.kind = MediaKind::video;
    asset.duration = 4.0;
    asset.width = 1920;
    asset.height = 1080;
    asset.fps = 30;
    asset.hasAudio = true;
    p.assets = SharedList<MediaAsset>{asset};
    const QUuid v = p.videoTracks[0].id, a = p.audioTracks[0].id;
    // The pairs start at 0, 4 and 8. Each video and audio clip in a pair shares one fresh link ID.
    for (int pair = 0; pair < 3; ++pair) {
        const QUuid link = QUuid::createUuid();
        p.clips.append(roomClip(v, ClipKind::video, 4.0 * pair, asset, link));
        p.clips.append(roomClip(a, ClipKind::audio, 4.0 * pair, asset, link));
    }
    return p;
}

TransitionRoomVerdict probeTransitionRoom() {
    const Project fixture = transitionRoomFixture();
    const QList<Clip> initial(fixture.clips.begin(), fixture.clips.end());
    const QUuid v1 = initial[0].id, a1 = initial[1].id, v2 = initial[2].id, a2 = initial[3].id,
                v3 = initial[4].id, a3 = initial[5].id;
    const Transition standard{TransitionKind::dissolve, 0.5};
    const double d = standard.duration;

    EditorModel model(QString(), false);
    model.load(fixture, std::nullopt, false);
    // None of the clips has spare media, so room must come from trimming. With d = 0.5, V2 and A2
    // must start 0.5 s into the source, and V2 must last 3.5 s.
    model.updateTransitions({v2, v3}, [&](std::optional<Transition> &in) { in = standard; });
    const Project edited = model.project();
    const std::optional<Clip> v2e = edited.clip(v2), a2e = edited.clip(a2), v3e = edited.clip(v3),
                              a3e = edited.clip(a3);

    TransitionRoomVerdict v;
    v.trimmed = v2e && a2e && std::fabs(v2e->sourceStart - d) < 0.02 &&
                std::fabs(a2e->sourceStart - d) < 0.02 && std::fabs(v2e->duration - (4 - d)) < 0.02;
    // V2 must stay at 4. V3 must start where V2 now ends (7.5 s, within 0.02), and A3 must move
    // with V3.
    v.closed = v2e && v3e && a3e && std::fabs(v2e->start - 4) < 0.000001 &&
               std::fabs(v3e->start - v2e->end()) < 0.02 &&
               std::fabs(a3e->start - v3e->start) < 0.000001;
    v.full = transitionIsFull(edited, v2, d) && transitionIsFull(edited, v3, d);
    model.undo();
    const Project undone = model.project();
    // Undo must restore the clip list exactly, in the same order and with equal values.
    v.undo = QList<Clip>(undone.clips.begin(), undone.clips.end()) == initial;

    // V1 and A1 skip the file's first second, so at speed 1 only 3 s of media remain.
    Project fits = fixture;
    for (const QUuid &id : {v1, a1})
        fits.editClip(id)->sourceStart = 1.0;
    // Back at speed 1, the linked V1 and A1 must last 3 s and must read no further than 4 s of the
    // source (4.001 with slack). They are chosen by the link ID of initial[0].
    fits.retimeClips({v1, a1}, false, [](Clip &c) { c.speed = 1; });
    bool allThree = true;
    for (const Clip &c : fits.clips) {
        if (c.linkID != initial[0].linkID)
            continue;
        allThree = allThree && std::fabs(c.duration - 3) < 0.02 &&
                   c.sourceStart + c.sourceLength() <= 4.001;
    }
    v.fits = allThree;

    Project slowed = fixture;
    // At half speed, V1's 4 s of media must stretch to 8 s on the timeline.
    slowed.retimeClips({v1, a1}, true, [](Clip &c) { c.speed = 0.5; });
    const std::optional<Clip> v1s = slowed.clip(v1);
    v.slowed = v1s && std::fabs(v1s->duration - 8) < 0.02;
    return v;
}

} // namespace SelfTest
