#include "SelfTestFixtures.h"

#include "diagnostics/selftest/LoudnessCheck.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "diagnostics/selftest/TransitionCheck.h"
#include "media/MediaStore.h"

#include <QCoro/QCoroTask>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The timeline checks that read media and export, on a small movie with sound and a tone.
class TimelineCheckMediaTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        s_private = new PrivateRun;
        s_media = new QTemporaryDir;
        s_clip = s_media->filePath(u"clip.mp4"_s);
        s_tone = s_media->filePath(u"tone.wav"_s);
        if (!selftestfixtures::makeMedia(
                {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=s=160x90:r=30:d=6"_s, u"-f"_s, u"lavfi"_s,
                 u"-i"_s, u"sine=f=440:d=6"_s, u"-shortest"_s, u"-c:v"_s, u"libx264"_s,
                 u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s, u"aac"_s, s_clip}) ||
            !selftestfixtures::makeMedia(
                {u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=f=330:d=4"_s, u"-ac"_s, u"2"_s, s_tone}))
            s_clip.clear();
    }
    static void TearDownTestSuite() {
        delete s_media;
        delete s_private;
        s_media = nullptr;
        s_private = nullptr;
    }
    void SetUp() override {
        if (s_clip.isEmpty())
            GTEST_SKIP() << "ffmpeg could not make the media";
        m_video = load(s_clip);
        m_tone = load(s_tone);
        ASSERT_TRUE(m_video && m_tone);
        m_base.assets = SharedList<MediaAsset>{*m_video, *m_tone};
    }
    std::optional<MediaAsset> load(const QString &path) {
        std::optional<MediaAsset> asset;
        bool done = false;
        QEventLoop loop;
        m_store.makeAsset(path, std::nullopt, [&](std::optional<MediaAsset> a) {
            asset = std::move(a);
            done = true;
            loop.quit();
        });
        if (!done)
            loop.exec();
        return asset;
    }

    static inline PrivateRun *s_private = nullptr;
    static inline QTemporaryDir *s_media = nullptr;
    static inline QString s_clip;
    static inline QString s_tone;
    MediaStore m_store;
    std::optional<MediaAsset> m_video;
    std::optional<MediaAsset> m_tone;
    Project m_base;
};

TEST_F(TimelineCheckMediaTest, ShortHandlesBuildOnTwoLanes) {
    const Project fixture = SelfTest::shortHandlesFixture(m_base, *m_video);
    EXPECT_EQ(fixture.assets[0].duration, m_video->duration + 0.036);
    EXPECT_EQ(SelfTest::probeShortHandles(fixture, m_store).text(),
              u"TRANSITION SHORT HANDLES OK built=true rolls=2"_s);
}

TEST_F(TimelineCheckMediaTest, DuckExportsAndListsSpansWithoutAVerdict) {
    Project base = m_base;
    Clip voice(base.audioTracks[0].id, ClipKind::audio, 0, 2);
    voice.assetID = m_tone->id;
    Clip music(base.audioTracks[1].id, ClipKind::audio, 0, 3);
    music.assetID = m_video->id;
    base.clips = SharedList<Clip>{voice, music};
    QTemporaryDir out;
    ASSERT_TRUE(out.isValid());
    selftestfixtures::CaughtLines caught;
    QCoro::waitFor(SelfTest::checkDuck(base, m_store, out.path()));
    const QStringList lines = caught.lines();
    ASSERT_EQ(lines.size(), 2) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[0], u"EXPORT OK ducked.wav"_s);
    EXPECT_TRUE(lines[1].startsWith(u"DUCK spans=["_s)) << lines[1].toStdString();
    EXPECT_TRUE(QFileInfo(out.filePath(u"ducked.wav"_s)).isFile());
}

} // namespace
