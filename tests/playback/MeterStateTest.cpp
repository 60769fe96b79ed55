/*
 * Drives MeterState by hand against waveforms set straight into a MediaStore, with a
 * ManualMainLoop whose clock the tests move, and checks the decibel readings each update leaves on
 * every audio track and on the master. Each test builds clips with addClip, calls update with a
 * playhead, and reads back through track(), master() or masterLeft(). The expectations pin the
 * release fall, the peak hold, mute and solo, the power sum on the master, clipping at full scale,
 * which clips are metered at all, and when changes are signalled.
 */
#include "playback/MeterState.h"
#include "media/MediaStore.h"
#include "platform/MainLoop.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct MeterFixture : ::testing::Test {
    ManualMainLoop loop;
    MediaStore media{loop};
    MeterState meters{&loop};
    Project project;

    // An audio clip on audio track `track` from 0 to 10 s over media whose every peak is `peak`.
    Clip &addClip(int track, float peak) {
        MediaAsset asset;
        asset.duration = 10;
        project.assets.append(asset);
        Waveform w;
        // 200 peaks a second over the 10 s asset gives the 2000 equal peaks below; left, right and
        // rms all share them, so every channel reads `peak`.
        w.peaksPerSecond = 200;
        w.peaks = QList<float>(2000, peak);
        w.left = w.peaks;
        w.right = w.peaks;
        w.rms = w.peaks;
        media.setWaveform(asset.id, w);
        Clip clip(project.audioTracks[track].id, ClipKind::audio, 0, 10);
        clip.assetID = asset.id;
        project.clips.append(clip);
        // Returns the stored clip rather than the local one, so a test's later edits reach the
        // project.
        return *project.editClip(clip.id);
    }
    // A track with no reading yet comes back as a default MeterReading, which the tests compare
    // against for full silence.
    MeterReading track(int i) const { return meters.tracks().value(project.audioTracks[i].id); }
};

// Amplitude to decibels: 0.5 gives about -6.02 dB and 0.25 about -12.04 dB.
double db(double amplitude) { return 20 * std::log10(amplitude); }

} // namespace

TEST_F(MeterFixture, LevelsFallByTheReleaseAndPeaksHoldThenFall) {
    // An amplitude of 10^(-10/20), about 0.316, should read exactly -10 dB at playhead 5 s, inside
    // the clip.
    addClip(0, float(std::pow(10.0, -10.0 / 20)));
    meters.update(project, media, true, 5);
    EXPECT_NEAR(track(0).level, -10, 1e-6);
    EXPECT_NEAR(track(0).peak, -10, 1e-6);

    // Past the clip: silence under the playhead.
    const double expected[] = {-14, -18, -22};
    // Each 0.1 s update over silence lowers the level 4 dB (-10 to -14, -18, -22) while the peak
    // stays put.
    for (double level : expected) {
        loop.advance(0.1);
        meters.update(project, media, true, 12);
        EXPECT_NEAR(track(0).level, level, 1e-6);
        EXPECT_NEAR(track(0).peak, -10, 1e-6); // held for 0.5 s
    }
    // 0.6 s after the sound, 0.1 s past the hold, the peak has fallen to -12 dB.
    loop.advance(0.3);
    meters.update(project, media, true, 12);
    EXPECT_NEAR(track(0).peak, -12, 1e-6);
    // The test expects thirty updates with the clock standing still to bring both readings down to
    // the default reading.
    for (int i = 0; i < 30; ++i)
        meters.update(project, media, true, 12);
    EXPECT_EQ(track(0), MeterReading());
}

TEST_F(MeterFixture, MutedUnsoloedAndSilencedTracksReadSilence) {
    addClip(0, 0.5f);
    addClip(1, 0.5f);
    // A muted track reads floorDB from its first update.
    project.audioTracks.edit(1).muted = true;
    meters.update(project, media, true, 1);
    EXPECT_NEAR(track(0).level, db(0.5), 1e-6);
    EXPECT_EQ(track(1).level, MeterState::floorDB);

    project.audioTracks.edit(1).muted = false;
    // With track 1 soloed, unsoloed track 0 stops contributing, so its -6.02 dB reading drops 4 dB
    // in one update.
    project.audioTracks.edit(1).solo = true;
    meters.update(project, media, true, 1);
    EXPECT_NEAR(track(1).level, db(0.5), 1e-6);
    EXPECT_NEAR(track(0).level, db(0.5) - 4, 1e-6); // falling by the release

    // -6.02 dB through -59.5 dB of track gain is about -65.5 dB; after twenty updates to let the
    // earlier reading fall, the test expects floorDB.
    project.audioTracks.edit(1).gainDB = -59.5;
    for (int i = 0; i < 20; ++i)
        meters.update(project, media, true, 1);
    EXPECT_EQ(track(1).level, MeterState::floorDB);
}

TEST_F(MeterFixture, TwoEqualTracksMakeTheMasterThreeDecibelsLouder) {
    addClip(0, 0.25f);
    addClip(1, 0.25f);
    meters.update(project, media, true, 1);
    // Tracks sum by power: 10·log10(2 × 0.25²) ≈ -9.03 dB on the master against -12.04 dB per
    // track, 3.01 dB apart.
    EXPECT_NEAR(meters.master().level, 10 * std::log10(2 * 0.25 * 0.25), 1e-6);
    EXPECT_NEAR(meters.master().level - track(0).level, 10 * std::log10(2.0), 1e-6);
    EXPECT_FALSE(meters.master().clipped);
}

TEST_F(MeterFixture, FullScaleClipsTheTrackAndTheMaster) {
    // A peak of 1.0 is full scale and must set clipped on the track, the master and the master's
    // left channel.
    addClip(0, 1.0f);
    meters.update(project, media, true, 1);
    EXPECT_TRUE(track(0).clipped);
    EXPECT_TRUE(meters.master().clipped);
    EXPECT_TRUE(meters.masterLeft().clipped);
}

TEST_F(MeterFixture, VideoClipsAndClipsWithoutWaveformsAreNotMetered) {
    Clip &clip = addClip(0, 0.5f);
    // Turning the stored clip to video leaves track 0 with no audio clip; track 1's clip names an
    // asset that has no waveform.
    clip.kind = ClipKind::video;
    Clip noWave(project.audioTracks[1].id, ClipKind::audio, 0, 10);
    noWave.assetID = QUuid::createUuid();
    project.clips.append(noWave);
    meters.update(project, media, true, 1);
    EXPECT_EQ(track(0).level, MeterState::floorDB);
    EXPECT_EQ(track(1).level, MeterState::floorDB);
}

TEST_F(MeterFixture, StoppingSilencesOnceAndSmallChangesAreNotPublished) {
    addClip(0, 0.5f);
    // This first update publishes the reading before the spies start counting.
    meters.update(project, media, true, 1);
    QSignalSpy master(&meters, &MeterState::masterChanged);
    QSignalSpy tracks(&meters, &MeterState::tracksChanged);

    // 0.1 dB louder: not noticeable, so nothing is published and the next update starts from
    // the published reading.
    project.clips.edit(0).gainDB = 0.1;
    meters.update(project, media, true, 1);
    EXPECT_EQ(master.count(), 0);
    EXPECT_EQ(tracks.count(), 0);
    EXPECT_NEAR(track(0).level, db(0.5), 1e-6);

    // Stopping publishes both signals once and resets every track to the default reading; the
    // second stop publishes nothing.
    meters.update(project, media, false, 1);
    EXPECT_EQ(master.count(), 1);
    EXPECT_EQ(tracks.count(), 1);
    EXPECT_EQ(track(0), MeterReading());
    EXPECT_EQ(track(1), MeterReading());
    EXPECT_TRUE(meters.isStopped());
    meters.update(project, media, false, 1);
    EXPECT_EQ(master.count(), 1);
    EXPECT_EQ(tracks.count(), 1);
}
