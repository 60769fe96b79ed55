/*
 * Lays out the whole timeline before it makes any task. Each shot's final start and length are
 * snapped to frames from running sums. Random head and tail handles and a shuffle then set where
 * each over-long rough clip sits. Tasks are then appended through Builder, whose returned indices
 * are the handles that later tasks wait on. Each shot's move index is kept in a Cut so the title
 * and finishing steps can wait for that shot. The random draws come in a fixed order, so adding or
 * moving any call to random.next() changes every later choice.
 */
#include "magic/Choreographer.h"

#include "magic/SeededRandom.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace {

// What the title and finishing steps need of each shot once it is in place.
struct Cut {
    QUuid video;
    std::optional<QUuid> audio;
    // moved is the index of the shot's move task; roughFrom is K, where the shot's kept part began
    // on the rough row.
    int moved = 0;
    double roughFrom = 0;
};

struct Builder {
    MagicPlan plan;

    // Returns the new task's index, which other tasks list in `after`; tasks are only appended, so
    // the index stays valid.
    int addTask(MagicEdit edit, QList<int> after = {}, double delay = 0) {
        plan.tasks.append(MagicTask(std::move(edit), std::move(after), delay));
        return int(plan.tasks.size() - 1);
    }
};

} // namespace

namespace Choreographer {

std::optional<MagicPlan> plan(const Project &project, const EditDecision &decision) {
    const qsizetype n = decision.shots.size();
    if (n == 0)
        return std::nullopt;

    // The copy starts with no clips and no in or out point. It gets at least two video tracks
    // (rough row on the second, final place on the first) and two audio tracks, plus a third for
    // the song. Locks are lifted so the edits can reach every track.
    Project base = project;
    base.clips = {};
    base.inPoint.reset();
    base.outPoint.reset();
    while (base.videoTracks.size() < 2)
        base.videoTracks.append(Track(TrackKind::video));
    while (base.audioTracks.size() < (decision.music ? 3 : 2))
        base.audioTracks.append(Track(TrackKind::audio));
    for (qsizetype i = 0; i < base.videoTracks.size(); ++i)
        if (base.videoTracks[i].locked)
            base.videoTracks.edit(i).locked = false;
    for (qsizetype i = 0; i < base.audioTracks.size(); ++i)
        if (base.audioTracks[i].locked)
            base.audioTracks.edit(i).locked = false;

    // The seed depends only on the shot and asset counts: 3 shots and 10 assets give 3 × 7919 + 10
    // = 23767.
    SeededRandom random(std::uint64_t(n) * 7919 + std::uint64_t(project.assets.size()));

    const double f = effectiveFps(project.fps);
    const auto snap = [f](double x) { return std::round(x * f) / f; };
    const auto floorFrame = [f](double x) { return std::floor(x * f) / f; };

    // Starts are snapped from the running total rather than built from snapped lengths, so
    // rounding does not pile up. At 25 fps, two shots of 1.03 s start at 0 and 1.04, and the
    // second ends at snap(2.06) = 2.08. Every length is at least one frame.
    std::vector<double> start(n), length(n), head(n), tail(n), roughStart(n);
    double T = 0;
    for (qsizetype i = 0; i < n; ++i) {
        start[i] = snap(T);
        T += decision.shots[i].duration;
        length[i] = std::max(snap(T) - start[i], 1 / f);
    }
    const double total = snap(T);

    for (qsizetype i = 0; i < n; ++i) {
        const EditDecision::Shot &shot = decision.shots[i];
        // Handles are 0.35–0.8 s before and 0.35–0.85 s after the shot. For video they are capped
        // by the media before `source` and after source + length, then floored to whole frames and
        // kept at or above 0.
        head[i] = 0.35 + 0.45 * random.next();
        tail[i] = 0.35 + 0.5 * random.next();
        if (shot.asset.kind == MediaKind::video) {
            head[i] = std::min(head[i], shot.source);
            tail[i] = std::min(tail[i], shot.asset.duration - shot.source - length[i]);
        }
        head[i] = std::max(floorFrame(head[i]), 0.0);
        tail[i] = std::max(floorFrame(tail[i]), 0.0);
    }

    std::vector<qsizetype> order(n);
    for (qsizetype i = 0; i < n; ++i)
        order[i] = i;
    // Fisher–Yates shuffle of the placement order; the j != i test only skips a swap of an element
    // with itself.
    for (qsizetype i = n - 1; i >= 1; --i) {
        const auto j = qsizetype(random.next() * double(i + 1));
        if (j != i)
            std::swap(order[i], order[j]);
    }

    // Rough clips lie end to end in shuffled order, each head + length + tail long.
    double t = 0;
    for (qsizetype s : order) {
        roughStart[s] = t;
        t += head[s] + length[s] + tail[s];
    }

    const QUuid v1 = base.videoTracks[0].id;
    const QUuid v2 = base.videoTracks[1].id;
    const QUuid a1 = base.audioTracks[0].id;
    const QUuid a2 = base.audioTracks[1].id;

    Builder b{MagicPlan{base, {}}};

    // The song goes on the third audio track at 0, cut to the snapped bed length. Its fade-in, its
    // fade-out (at most a third of the bed) and a gain from 0 to −2 dB all wait on its placement.
    if (const auto &music = decision.music) {
        Clip song(base.audioTracks[2].id, ClipKind::audio, 0, snap(music->duration));
        song.assetID = music->asset.id;
        song.sourceStart = music->source;
        const int placed = b.addTask(MagicEdit::place({song}, music->asset.id));
        b.addTask(MagicEdit::fadeIn(song.id, 0.3), {placed}, 0.1);
        b.addTask(MagicEdit::fadeOut(song.id, std::min(music->duration / 3, music->fadeOut)),
                  {placed}, 0.2);
        b.addTask(MagicEdit::gain(song.id, 0, -2), {placed}, 0.4);
    }

    std::vector<Cut> cuts(n);
    for (qsizetype k = 0; k < n; ++k) {
        const qsizetype i = order[k];
        const EditDecision::Shot &shot = decision.shots[i];
        const MediaAsset &asset = shot.asset;
        const bool still = asset.kind == MediaKind::image;
        const double roughLength = head[i] + length[i] + tail[i];

        Clip picture(v2, still ? ClipKind::image : ClipKind::video, roughStart[i], roughLength);
        picture.assetID = asset.id;
        picture.sourceStart = still ? 0 : shot.source - head[i];
        QList<Clip> clips{picture};
        if (asset.kind == MediaKind::video && asset.hasAudio) {
            const QUuid link = QUuid::createUuid();
            clips[0].linkID = link;
            Clip sound(a2, ClipKind::audio, roughStart[i], roughLength);
            sound.assetID = asset.id;
            sound.sourceStart = picture.sourceStart;
            sound.linkID = link;
            clips.append(sound);
        }
        QList<QUuid> ids;
        for (const Clip &c : clips)
            ids.append(c.id);

        // Placements wait on nothing; the delay staggers them 0.09 s per place in the shuffled
        // order, plus up to 0.25 s of jitter.
        const int p = b.addTask(MagicEdit::place(clips, asset.id), {},
                                0.09 * double(k) + 0.25 * random.next());

        // K is where the kept part of the shot begins on the rough row, just after its head
        // handle.
        const double K = roughStart[i] + head[i];
        QList<int> deps;
        // Shots whose decision index is 1 more than a multiple of 3, with a head over 0.2 s, are
        // bladed at K. The originals, now only the head, are removed without ripple, and the later
        // steps name the new pieces instead.
        if (i % 3 == 1 && head[i] > 0.2) {
            QHash<QUuid, QUuid> pieces;
            QList<QUuid> pieceIDs;
            for (const QUuid &id : ids) {
                const QUuid piece = QUuid::createUuid();
                pieces.insert(id, piece);
                pieceIDs.append(piece);
            }
            const int bladed =
                b.addTask(MagicEdit::blade(ids, K, pieces, QUuid::createUuid()), {p});
            const int removed = b.addTask(MagicEdit::remove(ids, false), {bladed}, 0.03);
            ids = pieceIDs;
            deps = {bladed, removed};
        } else if (head[i] > 0.5 / f) {
            deps = {p, b.addTask(MagicEdit::trimHead(ids, roughStart[i], K), {p})};
        } else {
            deps = {p};
        }

        // The tail trim waits on every step before it, so it comes after the head is gone.
        if (tail[i] > 0.5 / f)
            deps.append(b.addTask(
                MagicEdit::trimTail(ids, roughStart[i] + roughLength, K + length[i]), deps, 0.02));

        // The move puts the picture on the first video track and any linked sound on the first
        // audio track, at the shot's final start.
        QHash<QUuid, QUuid> tracks{{ids[0], v1}};
        if (ids.size() > 1)
            tracks.insert(ids[1], a1);
        const int m = b.addTask(MagicEdit::move(ids, K, start[i], tracks), deps);
        cuts[i] = Cut{ids[0], ids.size() > 1 ? std::optional<QUuid>(ids[1]) : std::nullopt, m, K};
    }

    if (!decision.title.isEmpty()) {
        // The title is 12% of the cut, held within 2–3 s: a 20 s cut gives 2.4 s. An opening title
        // waits only for shots whose roughFrom is under that length. A closing title waits for
        // every shot and ends where the cut ends.
        const double len = std::min(3.0, std::max(2.0, 0.12 * total));
        double titleStart = 0;
        QList<int> waits;
        for (const Cut &cut : cuts)
            if (decision.titleAtEnd || cut.roughFrom < len)
                waits.append(cut.moved);
        if (decision.titleAtEnd)
            titleStart = snap(std::max(0.0, total - len));
        Clip title(v2, ClipKind::text, titleStart, snap(len));
        title.text = defaultTextStyle();
        // The title is placed empty and the type step fills in the words afterwards.
        title.text.string = QString();
        title.text.size = 130;
        const int q = b.addTask(MagicEdit::place({title}), waits);
        const int y = b.addTask(MagicEdit::type(title.id, decision.title), {q});
        b.addTask(MagicEdit::fadeIn(title.id, 0.4), {y});
        b.addTask(MagicEdit::fadeOut(title.id, 0.5), {y}, 0.05);
    }

    // cuts was filled by decision index, so cuts[k] belongs to shot k. Sound fades in on even
    // shots and out on odd ones. A dissolve waits on both shots it joins. Only the last picture
    // fades out, and exposure below 0.2 in size is left alone.
    for (qsizetype k = 0; k < n; ++k) {
        const Cut &c = cuts[k];
        const EditDecision::Shot &shot = decision.shots[k];
        if (c.audio && shot.gainDB != 0)
            b.addTask(MagicEdit::gain(*c.audio, 0, shot.gainDB), {c.moved}, 0.03);
        if (c.audio && k % 2 == 0)
            b.addTask(MagicEdit::fadeIn(*c.audio, 0.2), {c.moved}, 0.08);
        if (c.audio && k % 2 == 1)
            b.addTask(MagicEdit::fadeOut(*c.audio, 0.25), {c.moved}, 0.08);
        if (k > 0 && shot.dissolve)
            b.addTask(MagicEdit::transition(c.video, Transition{TransitionKind::dissolve, 0.5}),
                      {c.moved, cuts[k - 1].moved}, 0.1);
        if (k == n - 1)
            b.addTask(MagicEdit::fadeOut(c.video, 0.6), {c.moved}, 0.12);
        if (!decision.look.isEmpty()) {
            b.addTask(MagicEdit::look(c.video, decision.look), {c.moved}, 0.1);
            b.addTask(MagicEdit::grade(c.video, MagicGradeKey::contrast, 12), {c.moved}, 0.15);
            b.addTask(MagicEdit::grade(c.video, MagicGradeKey::saturation, 18), {c.moved}, 0.175);
        }
        if (std::abs(shot.exposure) >= 0.2)
            b.addTask(MagicEdit::grade(c.video, MagicGradeKey::exposure, shot.exposure), {c.moved},
                      0.125);
    }

    return std::move(b.plan);
}

} // namespace Choreographer
