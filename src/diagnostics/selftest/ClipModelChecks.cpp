/*
 * Holds the self-test's model-level checks. Each builds a small Project fixture, often loads it
 * into a fresh EditorModel through modelWith, and drives editing calls such as copy, paste,
 * overwrite, undo and delete. It then compares clip starts, links, grades and asset lists with
 * fixed expectations. Each returns a CheckLine whose text is the check's name, OK or FAIL and, for
 * most, the sub-results as flags. No check shares state with another; the meter check works
 * through the update function it is given, so a test can pass in a faulty meter.
 */
#include "diagnostics/selftest/ClipModelChecks.h"

#include "diagnostics/ReportText.h"
#include "editor/EditorModel.h"
#include "model/BuiltInLook.h"
#include "model/JsonCoding.h"
#include "render/GradeBaker.h"
#include "ui/timeline/TimelineGestures.h"

#include <QJsonDocument>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

using ReportText::flag;

QString verdict(bool passed) { return passed ? u"OK"_s : u"FAIL"_s; }

Clip plainClip(const QUuid &track, ClipKind kind, double start, double length,
               std::optional<QUuid> link = std::nullopt) {
    Clip c(track, kind, start, length);
    c.linkID = link;
    return c;
}

// Each call makes a separate model with an empty path, so checks never touch each other's undo
// history or selection.
std::unique_ptr<EditorModel> modelWith(const Project &project) {
    auto model = std::make_unique<EditorModel>(QString());
    model->load(project, std::nullopt, false);
    return model;
}

// Exact comparison on purpose: every fixture uses whole-second starts, so moved clips land on
// exact values.
bool startsAt(const Project &p, const QUuid &id, double start) {
    const Clip *c = p.findClip(id);
    return c && c->start == start;
}

QList<Clip> clipsStartingAt(const Project &p, double start) {
    QList<Clip> out;
    for (const Clip &c : p.clips)
        if (c.start == start)
            out.append(c);
    return out;
}

// The two linked pairs of the property check: a video clip on V and an audio clip on A.
QList<Clip> linkedPairAt(const QUuid &videoTrack, const QUuid &audioTrack, double start) {
    const QUuid link = QUuid::createUuid();
    return {plainClip(videoTrack, ClipKind::video, start, 2, link),
            plainClip(audioTrack, ClipKind::audio, start, 2, link)};
}

// Encodes to JSON and decodes again. A failed encode gives nullopt, as does a failed decode if
// decodeRecord reports one that way.
template <class T> std::optional<T> roundTrip(const T &value) {
    const std::optional<QJsonObject> json = encodeRecord(value);
    if (!json)
        return std::nullopt;
    return decodeRecord<T>(*json);
}

// Decodes a grade from literal JSON, as a stored file would give it; text that is not a JSON
// object yields nullopt.
std::optional<ColorGrade> gradeFromText(const char *text) {
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray(text));
    if (!doc.isObject())
        return std::nullopt;
    return decodeRecord<ColorGrade>(doc.object());
}

// The red output of a grade's cube at the grey lattice point (i, i, i); the unchanged grey
// when the grade bakes no cube.
float gradeGreyRed(const ColorGrade &grade, int i) {
    constexpr int n = GradeBaker::cubeDimension;
    const CubeData cube = GradeBaker::cubeData(grade);
    if (!cube)
        return float(i) / float(n - 1);
    // The cube is flattened with one index running fastest, four floats per entry. For a grey
    // point all three indices are equal, so the order does not matter: i = 1 gives entry 1 + n +
    // n² and red sits at float 4 × entry.
    const size_t entry = size_t(i + n * (i + n * i));
    return (*cube)[4 * entry];
}

// True for an empty hash too, so a stopped update with no track readings passes on the master
// alone.
bool metersAtFloor(const QHash<QUuid, MeterReading> &tracks) {
    return std::all_of(tracks.cbegin(), tracks.cend(), [](const MeterReading &r) {
        return r.level == MeterState::floorDB && r.peak == MeterState::floorDB;
    });
}

} // namespace

namespace SelfTest {

// V1 is filled from 0 to 10 s, so a 5 s clip asked for at 2 s must land on V2 at 2 s. Once V2
// holds a clip from 1 to 4 s, the same request must still go to V2, but at 4 s, right after that
// clip.
CheckLine placementCheck() {
    Project p;
    const QUuid v1 = p.videoTracks[0].id, v2 = p.videoTracks[1].id;
    p.clips = SharedList<Clip>{plainClip(v1, ClipKind::solid, 0, 10)};
    const auto first = p.firstFreeVideoSlot(2, 5);
    p.clips.append(plainClip(v2, ClipKind::solid, 1, 3));
    const auto second = p.firstFreeVideoSlot(2, 5);
    const bool passed = first && first->first == v2 && first->second == 2 && second &&
                        second->first == v2 && second->second == 4;
    return {passed, u"PLACEMENT "_s + verdict(passed)};
}

MeterUpdate meterStateUpdate(MeterState &state) {
    // The returned function captures `state` by reference, so the MeterState must outlive every
    // call of it.
    return [&state](const Project &project, MediaStore &media, bool playing, double time) {
        state.update(project, media, playing, time);
        return MeterReadings{state.master(), state.tracks()};
    };
}

CheckLine metersCheck(const Project &base, MediaStore &media, const MeterUpdate &update) {
    Project loud = base;
    // Raising A2 by 30 dB is what drives the master into clipping; a base project with a single
    // audio track is left as it is.
    if (loud.audioTracks.size() > 1)
        loud.updateTrack(loud.audioTracks[1].id, [](Track &t) { t.gainDB = 30; });
    MeterReadings readings;
    // Only the readings after the fifth playing update at 2 s are judged: the master must be above
    // −20 dB and flagged clipped.
    for (int i = 0; i < 5; ++i)
        readings = update(loud, media, true, 2.0);
    const bool lit = readings.master.level > -20 && readings.master.clipped;
    // A single stopped update must drop the master and every track exactly to the floor and clear
    // the clip flag; no decay over several updates is allowed.
    readings = update(loud, media, false, 2.0);
    const bool empty = readings.master.level == MeterState::floorDB && !readings.master.clipped &&
                       metersAtFloor(readings.tracks);
    const bool passed = lit && empty;
    return {passed, u"METERS "_s + verdict(passed) + u" lit="_s + flag(lit) + u" emptyOnStop="_s +
                        flag(empty)};
}

CheckLine gapsPasteCheck() {
    Project p;
    const QUuid v1 = p.videoTracks[0].id, a1 = p.audioTracks[0].id;
    const QUuid link = QUuid::createUuid();
    const Clip a = plainClip(v1, ClipKind::solid, 0, 2);
    const Clip b = plainClip(v1, ClipKind::video, 3, 2, link);
    const Clip c = plainClip(a1, ClipKind::audio, 3, 2, link);
    const Clip d = plainClip(v1, ClipKind::solid, 6, 1);
    // V1 holds a from 0 to 2 s, b from 3 to 5 s and d from 6 to 7 s. c is b's linked partner on
    // A1, also at 3–5 s.
    p.clips = SharedList<Clip>{a, b, d, c};

    bool gap = false;
    // The gap found at 2.5 s must be exactly 2–3. Pulling V1's clips from 3 s back by 1 must also
    // move b's partner c on A1 to 2 s, and d to 5 s.
    if (const std::optional<TimeRange> found = p.gap(v1, 2.5);
        found && found->lower == 2 && found->upper == 3) {
        Project pulled = p;
        pulled.pullClips(v1, 3, 1);
        gap = startsAt(pulled, b.id, 2) && startsAt(pulled, c.id, 2) && startsAt(pulled, d.id, 5);
    }
    Project closed = p;
    // Closing every gap on V1 shuts both the 2–3 and the 5–6 gaps: b moves to 2 s and d to 4 s.
    closed.closeGaps(v1);
    const bool all = startsAt(closed, b.id, 2) && startsAt(closed, d.id, 4);

    const std::unique_ptr<EditorModel> model = modelWith(p);
    model->setSelection({b.id});
    model->copyClips();
    model->seek(10);
    model->pasteClips();
    // Only b was selected, but its linked partner c must come along. The paste at 10 s must
    // therefore give two clips with new ids that share one link, and that link must differ from
    // the original.
    const QList<Clip> pasted = clipsStartingAt(model->project(), 10);
    const bool oneLink = std::all_of(pasted.cbegin(), pasted.cend(),
                                     [&](const Clip &k) { return k.linkID == pasted[0].linkID; });
    const bool paste =
        pasted.size() == 2 && oneLink && pasted[0].linkID != std::optional(link) &&
        std::none_of(pasted.cbegin(), pasted.cend(), [&](const Clip &k) { return k.id == b.id; });

    const bool passed = gap && all && paste;
    return {passed, u"GAPS+PASTE "_s + verdict(passed) + u" gap="_s + flag(gap) + u" all="_s +
                        flag(all) + u" paste="_s + flag(paste)};
}

CheckLine propertiesCheck() {
    Project p;
    const QUuid v = p.videoTracks[0].id, a = p.audioTracks[0].id;
    QList<Clip> pairA = linkedPairAt(v, a, 0);
    const QList<Clip> pairB = linkedPairAt(v, a, 3);
    const QList<Clip> pairC = linkedPairAt(v, a, 6);
    // A reference into pairA, so the settings below change the clip that goes into the project and
    // into `source`.
    Clip &av = pairA[0];
    ClipTransform half;
    half.scale = 0.5;
    av.transform = half;
    ColorGrade exposed;
    exposed.exposure = 0.5;
    av.grade = exposed;
    av.levels = LevelsAdjust{true, 20, 230, std::nullopt};
    ClipMask mask;
    mask.corners = 40;
    av.mask = mask;
    av.fadeIn = 0.5;
    pairA[1].gainDB = -6;
    // Only the project's copy of pair B runs at speed 2; `pairB` keeps the ids, which are the
    // same, so `bv` still finds the fast clip.
    QList<Clip> pairBFast = pairB;
    pairBFast[0].speed = 2;
    for (const Clip &c : pairA + pairBFast + pairC)
        p.clips.append(c);
    const Clip source = pairA[0];
    const QUuid bv = pairB[0].id, ba = pairB[1].id, cv = pairC[0].id, ca = pairC[1].id;

    const std::unique_ptr<EditorModel> model = modelWith(p);
    // Copies from a whole linked pair, then pastes onto two pairs at once: video settings go to
    // the video clips and the −6 dB gain to the audio clips.
    model->setSelection({av.id, pairA[1].id});
    const bool copy = model->canCopyProperties();
    model->copyProperties();
    model->setSelection({bv, ba, cv, ca});
    model->pasteProperties();

    const auto clip = [&](const QUuid &id) { return model->project().clip(id); };
    bool paste = false;
    {
        const std::optional<Clip> b = clip(bv), c = clip(cv), cAudio = clip(ca);
        // Transform, grade, levels and mask must all arrive, along with fade-in and audio gain.
        // The target's speed of 2 must survive, so speed is not among the pasted properties.
        paste = b && b->transform == source.transform && b->grade == source.grade &&
                b->levels == source.levels && c && c->mask == source.mask && c->fadeIn == 0.5 &&
                cAudio && cAudio->gainDB == -6 && b->speed == 2;
    }
    // A single undo must take back the whole paste: b loses its grade and C's audio returns to 0
    // dB.
    model->undo();
    const std::optional<Clip> bAfter = clip(bv), caAfter = clip(ca);
    const bool undo = !(bAfter && bAfter->grade) && caAfter && caAfter->gainDB == 0;

    model->setSelection({av.id});
    // Reset leaves grade, levels and mask at their default values rather than removing them, and
    // drops the transform.
    model->resetAll();
    bool reset = false;
    if (const std::optional<Clip> r = clip(av.id))
        reset = !r->transform && r->grade == ColorGrade() && r->levels == LevelsAdjust() &&
                r->mask == ClipMask() && r->fadeIn == 0;
    // Removing all effects must then take grade, levels and mask away entirely.
    model->removeAllEffects();
    bool remove = true;
    if (const std::optional<Clip> r = clip(av.id))
        remove = !r->grade && !r->levels && !r->mask;

    const bool passed = copy && paste && undo && reset && remove;
    return {passed, u"PROPERTIES "_s + verdict(passed) + u" copy="_s + flag(copy) + u" paste="_s +
                        flag(paste) + u" undo="_s + flag(undo) + u" reset="_s + flag(reset) +
                        u" remove="_s + flag(remove)};
}

CheckLine pasteAcrossCheck() {
    Project source;
    // The source project gets an extra video track, so the copied video clip sits on the third
    // track.
    const QUuid t3 = source.addTrack(TrackKind::video);
    MediaAsset shared;
    shared.path = u"/tmp/lumo-k5-selftest/shared.mov"_s;
    shared.name = u"shared.mov"_s;
    shared.kind = MediaKind::video;
    shared.duration = 10;
    shared.width = 1920;
    shared.height = 1080;
    shared.fps = 30;
    shared.hasAudio = true;
    // `shared` keeps the one id it was given here; modelC later gets an asset with the same path
    // but a fresh id.
    source.assets = SharedList<MediaAsset>{shared};
    const QUuid link = QUuid::createUuid();
    Clip v = plainClip(t3, ClipKind::video, 2, 3, link);
    Clip a = plainClip(source.audioTracks[0].id, ClipKind::audio, 2, 3, link);
    v.assetID = shared.id;
    a.assetID = shared.id;
    source.clips = SharedList<Clip>{v, a};

    const std::unique_ptr<EditorModel> modelA = modelWith(source);
    const std::unique_ptr<EditorModel> modelB = modelWith(Project());
    modelA->setSelection({v.id});
    modelA->copyClips();
    // The copy made in modelA is what modelB and modelC paste; there is no copy call on either of
    // them. modelB pastes twice, once before and once after seeking to 20 s.
    modelB->pasteClips();
    modelB->seek(20);
    modelB->pasteClips();

    const Project &b = modelB->project();
    // Two pastes of the same asset must add it to B only once, matched by path.
    const bool added = b.assets.size() == 1 && b.assets[0].path == shared.path;
    // B must grow to three video tracks so the clip keeps its track position, and every video clip
    // must sit on the third one.
    const bool tracks = b.videoTracks.size() == 3 &&
                        std::all_of(b.clips.begin(), b.clips.end(), [&](const Clip &c) {
                            return c.kind != ClipKind::video || c.trackID == b.videoTracks[2].id;
                        });
    const bool linked = b.clips.size() == 4 && !b.assets.isEmpty() &&
                        std::all_of(b.clips.begin(), b.clips.end(),
                                    [&](const Clip &c) { return c.assetID == b.assets[0].id; });

    Project forC;
    MediaAsset x = shared;
    x.id = QUuid::createUuid();
    forC.assets = SharedList<MediaAsset>{x};
    const std::unique_ptr<EditorModel> modelC = modelWith(forC);
    modelC->pasteClips();
    const Project &c = modelC->project();
    // C already has an asset at the same path under another id; the paste must point both clips at
    // that asset and add none.
    const bool reused = c.assets.size() == 1 && c.clips.size() == 2 &&
                        std::all_of(c.clips.begin(), c.clips.end(),
                                    [&](const Clip &k) { return k.assetID == x.id; });

    // Pasting back into the source project must not duplicate the asset or add a track.
    modelA->seek(10);
    modelA->pasteClips();
    const Project &back = modelA->project();
    const bool same =
        back.assets.size() == 1 && back.clips.size() == 4 && back.videoTracks.size() == 3;

    const bool passed = same && added && tracks && linked && reused;
    return {passed, u"PASTE ACROSS "_s + verdict(passed) + u" added="_s + flag(added) +
                        u" tracks="_s + flag(tracks) + u" linked="_s + flag(linked) +
                        u" reused="_s + flag(reused) + u" same="_s + flag(same)};
}

CheckLine overwriteLinksCheck() {
    const QUuid l1 = QUuid::createUuid(), l2 = QUuid::createUuid();
    Project first;
    const QUuid v1 = first.videoTracks[0].id, a1 = first.audioTracks[0].id;
    const Clip c1 = plainClip(v1, ClipKind::video, 0, 10, l1);
    const Clip c2 = plainClip(a1, ClipKind::audio, 0, 10, l1);
    const Clip c3 = plainClip(v1, ClipKind::video, 3, 2, l2);
    const Clip c4 = plainClip(a1, ClipKind::audio, 3, 2, l2);
    first.clips = SharedList<Clip>{c1, c2, c3, c4};
    // Overwriting c3 and c4 at 3–5 s splits both 0–10 s clips into a left piece (0–3) and a right
    // piece starting at 5 s.
    first.overwrite({c3.id, c4.id});
    const auto linkOf = [&](const QUuid &id) {
        const Clip *c = first.findClip(id);
        return c ? c->linkID : std::nullopt;
    };
    const bool left = linkOf(c1.id) == l1 && linkOf(c2.id) == l1;
    const QList<Clip> right5 = clipsStartingAt(first, 5);
    // The two right pieces must be one video and one audio clip, in either order. std::minmax
    // makes the order irrelevant. They must share a new link that differs from l1, while the left
    // pieces keep l1.
    const bool right = right5.size() == 2 &&
                       std::minmax(right5[0].kind, right5[1].kind) ==
                           std::minmax(ClipKind::video, ClipKind::audio) &&
                       right5[0].linkID && right5[1].linkID == right5[0].linkID &&
                       right5[0].linkID != l1;

    Project second;
    const Clip pic = plainClip(v1, ClipKind::video, 0, 10, l1);
    const Clip snd = plainClip(a1, ClipKind::audio, 0, 10, l1);
    const Clip title = plainClip(v1, ClipKind::text, 3, 2);
    // Taking the first project's tracks keeps the ids v1 and a1 pointing at tracks that exist in
    // this project.
    second.videoTracks = first.videoTracks;
    second.audioTracks = first.audioTracks;
    second.clips = SharedList<Clip>{pic, snd, title};
    // Only the picture is overwritten by the title on V1, so the sound stays whole. The right
    // picture piece at 5 s must therefore carry no link.
    second.overwrite({title.id});
    bool pictureOnly = true;
    for (const Clip &c : second.clips) {
        if (c.start == 5 && c.kind == ClipKind::video) {
            pictureOnly = !c.linkID;
            break;
        }
    }

    const bool passed = pictureOnly && left && right;
    return {passed, u"OVERWRITE LINKS "_s + verdict(passed) + u" left="_s + flag(left) +
                        u" right="_s + flag(right) + u" pictureOnly="_s + flag(pictureOnly)};
}

CheckLine stickyEdgeCheck() {
    Project p;
    p.videoTracks = SharedList<Track>{Track(TrackKind::video)};
    const QUuid track = p.videoTracks[0].id;
    const Clip a = plainClip(track, ClipKind::solid, 0, 2);
    const Clip b = plainClip(track, ClipKind::solid, 2, 2);
    const Clip c = plainClip(track, ClipKind::solid, 6, 2);
    p.clips = SharedList<Clip>{a, b, c};
    // a starts at the timeline's start and b starts at a's end (2 s), so both abut. c starts at 6
    // s, after a 2 s gap behind b's end at 4 s, so it must not.
    const bool passed = TimelineGestures::hasAbuttingStart({a}, p) &&
                        TimelineGestures::hasAbuttingStart({b}, p) &&
                        !TimelineGestures::hasAbuttingStart({c}, p);
    return {passed, u"STICKY EDGE "_s + verdict(passed)};
}

CheckLine filmPrintCheck(const ColorFunction &look) {
    // Each row is an input colour (first three values) followed by the colour the look must return
    // for it (last three).
    static const double table[6][6] = {
        {0.8, 0.55, 0.42, 0.8603, 0.6593, 0.5182}, {0.7, 0.1, 0.12, 0.6969, 0.1364, 0.1386},
        {0.2, 0.5, 0.25, 0.3269, 0.5724, 0.336},   {0.5, 0.5, 0.5, 0.6021, 0.5987, 0.5938},
        {0.1, 0.12, 0.2, 0.1167, 0.1203, 0.1584},  {0.95, 0.93, 0.9, 0.935, 0.98, 0.9546},
    };
    double worst = 0;
    for (const auto &row : table) {
        const std::array<double, 3> out = look(row[0], row[1], row[2]);
        for (int i = 0; i < 3; ++i)
            worst = std::max(worst, std::fabs(out[size_t(i)] - row[3 + i]));
    }
    bool passed = worst < 0.002;
    if (passed) {
        // The numeric match alone is not enough; the "Film print" look must also yield a recipe
        // with a custom part.
        const std::optional<GradeRecipe> recipe = GradeRecipe::fromLook(u"Film print"_s);
        passed = recipe && bool(recipe->custom);
    }
    return {passed,
            u"FILM PRINT "_s + verdict(passed) + u" worst="_s + ReportText::format("%.4f", worst)};
}

CheckLine filmPrintCheck() { return filmPrintCheck(LookMath::filmPrint); }

CheckLine gradePasteCheck() {
    Project p;
    const QUuid v1 = p.videoTracks[0].id, a1 = p.audioTracks[0].id;
    ColorGrade g;
    g.look = u"Warm film"_s;
    g.lookIntensity = 0.6;
    g.exposure = 0.4;
    g.saturation = -12;
    ColorGrade h;
    h.exposure = -1;
    Clip c1 = plainClip(v1, ClipKind::image, 0, 2);
    c1.grade = g;
    Clip c2 = plainClip(v1, ClipKind::image, 2, 2);
    c2.grade = h;
    const Clip c3 = plainClip(v1, ClipKind::text, 4, 2);
    const Clip c4 = plainClip(a1, ClipKind::audio, 0, 2);
    // A mixed selection target: c2 is an image with its own grade h, c3 a text clip and c4 an
    // audio clip.
    p.clips = SharedList<Clip>{c1, c2, c3, c4};

    const std::unique_ptr<EditorModel> model = modelWith(p);
    model->setSelection({c1.id});
    const bool copy = model->canCopyGrade();
    model->copyGrade();
    model->setSelection({c2.id, c3.id, c4.id});
    const bool paste = model->canPasteGrade();
    model->pasteGrade();
    const auto gradeOf = [&](const QUuid &id) {
        const Clip *c = model->project().findClip(id);
        return c ? c->grade : std::nullopt;
    };
    // Only the image takes the copied grade; the text and audio clips must stay without one.
    const bool pasted = gradeOf(c2.id) == g && !gradeOf(c3.id) && !gradeOf(c4.id);
    model->undo();
    // Undo must restore c2's previous grade h, not merely remove the pasted one.
    const bool undone = gradeOf(c2.id) == h && !gradeOf(c3.id);

    const bool passed = copy && paste && pasted && undone;
    return {passed, u"GRADE PASTE "_s + verdict(passed) + u" copy="_s + flag(copy) + u" paste="_s +
                        flag(paste) + u" pasted="_s + flag(pasted) + u" undo="_s + flag(undone)};
}

CheckLine gradeLevelsCheck() {
    constexpr int n = GradeBaker::cubeDimension;
    // Grey lattice points an eighth of the way from each end; with a dimension of 32 these are 4
    // and 28.
    constexpr int low = n / 8, high = 7 * n / 8;
    // JSON from before the tonal levels existed must decode with both levels at 0.
    const std::optional<ColorGrade> legacy = gradeFromText(R"({"exposure":0.5,"lookIntensity":1})");
    const ColorGrade neutral;
    ColorGrade lifted;
    lifted.shadowsLevel = 60;
    ColorGrade pulled;
    pulled.highlightsLevel = -60;
    ColorGrade switchedOff = lifted;
    switchedOff.off = true;

    const bool opens = legacy && legacy->exposure == 0.5 && legacy->shadowsLevel == 0 &&
                       legacy->highlightsLevel == 0;
    const auto r = gradeGreyRed;
    // Lifting shadows by 60 must raise dark grey more than light grey, by a margin over 0.01.
    // Pulling highlights by −60 must lower light grey more than dark grey.
    const bool liftedProbe =
        r(lifted, low) - r(neutral, low) > r(lifted, high) - r(neutral, high) + 0.01f;
    const bool pulledProbe =
        r(neutral, high) - r(pulled, high) > r(neutral, low) - r(pulled, low) + 0.01f;
    const std::optional<ColorGrade> keptBack = roundTrip(lifted);
    const bool kept = keptBack && keptBack->shadowsLevel == 60;
    // A grade switched off bakes no cube yet still counts as not neutral. After a round trip the
    // off flag must survive, and the same grade switched back on must bake a cube again.
    bool off =
        legacy && !legacy->off && !GradeBaker::cubeData(switchedOff) && !switchedOff.isNeutral();
    if (off) {
        const std::optional<ColorGrade> back = roundTrip(switchedOff);
        ColorGrade on = switchedOff;
        on.off = false;
        off = back && back->off && GradeBaker::cubeData(on) != nullptr;
    }

    const bool passed = opens && liftedProbe && pulledProbe && kept && off;
    return {passed, u"GRADE LEVELS "_s + verdict(passed) + u" opens="_s + flag(opens) +
                        u" lifted="_s + flag(liftedProbe) + u" pulled="_s + flag(pulledProbe) +
                        u" kept="_s + flag(kept) + u" off="_s + flag(off)};
}

CheckLine mediaDeleteCheck(const SharedList<MediaAsset> &assets) {
    Project p;
    p.assets = assets;
    QList<QUuid> ids;
    // Takes up to the first two assets. With fewer than two, `ids.size() == 2` fails the check
    // below.
    for (qsizetype i = 0; i < std::min<qsizetype>(2, assets.size()); ++i)
        ids.append(assets[i].id);
    const qsizetype baseCount = assets.size();

    const std::unique_ptr<EditorModel> model = modelWith(p);
    // The assets are selected in the media library rather than on the timeline, and the deletion
    // must also clear that selection.
    model->setMediaSelection(IDSet(ids.cbegin(), ids.cend()));
    model->deleteSelected(false);
    const auto allGone = [&] {
        return std::none_of(ids.cbegin(), ids.cend(), [&](const QUuid &id) {
            return model->project().findAsset(id) != nullptr;
        });
    };
    const bool gone = allGone() && model->mediaSelection().isEmpty();
    model->undo();
    const bool undone =
        std::all_of(ids.cbegin(), ids.cend(),
                    [&](const QUuid &id) { return model->project().findAsset(id) != nullptr; }) &&
        model->project().assets.size() == baseCount;
    model->redo();
    // Redo must remove exactly the two assets again, leaving the count two below the start.
    const bool redone = allGone() && model->project().assets.size() == baseCount - 2;

    const bool passed = ids.size() == 2 && gone && undone && redone;
    return {passed, u"MEDIA DELETE "_s + verdict(passed) + u" gone="_s + flag(gone) + u" undo="_s +
                        flag(undone) + u" redo="_s + flag(redone)};
}

} // namespace SelfTest
