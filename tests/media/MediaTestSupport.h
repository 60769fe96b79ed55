// Shared set-up of the media tests: a manual main loop the test pumps while background work
// finishes, cache folders under a temporary root, and media made by ffmpeg at test time.
#pragma once

#include "media/MediaUnderstanding.h"

#include "../platform/MediaFixtures.h"
#include "platform/AppPaths.h"
#include "platform/MainLoop.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

class MediaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        AppPaths::setRootForTesting(root.path());
        MainLoop::setShared(&loop);
    }
    void TearDown() override {
        // The warmer is process-wide: its work for this test must not outlive the test's folder,
        // nor paint while the program exits.
        AnalysisWarmer::shared().reset();
        MainLoop::setShared(nullptr);
        AppPaths::setRootForTesting({});
    }
    bool pump(const std::function<bool()> &done, double seconds = 20) {
        return pumpUntil(loop, done, seconds);
    }

    QTemporaryDir root;
    ManualMainLoop loop;
};

// Small fixtures shared by the media tests (each made once per run).
inline QString videoWithSound() {
    return makeMedia("av.mp4",
                     {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=2", "-f",
                      "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v",
                      "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}
inline QStringList silentVideoArgs() {
    return {"-f",   "lavfi",   "-i",       "testsrc2=size=320x240:rate=30:duration=2",
            "-c:v", "libx264", "-pix_fmt", "yuv420p"};
}
inline QString silentVideo() { return makeMedia("silent.mp4", silentVideoArgs()); }
inline QString toneWav(double seconds = 2) {
    return makeMedia(QString("tone-%1.wav").arg(seconds),
                     {"-f", "lavfi", "-i",
                      QString("sine=frequency=440:sample_rate=48000:duration=%1").arg(seconds),
                      "-ac", "2"});
}
