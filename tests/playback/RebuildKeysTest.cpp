/*
 * Checks that each of the video key, the audio key and the per-audio-track lane keys from
 * RebuildKeys changes exactly when an edit touches something it reads, and stays put otherwise.
 * KeysFixture builds a small project with linked picture and sound clips, an unlinked cutaway and
 * a music clip, and marks both assets opened. Its keys() helper gathers the inputs the way a load
 * does before calling the three key makers. A table of edit cases each runs a setup, takes the
 * keys twice to prove they are stable, applies one edit and compares which keys moved against the
 * expected Changes. Further cases cover reopened media, arriving stills and filler video, every
 * clip field, and kept clip hashes matching a full rehash.
 */
#include "playback/RebuildKeys.h"
#include "media/MediaStore.h"
#include "media/Transcripts.h"
#include "platform/MainLoop.h"
#include "render/CompositionBuilder.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <thread>

namespace {

// One load's keys: the video key, the audio key and one lane key per audio track, compared field
// by field in between().
struct Keys {
    qint64 video = 0;
    qint64 audio = 0;
    QList<qint64> lanes; // per audio track, in order
};

// Which keys differ between two loads.
struct Changes {
    bool video = false;
    bool audio = false;
    bool lane0 = false;
    bool lane1 = false;
    // The defaulted equality lets EXPECT_EQ compare a whole Changes at once; a default-constructed
    // Changes means no key moved.
    friend bool operator==(const Changes &, const Changes &) = default;
};

// GoogleTest finds this PrintTo by argument-dependent lookup, so a failed Changes comparison
// prints each key as changed or kept instead of raw bytes.
void PrintTo(const Changes &c, std::ostream *out) {
    *out << "video " << (c.video ? "changed" : "kept") << ", audio "
         << (c.audio ? "changed" : "kept") << ", lane 0 " << (c.lane0 ? "changed" : "kept")
         << ", lane 1 " << (c.lane1 ? "changed" : "kept");
}

// Word i spans 0.5 + 0.5·i to 0.9 + 0.5·i seconds, so {"their", "here"} gives 0.5–0.9 s and
// 1.0–1.4 s; two lists of equal length get identical timings and differ only in text.
QJsonObject transcriptOf(const QStringList &words, const QString &language) {
    QJsonArray list;
    double t = 0.5;
    for (const QString &word : words) {
        list.append(QJsonObject{{QStringLiteral("start"), t},
                                {QStringLiteral("end"), t + 0.4},
                                {QStringLiteral("text"), word}});
        t += 0.5;
    }
    return {{QStringLiteral("words"), list}, {QStringLiteral("language"), language}};
}

// Two video clips with linked sound on audio track 0 (the dialogue, captioned), an unlinked
// video clip on video track 1 and music on audio track 1, all media opened.
struct KeysFixture : ::testing::Test {
    // MediaStore is built from this loop, and members initialise in declaration order, so loop has
    // to stay declared before media.
    ManualMainLoop loop;
    MediaStore media{loop};
    Project project;
    MediaAsset talk;
    MediaAsset music;
    // Ids of the clips the edit cases reach: the unlinked video clip on video track 1, the picture
    // of the second linked pair, the first sound clip (captioned) and the music clip.
    QUuid cutaway;
    QUuid second;
    QUuid dialogue;
    QUuid song;

    void SetUp() override {
        // Both assets are marked opened, so every clip in the fixture has a runtime when the keys
        // are first taken.
        talk = addAsset(MediaKind::video, true);
        music = addAsset(MediaKind::audio, true);
        addLinked(talk, 0, 5);
        second = addLinked(talk, 5, 5);
        Clip away(project.videoTracks[1].id, ClipKind::video, 2, 2);
        away.assetID = talk.id;
        project.clips.append(away);
        cutaway = away.id;
        Clip tune(project.audioTracks[1].id, ClipKind::audio, 0, 10);
        tune.assetID = music.id;
        project.clips.append(tune);
        song = tune.id;
        // Clips are appended picture then sound, so, with the project starting without clips,
        // index 1 is the sound of the first pair at 0–5 s.
        dialogue = project.clips[1].id;
        project.editClip(dialogue)->captioned = true;
    }

    MediaAsset addAsset(MediaKind kind, bool hasAudio) {
        MediaAsset asset;
        asset.kind = kind;
        // The asset id in the path gives each asset its own path, which talkFile() turns into the
        // URL that transcripts are stored under.
        asset.path =
            QStringLiteral("/nonexistent/keys/%1.mov").arg(asset.id.toString(QUuid::Id128));
        asset.duration = 20;
        if (kind == MediaKind::video) {
            asset.width = 1920;
            asset.height = 1080;
            asset.fps = 30;
        }
        asset.hasAudio = hasAudio;
        project.assets.append(asset);
        media.markOpened(asset);
        return asset;
    }

    // A video clip on video track 0 and its sound on audio track 0; the sound clip's id.
    QUuid addLinked(const MediaAsset &asset, double start, double duration) {
        Clip picture(project.videoTracks[0].id, ClipKind::video, start, duration);
        picture.assetID = asset.id;
        // The shared linkID is what ties the picture and its sound together as a pair.
        picture.linkID = QUuid::createUuid();
        Clip sound(project.audioTracks[0].id, ClipKind::audio, start, duration);
        sound.assetID = asset.id;
        sound.linkID = picture.linkID;
        project.clips.append(picture);
        project.clips.append(sound);
        // The value returned is the picture's id; SetUp stores it as second, the clip that later
        // gets a transition in.
        return picture.id;
    }

    // Makes music on audio track 1 duck under the dialogue on track 0; with this set, edits to
    // what track 0 sounds like are expected to reach the audio key and lane 1.
    void duckMusic() { project.audioTracks.edit(1).duckUnder = project.audioTracks[0].id; }
    // A caption track must exist, and not be hidden, for caption fixes and transcripts to move the
    // video key in the cases below.
    void showCaptions() { project.captions = CaptionTrack(); }
    QUrl talkFile() const { return QUrl::fromLocalFile(talk.path); }

    // At 200 peaks per second, 4000 peaks cover 20 s, the fixture assets' duration; every channel
    // and the RMS get the same flat 0.5 values.
    static Waveform waveformOf(qsizetype peaks) {
        Waveform w;
        w.peaksPerSecond = 200;
        w.peaks = QList<float>(peaks, 0.5f);
        w.left = w.peaks;
        w.right = w.peaks;
        w.rms = w.peaks;
        return w;
    }

    // The keys as a load computes them.
    Keys keys() {
        Keys k;
        QList<Clip> sound;
        bool transitions = false;
        for (const Clip &c : project.clips) {
            if (c.kind == ClipKind::audio)
                sound.append(c);
            // A transition in on any clip, video or audio, sets this flag, and the same flag goes
            // to every lane key.
            transitions = transitions || c.transitionIn.has_value();
        }
        k.video = RebuildKeys::makeVideoKey(project, media, project.duration());
        k.audio = RebuildKeys::makeAudioKey(project, sound, media);
        for (const Track &track : project.audioTracks) {
            QList<Clip> lane;
            for (const Clip &c : sound)
                if (c.trackID == track.id)
                    lane.append(c);
            k.lanes.append(RebuildKeys::makeLaneKey(track, lane, project, media, transitions));
        }
        return k;
    }
};

// Only lanes 0 and 1 are compared, so both Keys need at least two lanes; the fixture's use of
// audioTracks[1] implies two tracks.
Changes between(const Keys &a, const Keys &b) {
    return {a.video != b.video, a.audio != b.audio, a.lanes[0] != b.lanes[0],
            a.lanes[1] != b.lanes[1]};
}

// One table row: setup runs before the keys are first taken, edit runs after, and expected names
// the keys that edit must move.
struct EditCase {
    const char *name;
    std::function<void(KeysFixture &)> setup;
    std::function<void(KeysFixture &)> edit;
    Changes expected;
};

// A no-op used as the setup or the edit of cases that need none.
const auto none = [](KeysFixture &) {};

// The expectations say: without ducking, track gain, mute and solo move no key. With music ducked,
// what is heard on the ducked-under track reaches the audio key and lane 1. Waveforms count only
// where ducking reads them. Clip moves reach the audio key only when some clip has a transition
// in. Caption fixes and transcripts reach only the video key, and only while captions are shown.
const EditCase editCases[] = {
    {"track gain without ducking",
     none,
     [](KeysFixture &f) { f.project.audioTracks.edit(0).gainDB = -6; },
     {}},
    {"mute without ducking",
     none,
     [](KeysFixture &f) { f.project.audioTracks.edit(0).muted = true; },
     {}},
    {"solo without ducking",
     none,
     [](KeysFixture &f) { f.project.audioTracks.edit(1).solo = true; },
     {}},
    {"track gain with ducking",
     [](KeysFixture &f) { f.duckMusic(); },
     [](KeysFixture &f) { f.project.audioTracks.edit(0).gainDB = -6; },
     {}},
    {"muting the ducked-under track",
     [](KeysFixture &f) { f.duckMusic(); },
     [](KeysFixture &f) { f.project.audioTracks.edit(0).muted = true; },
     {false, true, false, true}},
    {"muting the ducking track",
     [](KeysFixture &f) { f.duckMusic(); },
     [](KeysFixture &f) { f.project.audioTracks.edit(1).muted = true; },
     {false, true, false, false}},
    {"soloing the ducking track",
     [](KeysFixture &f) { f.duckMusic(); },
     [](KeysFixture &f) { f.project.audioTracks.edit(1).solo = true; },
     {false, true, false, true}},
    {"moving a video clip without transitions",
     none,
     [](KeysFixture &f) { f.project.editClip(f.cutaway)->start = 6; },
     {true, false, false, false}},
    {"moving a video clip while another has a transition in",
     [](KeysFixture &f) { f.project.editClip(f.second)->transitionIn = Transition(); },
     [](KeysFixture &f) { f.project.editClip(f.cutaway)->start = 6; },
     {true, true, false, false}},
    {"a waveform arriving without ducking",
     none,
     [](KeysFixture &f) { f.media.setWaveform(f.talk.id, KeysFixture::waveformOf(4000)); },
     {}},
    {"a waveform arriving on the ducked-under track",
     [](KeysFixture &f) { f.duckMusic(); },
     [](KeysFixture &f) { f.media.setWaveform(f.talk.id, KeysFixture::waveformOf(4000)); },
     {false, true, false, true}},
    {"reopening media",
     none,
     [](KeysFixture &f) { f.media.markOpened(f.talk); },
     {true, true, true, false}},
    // The old runtime is freed before the new one is made, so the new one may take its address.
    {"reopening media after forgetting it",
     none,
     [](KeysFixture &f) {
         // The changes expected here match plain reopening: video, audio and lane 0, with the
         // music lane untouched since only the talk asset was reopened.
         f.media.forget(f.talk.id);
         f.media.markOpened(f.talk);
     },
     {true, true, true, false}},
    {"reversed sound arriving",
     none,
     [](KeysFixture &f) {
         // The talk runtime gets reversed sound built from its own asset and audio track with a
         // default range. No clip is reversed, yet the audio key and lane 0 are expected to move.
         const MediaRuntimePtr runtime = f.media.runtimes.value(f.talk.id);
         runtime->reversedAudio = MediaRuntime::Sound{runtime->asset, *runtime->audioTrack, {}};
     },
     {false, true, true, false}},
    {"an audio clip's gain",
     none,
     [](KeysFixture &f) { f.project.editClip(f.song)->gainDB = -3; },
     {false, true, false, true}},
    {"caption fixes with captions shown",
     [](KeysFixture &f) { f.showCaptions(); },
     [](KeysFixture &f) {
         // A fix at 1.0 s on the talk asset's transcript, with a visible caption track, must reach
         // the video key alone.
         f.project.captionFixes = CaptionFixes{{f.talk.id, {CaptionFix{1.0, "hello", {}}}}};
     },
     {true, false, false, false}},
    {"caption fixes with captions hidden",
     [](KeysFixture &f) {
         f.showCaptions();
         // With the caption track hidden, the same fix is expected to move no key.
         f.project.captions->hidden = true;
     },
     [](KeysFixture &f) {
         f.project.captionFixes = CaptionFixes{{f.talk.id, {CaptionFix{1.0, "hello", {}}}}};
     },
     {}},
    {"caption fixes without captions",
     none,
     [](KeysFixture &f) {
         f.project.captionFixes = CaptionFixes{{f.talk.id, {CaptionFix{1.0, "hello", {}}}}};
     },
     {}},
    {"a transcript correction of the same length",
     [](KeysFixture &f) {
         f.showCaptions();
         // Set in setup, so the edit below replaces two words with two other words at identical
         // timings.
         Transcripts::shared().setTranscript(f.talkFile(),
                                             transcriptOf({"their", "here"}, "en_US"));
     },
     [](KeysFixture &f) {
         Transcripts::shared().setTranscript(f.talkFile(),
                                             transcriptOf({"there", "hear"}, "en_US"));
     },
     {true, false, false, false}},
    {"a transcript forgotten and made again with as many words",
     [](KeysFixture &f) {
         f.showCaptions();
         Transcripts::shared().setTranscript(f.talkFile(), transcriptOf({"one", "two"}, "en_US"));
     },
     [](KeysFixture &f) {
         // The transcript is dropped and set again with the same two-word timing and only the text
         // changed; the video key must still move.
         Transcripts::shared().forget(f.talkFile());
         Transcripts::shared().setTranscript(f.talkFile(), transcriptOf({"one", "too"}, "en_US"));
     },
     {true, false, false, false}},
    {"a transcript correction with captions hidden",
     [](KeysFixture &f) {
         f.showCaptions();
         f.project.captions->hidden = true;
         Transcripts::shared().setTranscript(f.talkFile(), transcriptOf({"a", "b"}, "en_US"));
     },
     [](KeysFixture &f) {
         Transcripts::shared().setTranscript(f.talkFile(), transcriptOf({"a", "c"}, "en_US"));
     },
     {}},
};

// Each case starts from the same project copy, freshly reopened media and no talk transcript, so
// no case sees another's edits.
TEST_F(KeysFixture, EditsChangeExactlyTheKeysThatReadThem) {
    const Project start = project;
    for (const EditCase &c : editCases) {
        SCOPED_TRACE(c.name);
        project = start;
        // Forgetting and reopening gives each asset a new runtime, discarding changes such as the
        // reversed sound set by an earlier case.
        media.forget(talk.id);
        media.forget(music.id);
        media.markOpened(talk);
        media.markOpened(music);
        Transcripts::shared().forget(talkFile());
        c.setup(*this);
        const Keys before = keys();
        // Two takes before the edit must agree; otherwise a difference after the edit could come
        // from the keys themselves rather than from the edit.
        const Keys again = keys();
        EXPECT_EQ(between(before, again), Changes()) << "keys differ without an edit";
        c.edit(*this);
        EXPECT_EQ(between(before, keys()), c.expected);
    }
    // Transcripts::shared() holds state for the whole process, so the talk transcript is cleared
    // so that later tests do not see it.
    Transcripts::shared().forget(talkFile());
}

TEST_F(KeysFixture, ReopenedMediaChangesKeysEvenWhenItsAddressComesBack) {
    // Every reopen gives a new runtime; several rounds make reuse of a freed address likely.
    QSet<qint64> seen;
    for (int round = 0; round < 8; ++round) {
        // The key is read before each reopen, so the set collects the video keys of eight
        // successive runtimes and must end with eight distinct values.
        seen.insert(keys().video);
        media.forget(talk.id);
        media.markOpened(talk);
    }
    EXPECT_EQ(seen.size(), 8);
}

TEST_F(KeysFixture, AStillArrivingChangesTheVideoKey) {
    MediaAsset photo;
    photo.kind = MediaKind::image;
    project.assets.append(photo);
    Clip shot(project.videoTracks[1].id, ClipKind::image, 12, 3);
    shot.assetID = photo.id;
    project.clips.append(shot);

    // The image clip at 12–15 s on video track 1 has no still yet. Inserting one must move only
    // the video key, and replacing it with another image of the same pixels must move it again.
    const Keys missing = keys();
    QImage picture(8, 8, QImage::Format_ARGB32);
    picture.fill(Qt::red);
    media.stills.insert(photo.id, picture);
    const Keys loaded = keys();
    EXPECT_EQ(between(missing, loaded), (Changes{true, false, false, false}));
    QImage other(8, 8, QImage::Format_ARGB32);
    other.fill(Qt::red);
    media.stills.insert(photo.id, other);
    EXPECT_NE(keys().video, loaded.video) << "a new still object is a new still";
}

TEST_F(KeysFixture, FillerVideoLoadingChangesTheVideoKeyOnce) {
    // The filler video is cached once for the process; if an earlier test loaded it, there is no
    // before and after to compare, so the case is skipped.
    if (BaseVideo::cached())
        GTEST_SKIP() << "the filler video was loaded before this test";
    const Keys before = keys();
    ASSERT_TRUE(BaseVideo::loaded().has_value()) << "the filler video did not load";
    const Keys after = keys();
    EXPECT_EQ(between(before, after), (Changes{true, false, false, false}));
    // After the load, a further take gives the same video key, so the change happens once.
    EXPECT_EQ(keys().video, after.video);
}

// Every field of a clip, nested ones included, counts in the keys that hash the whole clip.
TEST_F(KeysFixture, EveryClipFieldChangesTheKeysThatHashTheWholeClip) {
    // full starts at 20 s, after the fixture's clips, and sets every optional part so that each
    // change below has something to alter.
    Clip full(project.videoTracks[0].id, ClipKind::video, 20, 4);
    full.assetID = talk.id;
    full.fadeInCurve = FadeCurve::easeIn;
    full.fadeOutCurve = FadeCurve::smooth;
    full.linkID = QUuid::createUuid();
    full.text.outline = TextOutline();
    full.text.shadow = TextShadow();
    full.grade = ColorGrade();
    full.transform = ClipTransform();
    full.transform->zoom = ZoomMove();
    full.transform->xMove = AxisMove();
    full.transform->yMove = AxisMove();
    full.transitionIn = Transition();
    full.freeze = false;
    full.reversedFrom = ReverseSource{talk.id, 1};
    full.reversed = false;
    full.ramp = SpeedRamp{1, 2, 3, 4, 0.5, 2};
    full.captioned = false;
    full.mask = ClipMask();
    full.mask->shadow = 10;
    full.greenScreen = ChromaKey();
    full.dropShadow = TextShadow();
    full.hueSaturation = HueSaturation();
    full.hueSaturation->shifts.insert(HueSaturation::Range::reds, {10, 0, 0});
    full.levels = LevelsAdjust();
    full.levels->midtones = 1.2;
    full.voiceIsolation = VoiceIsolation();

    using Change = std::pair<const char *, std::function<void(Clip &)>>;
    const Change changes[] = {
        {"id", [](Clip &c) { c.id = QUuid::createUuid(); }},
        {"trackID", [](Clip &c) { c.trackID = QUuid::createUuid(); }},
        {"kind", [](Clip &c) { c.kind = ClipKind::solid; }},
        {"assetID", [](Clip &c) { c.assetID.reset(); }},
        {"start", [](Clip &c) { c.start += 0.5; }},
        {"duration", [](Clip &c) { c.duration += 0.5; }},
        {"sourceStart", [](Clip &c) { c.sourceStart += 0.5; }},
        {"speed", [](Clip &c) { c.speed = 2; }},
        {"fadeIn", [](Clip &c) { c.fadeIn = 1; }},
        {"fadeOut", [](Clip &c) { c.fadeOut = 1; }},
        {"fadeInCurve", [](Clip &c) { c.fadeInCurve = FadeCurve::linear; }},
        {"fadeOutCurve", [](Clip &c) { c.fadeOutCurve.reset(); }},
        {"gainDB", [](Clip &c) { c.gainDB = -1; }},
        {"linkID", [](Clip &c) { c.linkID = QUuid::createUuid(); }},
        {"color", [](Clip &c) { c.color.b = 0.9; }},
        {"text.string", [](Clip &c) { c.text.string = "Other"; }},
        {"text.fontName", [](Clip &c) { c.text.fontName = "Courier"; }},
        {"text.bold", [](Clip &c) { c.text.bold = false; }},
        {"text.size", [](Clip &c) { c.text.size = 90; }},
        {"text.color", [](Clip &c) { c.text.color.a = 0.5; }},
        {"text.x", [](Clip &c) { c.text.x = 0.1; }},
        {"text.y", [](Clip &c) { c.text.y = 0.1; }},
        {"text.outline.color", [](Clip &c) { c.text.outline->color.g = 0.3; }},
        {"text.outline.width", [](Clip &c) { c.text.outline->width = 2; }},
        {"text.outline.on", [](Clip &c) { c.text.outline->on = false; }},
        {"text.shadow.opacity", [](Clip &c) { c.text.shadow->opacity = 0.1; }},
        {"text.shadow.blur", [](Clip &c) { c.text.shadow->blur = 1; }},
        {"text.shadow.distance", [](Clip &c) { c.text.shadow->distance = 1; }},
        {"text.shadow", [](Clip &c) { c.text.shadow.reset(); }},
        {"grade.look", [](Clip &c) { c.grade->look = "Teal"; }},
        {"grade.tint", [](Clip &c) { c.grade->tint = 0.2; }},
        {"grade.off", [](Clip &c) { c.grade->off = true; }},
        {"grade", [](Clip &c) { c.grade.reset(); }},
        {"transform.scale", [](Clip &c) { c.transform->scale = 2; }},
        {"transform.x", [](Clip &c) { c.transform->x = 0.1; }},
        {"transform.y", [](Clip &c) { c.transform->y = 0.1; }},
        {"transform.zoom.mode", [](Clip &c) { c.transform->zoom->mode = MoveMode::zoomOut; }},
        {"transform.zoom.from", [](Clip &c) { c.transform->zoom->from = 1.5; }},
        {"transform.zoom.p3", [](Clip &c) { c.transform->zoom->p3 = 0.7; }},
        {"transform.zoom.smooth", [](Clip &c) { c.transform->zoom->smooth = false; }},
        {"transform.xMove.from", [](Clip &c) { c.transform->xMove->from = 0.2; }},
        {"transform.xMove.p4", [](Clip &c) { c.transform->xMove->p4 = 0.2; }},
        {"transform.yMove.p1", [](Clip &c) { c.transform->yMove->p1 = 0.2; }},
        {"transform.yMove", [](Clip &c) { c.transform->yMove.reset(); }},
        {"transitionIn.kind", [](Clip &c) { c.transitionIn->kind = TransitionKind::wipe; }},
        {"transitionIn.duration", [](Clip &c) { c.transitionIn->duration = 1; }},
        {"freeze", [](Clip &c) { c.freeze = true; }},
        {"freeze absent", [](Clip &c) { c.freeze.reset(); }},
        {"reversedFrom.assetID", [](Clip &c) { c.reversedFrom->assetID = QUuid::createUuid(); }},
        {"reversedFrom.sourceStart", [](Clip &c) { c.reversedFrom->sourceStart = 2; }},
        {"reversed", [](Clip &c) { c.reversed = true; }},
        {"ramp.inFrom", [](Clip &c) { c.ramp->inFrom = 0.5; }},
        {"ramp.outTo", [](Clip &c) { c.ramp->outTo = 5; }},
        {"ramp.startSpeed", [](Clip &c) { c.ramp->startSpeed = 0.25; }},
        {"ramp.endSpeed", [](Clip &c) { c.ramp->endSpeed = 3; }},
        {"captioned", [](Clip &c) { c.captioned = true; }},
        {"mask.on", [](Clip &c) { c.mask->on = false; }},
        {"mask.rotation", [](Clip &c) { c.mask->rotation = 45; }},
        {"mask.corners", [](Clip &c) { c.mask->corners = 20; }},
        {"mask.keepOutside", [](Clip &c) { c.mask->keepOutside = true; }},
        {"mask.shadow", [](Clip &c) { c.mask->shadow = 20; }},
        {"greenScreen.blue", [](Clip &c) { c.greenScreen->blue = true; }},
        {"greenScreen.threshold", [](Clip &c) { c.greenScreen->threshold = 30; }},
        {"greenScreen.feather", [](Clip &c) { c.greenScreen->feather = 3; }},
        {"dropShadow.color", [](Clip &c) { c.dropShadow->color.r = 0.5; }},
        {"hueSaturation.on", [](Clip &c) { c.hueSaturation->on = false; }},
        {"hueSaturation.shift",
         [](Clip &c) { c.hueSaturation->shifts[HueSaturation::Range::reds].lightness = 5; }},
        {"hueSaturation.range",
         [](Clip &c) {
             c.hueSaturation->shifts.clear();
             c.hueSaturation->shifts.insert(HueSaturation::Range::blues, {10, 0, 0});
         }},
        {"levels.black", [](Clip &c) { c.levels->black = 10; }},
        {"levels.white", [](Clip &c) { c.levels->white = 240; }},
        {"levels.midtones", [](Clip &c) { c.levels->midtones.reset(); }},
        {"voiceIsolation.on", [](Clip &c) { c.voiceIsolation->on = false; }},
        {"voiceIsolation.amount", [](Clip &c) { c.voiceIsolation->amount = 50; }},
    };

    // A sound copy on audio track 0 carries the same fields for the audio and lane keys.
    Clip sound = full;
    sound.kind = ClipKind::audio;
    sound.trackID = project.audioTracks[0].id;
    const Track &lane = project.audioTracks[0];
    // The project is copied with the clip appended, so the duration passed to the key includes it.
    const auto videoKey = [&](const Clip &clip) {
        Project p = project;
        p.clips.append(clip);
        return RebuildKeys::makeVideoKey(p, media, p.duration());
    };
    const auto audioKey = [&](const Clip &clip) {
        // The audio key is taken over a list holding only this clip, against the unchanged
        // project.
        return RebuildKeys::makeAudioKey(project, {clip}, media);
    };
    const auto laneKey = [&](const Clip &clip) {
        // The lane key is taken with the transitions flag off and only this clip on lane 0.
        return RebuildKeys::makeLaneKey(lane, {clip}, project, media, false);
    };
    for (const auto &[name, change] : changes) {
        SCOPED_TRACE(name);
        Clip picture = full;
        change(picture);
        // Checks first that the change alters the clip under Clip's own equality, so a failure
        // below points at the keys and not at a change that did nothing.
        ASSERT_NE(picture, full) << "the change changed nothing";
        EXPECT_NE(videoKey(picture), videoKey(full));
        Clip edited = sound;
        change(edited);
        EXPECT_NE(audioKey(edited), audioKey(sound));
        EXPECT_NE(laneKey(edited), laneKey(sound));
    }

    Clip negativeZero = full;
    // -0.0 and 0.0 compare equal but have different bit patterns; the keys must treat them as the
    // same gain.
    negativeZero.gainDB = -0.0;
    EXPECT_EQ(videoKey(negativeZero), videoKey(full)) << "-0 is equal to 0 and keys agree";
}

} // namespace

// Clip hashes kept between keys (or made ahead) give the keys hashing every clip gives, through
// edits in place, clips moved to new storage, and projects dropped while others take their
// memory.
TEST_F(KeysFixture, KeptClipHashesGiveTheKeysOfHashingEveryClip) {
    // Clip hashes kept across calls to the key makers, filled ahead of time below.
    RebuildKeys::ClipHashes hashes;
    // Collects pointers to the audio clips in the project's current storage and takes both keys. A
    // null kept table means every clip is hashed afresh, which is the reference the kept table is
    // checked against.
    const auto both = [&](RebuildKeys::ClipHashes *kept) {
        RebuildKeys::ClipRefs sound;
        for (const Clip &c : project.clips)
            if (c.kind == ClipKind::audio)
                sound.append(&c);
        return std::pair(RebuildKeys::makeVideoKey(project, media, project.duration(), kept),
                         RebuildKeys::makeAudioKey(project, sound, media, kept));
    };
    // Hashed ahead on another thread, as a document just read is.
    std::thread([&] { hashes.take(RebuildKeys::ClipHashes::hashAhead(project.clips)); }).join();
    // The cutaway is moved after hashing ahead, so its kept hash no longer matches it, and the
    // keys must still equal a full rehash.
    project.editClip(cutaway)->start += 1;
    const auto first = both(&hashes);
    EXPECT_EQ(first, both(nullptr));
    EXPECT_EQ(both(&hashes), first);

    // The project alone held these clips before the keys were made.
    project.editClip(second)->sourceStart += 1;
    // Edits to one video clip and one audio clip must move both keys and still match a full
    // rehash.
    project.editClip(song)->gainDB = -6;
    const auto edited = both(&hashes);
    EXPECT_EQ(edited, both(nullptr));
    EXPECT_NE(edited.first, first.first);
    EXPECT_NE(edited.second, first.second);

    // Equal clips copied into new storage live at new addresses; the keys must come out the same
    // as before the copy.
    SharedList<Clip> moved;
    for (const Clip &c : project.clips)
        moved.append(c);
    project.clips = moved;
    EXPECT_EQ(both(&hashes), edited);

    // Each round swaps in shifted copies and drops the previous list, so freed clip memory can be
    // reused by the new clips; kept hashes must still give the full-rehash keys every round.
    for (int round = 0; round < 8; ++round) {
        SharedList<Clip> other;
        for (const Clip &c : project.clips) {
            Clip shifted = c;
            shifted.start += 0.25;
            other.append(shifted);
        }
        project.clips = other;
        EXPECT_EQ(both(&hashes), both(nullptr)) << "round " << round;
    }
}
