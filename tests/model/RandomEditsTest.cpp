// Replays random sequences of project operations and checks, after each step, that the
// normalised project keeps its invariants, that normalising twice changes nothing, and that
// every earlier snapshot is still exactly what it was (copies share elements, so a write
// through one copy must never reach another).
#include "model/SavedDocument.h"

#include <gtest/gtest.h>

#include <random>

namespace {

QString invariantBroken(const Project &p) {
    QSet<QUuid> tracks;
    for (const Track &t : p.videoTracks)
        tracks.insert(t.id);
    for (const Track &t : p.audioTracks)
        tracks.insert(t.id);
    bool anyCaptioned = false;
    for (const Clip &c : p.clips) {
        if (!tracks.contains(c.trackID))
            return QStringLiteral("clip on a missing track");
        if (!(c.duration > 1e-6))
            return QStringLiteral("clip too short: %1").arg(c.duration);
        if (!(c.start >= 0))
            return QStringLiteral("clip starts before 0: %1").arg(c.start);
        if (!(c.fadeIn >= 0 && c.fadeIn <= c.duration))
            return QStringLiteral("fade-in outside the clip");
        if (!(c.fadeOut >= 0 && c.fadeOut <= c.duration - c.fadeIn))
            return QStringLiteral("fade-out outside the clip");
        if (c.transform && c.transform->zoom) {
            const ZoomMove &z = *c.transform->zoom;
            if (!(0 <= z.p1 && z.p1 <= z.p2 && z.p2 <= z.p3 && z.p3 <= z.p4 && z.p4 <= c.duration))
                return QStringLiteral("zoom points out of order");
        }
        anyCaptioned = anyCaptioned || c.captioned.value_or(false);
    }
    if (!anyCaptioned && (p.captions || p.captionFixes))
        return QStringLiteral("captions kept without a captioned clip");
    return {};
}

// Builds two lanes of six linked video and audio pairs from one 30-second asset, laid end to end
// from time 0. Every length and source start is drawn from the shared generator, so a seed fixes
// the whole project.
Project startingProject(std::mt19937 &random) {
    Project p;
    MediaAsset a;
    a.path = QStringLiteral("/media/a.mov");
    a.name = QStringLiteral("a");
    a.duration = 30;
    a.width = 1920;
    a.height = 1080;
    a.fps = 30;
    a.hasAudio = true;
    p.assets.append(a);
    std::uniform_real_distribution<double> length(0.2, 4);
    for (int lane = 0; lane < 2; ++lane) {
        double t = 0;
        for (int i = 0; i < 6; ++i) {
            const QUuid link = QUuid::createUuid();
            const double d = length(random);
            // Indexing videoTracks[lane] and audioTracks[lane] assumes a new Project already has
            // at least two tracks of each kind.
            Clip v(p.videoTracks[lane].id, ClipKind::video, t, d);
            v.assetID = a.id;
            v.sourceStart = length(random);
            v.linkID = link;
            v.fadeIn = 0.1;
            v.transform = ClipTransform{
                1.5, 0, 0, ZoomMove::make(MoveMode::inOut, d), std::nullopt, std::nullopt};
            // The audio partner is copied from the video clip, so it keeps the same linkID and
            // timing; it then gets its own id, moves to the audio lane and drops the transform.
            Clip s = v;
            s.id = QUuid::createUuid();
            s.kind = ClipKind::audio;
            s.trackID = p.audioTracks[lane].id;
            s.transform.reset();
            // Only the first pair in each lane is captioned, so the caption track set below has a
            // captioned clip to belong to.
            s.captioned = i == 0;
            p.clips.append(v);
            p.clips.append(s);
            // A 0.5-second gap follows each odd-numbered pair, e.g. after i = 1 the third pair
            // starts at d0 + d1 + 0.5.
            t += d + (i % 2 ? 0.5 : 0);
        }
    }
    p.captions = CaptionTrack();
    // Normalised so that the first recorded snapshot already passes invariantBroken.
    p.normalize();
    return p;
}

// Applies one of nine operations with random arguments. pickClip yields a null QUuid when the list
// is empty, and that id is passed on as it is.
void randomEdit(Project &p, std::mt19937 &random) {
    auto pickClip = [&]() -> QUuid {
        if (p.clips.isEmpty())
            return {};
        return p.clips[std::uniform_int_distribution<qsizetype>(0, p.clips.size() - 1)(random)].id;
    };
    auto pickTrack = [&]() -> QUuid {
        const auto &list = random() % 2 ? p.videoTracks : p.audioTracks;
        return list[std::uniform_int_distribution<qsizetype>(0, list.size() - 1)(random)].id;
    };
    std::uniform_real_distribution<double> time(0, 25);
    switch (random() % 9) {
    case 0: { // place a new clip over what is there
        // The duration is 0.5 + time / 10, so it falls between 0.5 and 3 seconds.
        Clip c(pickTrack(), ClipKind::solid, time(random), 0.5 + time(random) / 10);
        if (p.findTrack(c.trackID)->kind == TrackKind::audio)
            c.kind = ClipKind::audio, c.assetID = p.assets[0].id;
        p.clips.append(c);
        p.overwrite({c.id});
        break;
    }
    case 1:
        p.pullClips(pickTrack(), time(random), time(random) / 5);
        break;
    case 2:
        p.closeGaps(pickTrack());
        break;
    case 3:
        p.unlinkClips({pickClip()});
        break;
    case 4:
        p.split(p.withLinkedClips({pickClip()}), time(random));
        break;
    case 5:
        p.setSpeed(std::uniform_real_distribution<double>(0.01, 5)(random),
                   p.withLinkedClips({pickClip()}), random() % 2);
        break;
    case 6:
        p.removeTrack(pickTrack());
        break;
    case 7:
        p.deleteClips({pickClip()}, random() % 2);
        break;
    case 8:
        if (Clip *c = p.editClip(pickClip()))
            c->trimEnd(c->start + c->duration * 0.5), c->fadeOut = 10;
        break;
    }
}

} // namespace

// Runs 40 seeds of 60 random edits each; a failure message names the seed and step, so a case can
// be replayed.
TEST(RandomEdits, InvariantsHoldAndSnapshotsStayIntact) {
    for (unsigned seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        Project current = startingProject(random);
        QList<Project> history{current};
        QList<QByteArray> encoded{
            *SavedDocument(1, current).encode(SavedDocument::Layout::compact)};
        for (int step = 0; step < 60; ++step) {
            // The edit is made on a copy of current; because copies share elements, a write that
            // leaked into current or the history would show up in the final comparison.
            Project next = current;
            randomEdit(next, random);
            next.normalize();
            const QString broken = invariantBroken(next);
            ASSERT_TRUE(broken.isEmpty())
                << "seed " << seed << " step " << step << ": " << broken.toStdString();
            // Normalising an already normalised project must give back an equal project.
            Project again = next;
            again.normalize();
            ASSERT_TRUE(again == next) << "normalize is not idempotent, seed " << seed;
            // Only steps that changed the project are recorded, so history and encoded stay the
            // same length and in step.
            if (!(next == current)) {
                history.append(next);
                encoded.append(*SavedDocument(1, next).encode(SavedDocument::Layout::compact));
                current = next;
            }
        }
        // Walk the undo history back: every snapshot is still what was recorded.
        for (qsizetype i = history.size() - 1; i >= 0; --i)
            ASSERT_EQ(*SavedDocument(1, history[i]).encode(SavedDocument::Layout::compact),
                      encoded[i])
                << "snapshot " << i << " changed, seed " << seed;
    }
}
