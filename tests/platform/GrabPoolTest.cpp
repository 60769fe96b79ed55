// The grab workers the frame grabbers share: however many clips ask at once, the threads stay
// within the pools' workers and the decoders they may hold open.
#include "platform/av/AvFrameGrabber.h"
#include "platform/av/ColorFrameGrabber.h"
#include "platform/av/GrabQueue.h"

#include "GrabAnswers.h"
#include "MediaFixtures.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

int processThreads() { return int(QDir(QStringLiteral("/proc/self/task")).count()) - 2; }

// The most threads the process ran while it lives, polled as fast as it can.
class ThreadPeak {
  public:
    ThreadPeak()
        : m_thread([this] {
              while (!m_done) {
                  m_peak = std::max(m_peak.load(), processThreads());
                  std::this_thread::yield();
              }
          }) {}
    ~ThreadPeak() { stop(); }
    int stop() {
        m_done = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_peak;
    }

  private:
    std::atomic<bool> m_done{false};
    std::atomic<int> m_peak{0};
    std::thread m_thread;
};

// Threads a burst of grabs may add: the workers of both pools, the decoder threads of the
// decoders they may hold open, this test's sampler and the heap trimmer.
int grabThreadCeiling() {
    return GrabQueue::smallWorkers + GrabQueue::largeWorkers +
           (GrabQueue::maxOpen - GrabQueue::maxOpenLarge) *
               GrabLimits::decoderThreads(QSize(160, 120)) +
           GrabQueue::maxOpenLarge * GrabLimits::decoderThreads(QSize(1920, 1920)) + 2;
}

} // namespace

TEST(GrabPool, ThreadsDoNotGrowWithTheNumberOfClips) {
    const QString hlg = makeMedia("grab-pool-hlg.mp4",
                                  {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=1",
                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                                   "yuv420p10le", "-g", "15", "-color_primaries", "bt2020",
                                   "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"});
    const QString sdr = makeMedia(
        "grab-pool-sdr.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=30:duration=1",
                              "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
    ASSERT_FALSE(hlg.isEmpty());
    ASSERT_FALSE(sdr.isEmpty());

    for (const int clips : {4, 48}) {
        SCOPED_TRACE(clips);
        const int base = processThreads();
        // Per clip, as its media runtime makes them: a thumbnail, a scrub and a viewer grabber.
        std::vector<std::unique_ptr<FrameGrabber>> grabbers;
        for (int i = 0; i < clips; ++i) {
            grabbers.push_back(std::make_unique<ColorFrameGrabber>(hlg, 1, SourceColor::hlg,
                                                                   QSize(320, 120), 0.25));
            grabbers.push_back(std::make_unique<AvFrameGrabber>(sdr, 0.1, QSize(400, 240)));
            grabbers.push_back(std::make_unique<ColorFrameGrabber>(hlg, 1, SourceColor::hlg,
                                                                   QSize(1920, 1920), 1.0 / 30));
        }
        Answers answers;
        ThreadPeak peak;
        for (int i = 0; i < int(grabbers.size()); ++i)
            grabbers[size_t(i)]->grabFrame(0.1 * (i % 7), answers.callbackFor(i));
        const std::vector<Answer> got = answers.waitFor(grabbers.size());
        const int added = peak.stop() - base;
        ASSERT_EQ(got.size(), grabbers.size());
        for (const Answer &a : got)
            EXPECT_TRUE(a.image.has_value()) << a.request << ": " << a.error.toStdString();
        EXPECT_LE(added, grabThreadCeiling());
        EXPECT_LE(GrabQueue::workerCount(), GrabQueue::smallWorkers + GrabQueue::largeWorkers);
    }
}
