/*
 * Runs the self-test's export checks on a small movie with sound made once per suite, and tests
 * each check's verdict rules on hand-made values. The fixture's base project holds 3 s of that
 * movie as linked picture and sound clips. Most checks take an ExportRoutine, so tests can swap in
 * an exporter that fails, or one that changes the project before calling the run's own exporter.
 * The tests then read the check's report line from the captured output.
 */
#include "CheckMedia.h"
#include "SelfTestFixtures.h"

#include "diagnostics/selftest/FreezeReverseCheck.h"
#include "diagnostics/selftest/HdrCheck.h"
#include "diagnostics/selftest/RangeExportCheck.h"
#include "diagnostics/selftest/UpscaleCheck.h"
#include "diagnostics/selftest/VerticalShapesCheck.h"
#include "media/MediaStore.h"
#include "platform/av/AvAsset.h"
#include "render/Image.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// An exporter that writes nothing and says it failed.
SelfTest::ExportRoutine exportNothing() {
    // Returns a routine that finishes with false at once and writes no file.
    return [](Project, MediaStore &, ExportSettings, QString) -> QCoro::Task<bool> {
        co_return false;
    };
}

// The run's exporter on a project whose reversed clips were turned to play forwards.
SelfTest::ExportRoutine exportForwards() {
    return [](Project project, MediaStore &media, ExportSettings settings,
              QString path) -> QCoro::Task<bool> {
        // Each reversed clip with a known asset is made to play forwards over the same stretch of
        // the source, with the start mirrored around the asset's length. For a 6.5 s movie and a 3
        // s clip starting at 2.5, the new start is 6.5 − (2.5 + 3) = 1.
        for (qsizetype i = 0; i < project.clips.size(); ++i) {
            Clip &c = project.clips.edit(i);
            const MediaAsset *a = project.findAsset(c.assetID);
            if (c.isReversed() && a) {
                c.reversed.reset();
                c.sourceStart = a->duration - (c.sourceStart + c.duration);
            }
        }
        // The changed project goes to the run's exporter, whose result is awaited and passed on.
        auto exported =
            SelfTest::runExport()(std::move(project), media, std::move(settings), std::move(path));
        const bool done = co_await exported;
        co_return done;
    };
}

QString exportLastLine(selftestfixtures::CaughtLines &caught, const QString &tag) {
    // Keeps only the lines that start with the tag and a space, and gives the last one, or an
    // empty string when there is none.
    const QStringList lines = caught.lines().filter(QRegularExpression(u"^"_s + tag + u" "_s));
    return lines.isEmpty() ? QString() : lines.last();
}

// Every check of the export group on one small movie with sound: 320 × 180, 6.5 s.
class ExportCheckTest : public testing::Test {
  protected:
    // The 6.5 s 320x180 movie is made once. An empty s_clip marks failure and makes SetUp skip
    // every test.
    static void SetUpTestSuite() {
        s_folders = new CheckSuiteFolders;
        s_clip = s_folders->file(u"clip.mp4"_s);
        if (!makeMovieWithTone(s_clip, u"320x180"_s, 6.5, {u"-preset"_s, u"veryfast"_s}))
            s_clip.clear();
    }
    static void TearDownTestSuite() {
        delete s_folders;
        s_folders = nullptr;
    }
    void SetUp() override {
        if (s_clip.isEmpty())
            GTEST_SKIP() << "ffmpeg could not make the media";
        // The asset is read into this test's store, since gtest builds the fixture and its store
        // anew for each test.
        m_asset = readTestAsset(m_store, s_clip);
        ASSERT_TRUE(m_asset);
        ASSERT_TRUE(m_out.isValid());
        // The base project: 3 s of the movie, picture and sound linked.
        m_base.assets = SharedList<MediaAsset>{*m_asset};
        const QUuid link = QUuid::createUuid();
        Clip picture(m_base.videoTracks[0].id, ClipKind::video, 0, 3);
        Clip sound(m_base.audioTracks[0].id, ClipKind::audio, 0, 3);
        for (Clip *c : {&picture, &sound}) {
            c->assetID = m_asset->id;
            c->linkID = link;
        }
        m_base.clips = SharedList<Clip>{picture, sound};
    }
    QString out(const QString &name) const { return m_out.filePath(name); }

    static inline CheckSuiteFolders *s_folders = nullptr;
    static inline QString s_clip;
    MediaStore m_store;
    std::optional<MediaAsset> m_asset;
    Project m_base;
    QTemporaryDir m_out;
};

// The range export passes; a failing export beside last run's range.mp4 no longer does, and
// the stale file is gone.
TEST_F(ExportCheckTest, RangePassesAndAStaleFileBesideAFailingExportDoesNot) {
    {
        selftestfixtures::CaughtLines caught;
        bool ok = true;
        QCoro::waitFor(SelfTest::checkRangeExport(m_base, m_out.path(), m_store, ok));
        const QString line = exportLastLine(caught, u"RANGE"_s);
        EXPECT_TRUE(ok) << caught.lines().join(u'\n').toStdString();
        // Only the start and end of the line are fixed, since the measured length varies past its
        // first decimal.
        EXPECT_TRUE(line.startsWith(u"RANGE OK length=1."_s)) << line.toStdString();
        EXPECT_TRUE(line.endsWith(u" kept=true opensOld=true snaps=true"_s)) << line.toStdString();
    }
    ASSERT_TRUE(QFileInfo(out(u"range.mp4"_s)).isFile());
    selftestfixtures::CaughtLines caught;
    bool ok = true;
    QCoro::waitFor(SelfTest::checkRangeExport(m_base, m_out.path(), m_store, ok, exportNothing()));
    EXPECT_FALSE(ok);
    EXPECT_EQ(exportLastLine(caught, u"RANGE"_s).toStdString(),
              "RANGE FAIL length=0.0 kept=true opensOld=true snaps=true");
    EXPECT_FALSE(QFileInfo::exists(out(u"range.mp4"_s)));
}

// The verdict accepts lengths close to 1.5: 1.54 passes, while 1.56 and 1.44 fail, as do 4.5 and
// no length at all. The other fields come from probing an empty project.
TEST(ExportCheckRange, VerdictBoundsAndCoding) {
    const struct {
        std::optional<double> length;
        bool passes;
    } rows[] = {{1.5, true},   {1.54, true}, {1.56, false},
                {1.44, false}, {4.5, false}, {std::nullopt, false}};
    for (const auto &row : rows) {
        SelfTest::RangeVerdict v = SelfTest::probeRangeCoding(Project());
        v.length = row.length;
        EXPECT_EQ(v.passed(), row.passes) << row.length.value_or(-1);
    }
    // A project that never had markers still opens without the key; a marker a rounding step
    // away from 1.2 is not a snap at 1.2.
    const SelfTest::RangeVerdict plain = SelfTest::probeRangeCoding(Project());
    EXPECT_TRUE(plain.kept && plain.opensOld && plain.snaps);
    const Project range = SelfTest::rangeProject(Project());
    ASSERT_TRUE(range.markers && range.markers->size() == 1);
    EXPECT_EQ((*range.markers)[0].tint, Marker::Tint::green);
    EXPECT_FALSE(range.snapTimes(IDSet()).contains(std::nextafter(1.2, 2.0)));
}

// Both vertical exports are 1080 × 1920 and differ. The landscape picture is red on the left
// and blue on the right, drawn by solids: a movie would be enlarged to fill 1920 rows, and the
// upscaler's time is measured by its benchmark, not here. At 5 fps the two exports are 12
// frames of 1080 × 1920 in all: the run's own SHAPES exports the base project at full rate.
TEST_F(ExportCheckTest, VerticalShapesAreTallAndFramedApart) {
    // Two solids at 5 fps for 1.1 s: red with no transform on the first video track, and blue on
    // the second, moved with x = 0.5.
    Project halves;
    halves.fps = 5;
    Clip red(halves.videoTracks[0].id, ClipKind::solid, 0, 1.1);
    red.color = RGBA{0.9, 0.1, 0.1, 1};
    Clip blue(halves.videoTracks[1].id, ClipKind::solid, 0, 1.1);
    blue.color = RGBA{0.1, 0.1, 0.9, 1};
    ClipTransform right;
    right.x = 0.5;
    blue.transform = right;
    halves.clips = SharedList<Clip>{red, blue};
    selftestfixtures::CaughtLines caught;
    bool ok = true;
    QCoro::waitFor(SelfTest::checkVerticalShapes(m_out.path(), halves, m_store, ok));
    const QString line = exportLastLine(caught, u"SHAPES"_s);
    EXPECT_TRUE(ok) << caught.lines().join(u'\n').toStdString();
    // The difference value after leftVsRight is left open here; the verdict rules are tested
    // below.
    EXPECT_TRUE(line.startsWith(u"SHAPES OK size=(1080.0, 1920.0) leftVsRight="_s))
        << line.toStdString();
    for (const QString &name : {u"vertical_left.mp4"_s, u"vertical_right.mp4"_s}) {
        // Both files are opened again to read their real picture size.
        const AvAsset::Opened opened = AvAsset::open(out(name));
        ASSERT_TRUE(opened.asset && opened.asset->videoStream()) << name.toStdString();
        EXPECT_EQ(opened.asset->videoStream()->naturalWidth, 1080);
        EXPECT_EQ(opened.asset->videoStream()->naturalHeight, 1920);
    }
}

// A shapes verdict passes only when both exports are 1080x1920 and their difference is above 10.
// So 10.5 passes, 10 and 0 fail, and so do a size two rows short or a landscape right export.
TEST(ExportCheckShapes, VerdictBounds) {
    const QSize tall(1080, 1920);
    const struct {
        QSize left, right;
        double difference;
        bool passes;
    } rows[] = {
        {tall, tall, 10.5, true},
        {tall, tall, 10, false},
        {tall, tall, 0, false},
        {QSize(1080, 1918), QSize(1080, 1918), 40, false},
        {tall, QSize(1920, 1080), 40, false},
    };
    for (const auto &row : rows) {
        const SelfTest::ShapesVerdict v{row.left, row.right, row.difference};
        EXPECT_EQ(v.passed(), row.passes) << v.text().toStdString();
    }
    // Sizes and the difference print with one decimal.
    EXPECT_EQ((SelfTest::ShapesVerdict{QSize(0, 0), tall, 0}).text().toStdString(),
              "SHAPES FAIL size=(0.0, 0.0) leftVsRight=0.0");
    const QByteArray a("\x00\x10\x20\x30", 4), b("\x10\x00\x20\x31", 4);
    EXPECT_EQ(SelfTest::shapesDifference(a, b), 33.0 / 4);
    // Empty or unequal-length buffers give 0 instead of a comparison, which the verdict then
    // fails.
    EXPECT_EQ(SelfTest::shapesDifference(QByteArray(), QByteArray()), 0);
    EXPECT_EQ(SelfTest::shapesDifference(a, b.left(3)), 0);
}

TEST_F(ExportCheckTest, FreezeHoldsTheStillAndMovesAfterIt) {
    selftestfixtures::CaughtLines caught;
    bool ok = true;
    // The freeze export has no sound and lasts 6 s within 0.1 s, the length of the layout
    // freezeShapeHolds accepts.
    QCoro::waitFor(SelfTest::checkFreeze(m_base, m_out.path(), m_store, ok));
    const QString line = exportLastLine(caught, u"FREEZE"_s);
    EXPECT_TRUE(ok) << caught.lines().join(u'\n').toStdString();
    EXPECT_TRUE(line.startsWith(u"FREEZE OK shape=true held=true d="_s)) << line.toStdString();
    const AvAsset::Opened opened = AvAsset::open(out(u"freeze.mp4"_s));
    ASSERT_TRUE(opened.asset);
    EXPECT_FALSE(opened.asset->hasAudio());
    EXPECT_NEAR(opened.asset->duration(), 6, 0.1);
}

TEST(ExportCheckFreeze, LayoutAndHold) {
    using F = SelfTest::ClipSpanFlags;
    // The accepted layout is 1 s moving, a 2 s still from 1 to 3, then moving footage to 6. An end
    // off by 1e-10 still passes. A span that isn't a still, a 1 s still, an end at 4, a layout
    // shifted by 0.5 s or a missing last span all fail.
    const QList<F> good{{0, 1, false}, {1, 3, true}, {3, 6, false}};
    const struct {
        QList<F> layout;
        bool holds;
    } rows[] = {
        {good, true},
        {{{0, 1, false}, {1, 3, true}, {3, 6 + 1e-10, false}}, true},
        {{{0, 1, false}, {1, 3, false}, {3, 6, false}}, false}, // not a still
        {{{0, 1, false}, {1, 2, true}, {2, 5, false}}, false},  // a 1 s still
        {{{0, 1, false}, {1, 3, true}, {3, 4, false}}, false},  // the rest not pushed later
        {{{0, 1.5, false}, {1.5, 3.5, true}, {3.5, 6.5, false}}, false},
        {{{0, 1, false}, {1, 3, true}}, false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(SelfTest::freezeShapeHolds(row.layout), row.holds);
    // When the shape holds, the verdict passes with hold 0 and move 30. It fails with hold 2, with
    // move 2, and with both at 999.
    const struct {
        double hold, move;
        bool held;
    } holds[] = {{0, 30, true}, {2, 30, false}, {1.9, 2, false}, {999, 999, false}};
    for (const auto &h : holds)
        EXPECT_EQ((SelfTest::FreezeVerdict{true, h.hold, h.move}).passed(), h.held)
            << h.hold << " " << h.move;
}

// The self-test's reverse source: a white bar crossing testsrc2 at a seventh of the width a
// second, so frames a few tenths of a second apart differ clearly.
bool makeBarMovie(const QString &path) {
    // A 32-pixel white bar moves 45 pixels a second across the 320-pixel picture, about a seventh
    // of it, for 6.5 s with a 48 kHz tone.
    return selftestfixtures::makeMedia(
        {u"-f"_s, u"lavfi"_s, u"-i"_s,
         u"testsrc2=s=320x180:r=30[bg];color=c=white:s=32x180:r=30[bar];"
         u"[bg][bar]overlay=x=t*45:y=0:eval=frame:shortest=1"_s,
         u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=f=440:r=48000"_s, u"-t"_s, u"6.5"_s, u"-c:v"_s,
         u"libx264"_s, u"-preset"_s, u"veryfast"_s, u"-pix_fmt"_s, u"yuv420p"_s, u"-c:a"_s,
         u"aac"_s, path});
}

// The run's exporter with the reversed clips reading `shift` seconds further into the source.
SelfTest::ExportRoutine exportShifted(double shift) {
    return [shift](Project project, MediaStore &media, ExportSettings settings,
                   QString path) -> QCoro::Task<bool> {
        // Every reversed clip's source start moves by −shift before the run's exporter is called.
        for (qsizetype i = 0; i < project.clips.size(); ++i)
            if (project.clips[i].isReversed())
                project.clips.edit(i).sourceStart -= shift;
        auto exported =
            SelfTest::runExport()(std::move(project), media, std::move(settings), std::move(path));
        const bool done = co_await exported;
        co_return done;
    };
}

// Played backwards the export passes. On a source that changes clearly with time, the same
// stretch played forwards, or the stretch a third or half of a second off either way, fails.
TEST_F(ExportCheckTest, ReversePassesAndAWrongRangeOrDirectionFails) {
    // The bar movie replaces the fixture's movie as the only asset, and both base clips point to
    // it while keeping their link.
    const QString barClip = s_folders->file(u"bar.mp4"_s);
    ASSERT_TRUE(makeBarMovie(barClip));
    const std::optional<MediaAsset> bar = readTestAsset(m_store, barClip);
    ASSERT_TRUE(bar);
    Project base = m_base;
    base.assets = SharedList<MediaAsset>{*bar};
    for (qsizetype i = 0; i < base.clips.size(); ++i)
        base.clips.edit(i).assetID = bar->id;

    const struct {
        const char *name;
        SelfTest::ExportRoutine exporter;
        bool passes;
    } rows[] = {
        {"backwards", SelfTest::runExport(), true},
        {"forwards", exportForwards(), false},
        {"half a second later", exportShifted(0.5), false},
        {"a third of a second earlier", exportShifted(-0.34), false},
    };
    for (const auto &row : rows) {
        selftestfixtures::CaughtLines caught;
        bool ok = true;
        // Each row runs the reverse check with its own exporter. Only the real backward export
        // passes, and every line must still end with audio=true.
        QCoro::waitFor(SelfTest::checkReverse(base, m_out.path(), m_store, ok, row.exporter));
        const QString line = exportLastLine(caught, u"REVERSE"_s);
        EXPECT_EQ(ok, row.passes) << row.name << ": " << line.toStdString();
        EXPECT_TRUE(
            line.startsWith(row.passes ? u"REVERSE OK length="_s : u"REVERSE FAIL length="_s))
            << row.name << ": " << line.toStdString();
        EXPECT_TRUE(line.endsWith(u" audio=true"_s)) << row.name << ": " << line.toStdString();
    }
    // reversed.mp4 is what the last row wrote, and it must hold exactly one sound stream.
    const AvAsset::Opened opened = AvAsset::open(out(u"reversed.mp4"_s));
    ASSERT_TRUE(opened.asset);
    int sound = 0;
    for (const AvAsset::Stream &s : opened.asset->streams())
        sound += s.kind == AvAsset::StreamKind::audio;
    EXPECT_EQ(sound, 1);
}

TEST_F(ExportCheckTest, ReverseMirrorsTheSourceStartAndSkipsWithoutSound) {
    // reverseProject makes both clips reversed, video first, sharing one link id, with the source
    // start mirrored. For the 6.5 s movie that start is 6.5 − 4 = 2.5.
    const std::optional<Project> p = SelfTest::reverseProject(m_base, *m_asset);
    ASSERT_TRUE(p);
    ASSERT_EQ(p->clips.size(), 2);
    EXPECT_EQ(p->clips[0].kind, ClipKind::video);
    EXPECT_EQ(p->clips[1].kind, ClipKind::audio);
    for (const Clip &c : p->clips) {
        EXPECT_TRUE(c.isReversed());
        EXPECT_DOUBLE_EQ(c.sourceStart, m_asset->duration - 4);
        EXPECT_EQ(c.linkID, p->clips[0].linkID);
        EXPECT_TRUE(c.linkID.has_value());
    }
    // A source without sound is never chosen: no line, the flag untouched.
    Project silent = m_base;
    MediaAsset mute = *m_asset;
    mute.hasAudio = false;
    silent.assets = SharedList<MediaAsset>{mute};
    selftestfixtures::CaughtLines caught;
    bool ok = true;
    // With no asset that has sound, checkReverse returns without exporting, printing or touching
    // ok, so exportNothing's failure never shows.
    QCoro::waitFor(SelfTest::checkReverse(silent, m_out.path(), m_store, ok, exportNothing()));
    EXPECT_TRUE(ok);
    EXPECT_TRUE(caught.lines().isEmpty()) << caught.lines().join(u'\n').toStdString();
}

// A reverse verdict needs a length close to 3 (3.05 passes, 3.2 and 2.8 fail), start and end
// values of 2 rather than 8, and forwards at 30 (5 with start 9 fails). It also needs exactly one
// sound stream, so 0, 2 or none fail.
TEST(ExportCheckReverse, VerdictBounds) {
    const struct {
        double length, start, end, forwards;
        std::optional<int> sound;
        bool passes;
    } rows[] = {
        {3.0, 2, 2, 30, 1, true},  {3.05, 2, 2, 30, 1, true},
        {3.2, 2, 2, 30, 1, false}, {2.8, 2, 2, 30, 1, false},
        {3.0, 8, 2, 30, 1, false}, {3.0, 2, 8, 30, 1, false},
        {3.0, 9, 2, 5, 1, false},  {3.0, 2, 2, 30, 0, false},
        {3.0, 2, 2, 30, 2, false}, {3.0, 2, 2, 30, std::nullopt, false},
    };
    for (const auto &r : rows) {
        const SelfTest::ReverseVerdict v{r.length, r.start, r.end, r.forwards, r.sound};
        EXPECT_EQ(v.passed(), r.passes) << v.text().toStdString();
    }
    // Numbers print with one decimal, and a missing sound count prints audio=false.
    EXPECT_EQ((SelfTest::ReverseVerdict{3, 2.5, 999, 999, std::nullopt}).text().toStdString(),
              "REVERSE FAIL length=3.0 start=2.5 end=999.0 forwards=999.0 audio=false");
}

// The grey clips keep their signal values and tags whether tagged HLG or BT.709.
TEST_F(ExportCheckTest, GreyClipsKeepTheirSignalAndTags) {
    const struct {
        bool hdr;
        const char *tag;
    } rows[] = {{true, "ITU_R_2100_HLG"}, {false, "ITU_R_709_2"}};
    for (const auto &row : rows) {
        // writePatchClip writes grey patches tagged HLG or BT.709. transferFunction reads back the
        // tag, and lumaSamples reads the signal at each given point.
        const QString path = out(row.hdr ? u"patch_hlg.mov"_s : u"patch_709.mov"_s);
        ASSERT_TRUE(QCoro::waitFor(SelfTest::writePatchClip(path, row.hdr)));
        EXPECT_EQ(QCoro::waitFor(SelfTest::transferFunction(path)), QString::fromLatin1(row.tag));
        const QList<std::optional<double>> samples =
            QCoro::waitFor(SelfTest::lumaSamples(path, {{10, 10}, {630, 350}, {640, 0}}, 0.5));
        ASSERT_EQ(samples.size(), 3);
        // 8 bits keep 0.75 to within one step of 219.
        const double step = row.hdr ? 1.0 / 876 : 1.0 / 219;
        ASSERT_TRUE(samples[0] && samples[1]) << row.hdr;
        EXPECT_NEAR(*samples[0], 0.75, step);
        EXPECT_NEAR(*samples[1], 0.95, step);
        EXPECT_FALSE(samples[2]) << "a point past the frame";
    }
    // A file without pictures answers one absent entry per point and no tag.
    const QString sound = out(u"sound.wav"_s);
    ASSERT_TRUE(
        selftestfixtures::makeMedia({u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=f=440:d=0.5"_s, sound}));
    const QList<std::optional<double>> none =
        QCoro::waitFor(SelfTest::lumaSamples(sound, {{1, 1}, {2, 2}}, 0));
    EXPECT_EQ(none, (QList<std::optional<double>>{std::nullopt, std::nullopt}));
    EXPECT_FALSE(QCoro::waitFor(SelfTest::transferFunction(sound)));
}

TEST_F(ExportCheckTest, HdrExportsKeepHighlightsAndPlaceSdrWhite) {
    selftestfixtures::CaughtLines caught;
    bool ok = true;
    // The check's line is read from the captured output; the export itself is opened afterwards,
    // where arib-std-b67 is ffmpeg's name for the HLG transfer.
    QCoro::waitFor(SelfTest::checkHDR(m_out.path(), m_store, ok));
    const QString line = exportLastLine(caught, u"HDR"_s);
    EXPECT_TRUE(ok) << caught.lines().join(u'\n').toStdString();
    EXPECT_TRUE(line.startsWith(u"HDR OK tags=ITU_R_2100_HLG highlights=true"_s))
        << line.toStdString();
    EXPECT_TRUE(line.endsWith(u" solidWhite=true asSDR=ITU_R_709_2"_s)) << line.toStdString();
    const AvAsset::Opened opened = AvAsset::open(out(u"hdr_export.mp4"_s));
    ASSERT_TRUE(opened.asset && opened.asset->videoStream());
    EXPECT_EQ(opened.asset->videoStream()->colorTransfer, u"arib-std-b67"_s);
}

TEST(ExportCheckHdr, VerdictBoundsAndLine) {
    using S = std::optional<double>;
    // Builds a verdict with both exports done and the right tags, leaving the four samples to each
    // case: early holds the left, right and solid patches, and late holds the SDR white.
    const auto verdict = [](S left, S right, S solid, S sdr) {
        SelfTest::HdrVerdict v;
        v.exported = v.asSdrExported = true;
        v.tags = u"ITU_R_2100_HLG"_s;
        v.asSDR = u"ITU_R_709_2"_s;
        v.early = {left, right, solid};
        v.late = {sdr};
        return v;
    };
    // A solid of 0.78 passes where 0.80 fails. A right patch of 0.90 counts as tone-mapped
    // highlights, a white of 1.0 fails both white tests, and an SDR export still tagged HLG fails.
    EXPECT_TRUE(verdict(0.75, 0.95, 0.78, 0.75).passed());
    EXPECT_FALSE(verdict(0.75, 0.95, 0.80, 0.75).passed()); // the solid 0.04 off
    const SelfTest::HdrVerdict toneMapped = verdict(0.75, 0.90, 0.75, 0.75);
    EXPECT_FALSE(toneMapped.highlights());
    EXPECT_FALSE(toneMapped.passed());
    const SelfTest::HdrVerdict fullWhite = verdict(0.75, 0.95, 1.0, 1.0);
    EXPECT_FALSE(fullWhite.sdrWhite() || fullWhite.solidWhite());
    SelfTest::HdrVerdict keptTag = verdict(0.75, 0.95, 0.75, 0.75);
    keptTag.asSDR = u"ITU_R_2100_HLG"_s;
    EXPECT_FALSE(keptTag.passed());
    // Samples print with three decimals and a missing one as "-"; one missing sample is enough to
    // fail highlights.
    EXPECT_EQ(verdict(0.75, S(), 0.7504, 0.75).text().toStdString(),
              "HDR FAIL tags=ITU_R_2100_HLG highlights=false ([\"0.750\", \"-\", \"0.750\"]) "
              "sdrWhite=true ([\"0.750\"]) solidWhite=true asSDR=ITU_R_709_2");
}

// When the export is missing, the probes print "-" and the check fails.
TEST_F(ExportCheckTest, HdrWithoutExportsPrintsDashes) {
    selftestfixtures::CaughtLines caught;
    bool ok = true;
    QCoro::waitFor(SelfTest::checkHDR(m_out.path(), m_store, ok, exportNothing()));
    EXPECT_FALSE(ok);
    EXPECT_EQ(exportLastLine(caught, u"HDR"_s).toStdString(),
              "HDR FAIL tags=- highlights=false ([\"-\", \"-\", \"-\"]) sdrWhite=false ([\"-\"]) "
              "solidWhite=false asSDR=-");
    // The patches file exists even though exportNothing writes nothing, since the check writes it
    // without the exporter.
    EXPECT_TRUE(QFileInfo(out(u"hdr_patches.mov"_s)).isFile());
}

Image exportFlipped(const Image &picture) {
    // Turns the picture upside down and keeps its origin.
    return Image(picture.pixels().mirrored(false, true), picture.origin());
}

TEST(ExportCheckUpscale, KeepsOrientationColoursAndEdges) {
    // probeUpscale runs an upscale routine and judges whether the picture stays the same way up
    // with the same colours, and how wide its edge is against the plain enlargement's.
    const SelfTest::UpscaleRoutine shared = SelfTest::sharedUpscaler();
    const SelfTest::UpscaleVerdict v = SelfTest::probeUpscale(shared);
    EXPECT_TRUE(v.passed()) << v.text().toStdString();
    EXPECT_GE(v.plain, 1) << "the plain enlargement's edge is soft";

    const SelfTest::UpscaleVerdict flipped =
        SelfTest::probeUpscale([&](const Image &p, int slot, int w, int h) {
            return exportFlipped(shared(p, slot, w, h));
        });
    EXPECT_FALSE(flipped.sameWayUpAndColours);
    EXPECT_FALSE(flipped.passed());

    // A nearest-neighbour enlargement of the same picture has the hardest edge of all.
    const SelfTest::UpscaleVerdict nearest =
        SelfTest::probeUpscale([](const Image &p, int, int w, int h) {
            return Image(p.pixels().scaled(w, h, Qt::IgnoreAspectRatio, Qt::FastTransformation));
        });
    EXPECT_TRUE(nearest.passed()) << nearest.text().toStdString();
    EXPECT_EQ(nearest.edge, 0);

    const SelfTest::UpscaleVerdict none =
        SelfTest::probeUpscale([](const Image &, int, int, int) { return Image(); });
    EXPECT_EQ(none.text().toStdString(), "UPSCALE FAIL no picture");

    // The edge may be no wider than the plain one: 2 against 2 and 0 against 2 pass, while 3
    // against 2 fails.
    const struct {
        int edge, plain;
        bool passes;
    } rows[] = {{2, 2, true}, {3, 2, false}, {0, 2, true}};
    for (const auto &row : rows) {
        SelfTest::UpscaleVerdict e;
        e.gotPicture = e.sameWayUpAndColours = true;
        e.edge = row.edge;
        e.plain = row.plain;
        EXPECT_EQ(e.passed(), row.passes) << row.edge << " " << row.plain;
    }
    SelfTest::UpscaleVerdict timed;
    timed.gotPicture = timed.sameWayUpAndColours = true;
    timed.edge = 2;
    timed.plain = 3;
    timed.msPerFrame = 12.345;
    // The time prints with one decimal, so 12.345 shows as 12.3.
    EXPECT_EQ(timed.text().toStdString(), "UPSCALE OK sameWayUpAndColours=true edge=2 px (plain 3) "
                                          "1080p\u21924K=12.3 ms a frame");
}

} // namespace
