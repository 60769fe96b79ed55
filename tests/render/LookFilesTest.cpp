/*
 * Checks how look (.cube) files named in a clip's grade reach the built picture. A live viewer
 * build does not wait for an unread look: it lists the path in `looksReading`, builds without the
 * look, and a later build picks the look up once the background read has emitted `read`. The
 * fixture counts those signals in an atomic, and clears the CubeLUT and GradeBaker caches before
 * and after each test so the counts start from nothing. The tests also cover failed reads being
 * remembered, a repaired file being read again, and concurrent blocking reads sharing one file
 * read.
 */
#include "render/LookFiles.h"

#include "../media/MediaTestSupport.h"
#include "media/MediaStore.h"
#include "render/CompositionBuilder.h"
#include "render/GradeBaker.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <array>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace {

// A table that turns (r, g, b) into (g, b, 1 - r).
QByteArray rotatingTable() {
    // Rows run with r fastest, then g, then b, and each row is (g, b, 1 - r); pure green (r=0,
    // g=1, b=0) therefore maps to (1, 0, 1), the value the tests expect once the look is applied.
    QByteArray text = "LUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                text += QByteArray::number(g) + ' ' + QByteArray::number(b) + ' ' +
                        QByteArray::number(1 - r) + '\n';
    return text;
}

// True only if the file opened and every byte was written; Truncate makes a rewrite replace longer
// old contents.
bool writeLookFile(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(bytes) == bytes.size();
}

class LookFilesTest : public MediaTest {
  protected:
    void SetUp() override {
        MediaTest::SetUp();
        CubeLUT::clearCache();
        GradeBaker::clearCache();
        // The counter is atomic because waitForReads polls it while background reads are still
        // finishing.
        m_watch = QObject::connect(&LookFiles::shared(), &LookFiles::read, [this] { ++reads; });
    }
    void TearDown() override {
        // Disconnecting first keeps a late signal from reaching a lambda that captures a fixture
        // being torn down; waiting for idle background threads before clearing keeps a read still
        // running from refilling the caches afterwards.
        QObject::disconnect(m_watch);
        waitForIdleReads();
        CubeLUT::clearCache();
        GradeBaker::clearCache();
        MediaTest::TearDown();
    }

    // One still on the timeline graded by `look` alone, its picture in the store.
    Project gradedStill(const QString &look) {
        // The picture goes into `store.stills` under the asset's ID, so the build never reads the
        // path given to the asset; the clip sits on the first video track from 0 for 2.
        Project p;
        p.width = 64;
        p.height = 64;
        MediaAsset asset;
        asset.kind = MediaKind::image;
        asset.path = QStringLiteral("/stills/plain.png");
        p.assets.append(asset);
        QImage still(64, 64, QImage::Format_RGB32);
        still.fill(qRgb(40, 80, 120));
        store.stills.insert(asset.id, still);
        Clip clip(p.videoTracks[0].id, ClipKind::image, 0, 2);
        clip.assetID = asset.id;
        ColorGrade grade;
        grade.look = look;
        clip.grade = grade;
        p.clips.append(clip);
        return p;
    }

    std::optional<BuiltTimeline> viewerBuild(const Project &p) {
        CompositionBuilder::Options options;
        options.size = QSizeF(64, 64);
        // Live builds are the ones that report unread looks in `looksReading` instead of waiting
        // for them.
        options.live = true;
        return CompositionBuilder::build(p, store, options);
    }

    // What the built picture's cube makes of pure green.
    static std::array<float, 3> green(const BuiltTimeline &built) {
        // Entries are four floats with r fastest, so pure green (r=0, g=dim-1, b=0) starts at 4 *
        // (dim-1) * dim; a layer with no cube gives (-1, -1, -1), which fails every `near` check.
        const CubeData &cube = built.scrubInstruction->layers().at(0).cube;
        if (!cube)
            return {-1, -1, -1};
        constexpr int dim = GradeBaker::cubeDimension;
        const float *e = cube->data() + 4 * size_t(dim - 1) * dim;
        return {e[0], e[1], e[2]};
    }

    bool waitForReads(int count) {
        QElapsedTimer clock;
        clock.start();
        // Polls every 2 ms and gives up after 20 s; the result says whether the count was reached.
        while (reads.load() < count && clock.elapsed() < 20000)
            QThread::msleep(2);
        return reads.load() >= count;
    }
    static void waitForIdleReads() {
        QElapsedTimer clock;
        clock.start();
        while (MediaStore::backgroundThreadsBusy() > 0 && clock.elapsed() < 20000)
            QThread::msleep(2);
    }

    MediaStore store{loop};
    std::atomic<int> reads{0};

  private:
    QMetaObject::Connection m_watch;
};

using Rgb = std::array<float, 3>;

::testing::AssertionResult near(const Rgb &got, const Rgb &want) {
    // Written as a negated `<` so that a NaN channel fails instead of passing.
    for (int i = 0; i < 3; ++i)
        if (!(std::abs(got[i] - want[i]) < 1e-5f))
            return ::testing::AssertionFailure()
                   << "(" << got[0] << ", " << got[1] << ", " << got[2] << "), want (" << want[0]
                   << ", " << want[1] << ", " << want[2] << ")";
    return ::testing::AssertionSuccess();
}

} // namespace

TEST_F(LookFilesTest, AViewerBuildGoesWithoutAnUnreadLookAndTheBuildAfterItsReadHasIt) {
    const QString path = QDir(root.path()).filePath("rotate.cube");
    ASSERT_TRUE(writeLookFile(path, rotatingTable()));
    const Project p = gradedStill(path);
    const quint64 revision = LookFiles::revision();

    // The first build must not wait: the look is listed as reading and green stays green.
    const auto first = viewerBuild(p);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->looksReading, QStringList{path});
    EXPECT_TRUE(near(green(*first), Rgb{0, 1, 0})) << "the rest of the grade, without the look";

    ASSERT_TRUE(waitForReads(1)) << "no word of the background read";
    // The revision must move once the read lands.
    EXPECT_GT(LookFiles::revision(), revision);
    const auto second = viewerBuild(p);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->looksReading.isEmpty());
    EXPECT_TRUE(near(green(*second), Rgb{1, 0, 1}));

    // A third build, with all background work drained, must still leave the read count at one.
    viewerBuild(p);
    waitForIdleReads();
    EXPECT_EQ(reads.load(), 1) << "a look once read is not read again";
}

TEST_F(LookFilesTest, ALookThatCannotBeReadIsLeftOutAfterOneReadAtMost) {
    const struct {
        const char *name;
        QByteArray contents; // written unless empty
        bool folder;
        int reads; // background reads it takes
    } cases[] = {
        {"missing file", {}, false, 0},
        {"not a table", "just some words\n", false, 1},
        {"a folder", {}, true, 1},
    };
    for (const auto &c : cases) {
        const QString path = QDir(root.path()).filePath(QString("bad-%1.cube").arg(c.name));
        if (!c.contents.isEmpty()) {
            ASSERT_TRUE(writeLookFile(path, c.contents)) << c.name;
        }
        if (c.folder) {
            ASSERT_TRUE(QDir().mkpath(path)) << c.name;
        }
        const Project p = gradedStill(path);
        // Reset for each case, since the fixture and its counter are shared by all three.
        reads = 0;
        const auto first = viewerBuild(p);
        ASSERT_TRUE(first) << c.name;
        EXPECT_EQ(first->looksReading.size(), c.reads) << c.name;
        ASSERT_TRUE(waitForReads(c.reads)) << c.name;
        for (int i = 0; i < 3; ++i) {
            const auto later = viewerBuild(p);
            ASSERT_TRUE(later) << c.name;
            EXPECT_TRUE(later->looksReading.isEmpty()) << c.name;
            EXPECT_TRUE(near(green(*later), Rgb{0, 1, 0})) << c.name;
        }
        waitForIdleReads();
        EXPECT_EQ(reads.load(), c.reads) << c.name << ": the failure is remembered";
    }
}

// A look that could not be read, put right in place (the same size, modification time and
// inode), reaches the picture on the next builds without a restart, both the viewer's and a
// blocking bake's.
TEST_F(LookFilesTest, ALookPutRightIsTakenByTheNextBuild) {
    const QString path = QDir(root.path()).filePath("rotate.cube");
    const QByteArray good = rotatingTable();
    QByteArray broken = good;
    // Changing one byte keeps the file's size, so a later rewrite can restore size, times and
    // inode exactly.
    broken[broken.indexOf('\n') + 1] = 'x'; // the first row no longer counts
    ASSERT_TRUE(writeLookFile(path, broken));
    // Kept so the access and modification times can be put back after the repair.
    struct stat before {};
    const QByteArray name = QFile::encodeName(path);
    ASSERT_EQ(::stat(name.constData(), &before), 0);
    const Project p = gradedStill(path);
    ASSERT_TRUE(viewerBuild(p));
    ASSERT_TRUE(waitForReads(1));
    const auto refused = viewerBuild(p);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->looksReading.isEmpty());
    EXPECT_TRUE(near(green(*refused), Rgb{0, 1, 0}));
    const ColorGrade grade = *p.clips[0].grade;
    // The blocking bake still returns a cube when the look failed, without it.
    EXPECT_TRUE(GradeBaker::cubeData(grade));

    {
        QFile file(path);
        // Opening without Truncate and writing the same number of bytes rewrites the file in
        // place, keeping its inode and size.
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_EQ(file.write(good), good.size());
    }
    // Restores both times, so the change time is the only thing left that differs.
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, name.constData(), times, 0), 0);
    // A coarse clock may leave the change time where it was; setting the mode moves it on.
    const auto changed = [&] {
        struct stat now {};
        ::stat(name.constData(), &now);
        return now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
               now.st_ctim.tv_nsec != before.st_ctim.tv_nsec;
    };
    // Bounded at 100000 tries; the mode is set to the same value, so only the change time moves.
    for (int i = 0; i < 100000 && !changed(); ++i)
        ::chmod(name.constData(), 0644);

    const auto asked = viewerBuild(p);
    ASSERT_TRUE(asked);
    // The moved change time is enough for the viewer to ask for a fresh read.
    EXPECT_EQ(asked->looksReading, QStringList{path});
    ASSERT_TRUE(waitForReads(2));
    const auto taken = viewerBuild(p);
    ASSERT_TRUE(taken);
    EXPECT_TRUE(near(green(*taken), Rgb{1, 0, 1}));
    // The blocking bake must also see the repaired table, at the same pure-green entry as green().
    const CubeData baked = GradeBaker::cubeData(grade);
    ASSERT_TRUE(baked);
    constexpr int dim = GradeBaker::cubeDimension;
    const float *e = baked->data() + 4 * size_t(dim - 1) * dim;
    EXPECT_TRUE(near(Rgb{e[0], e[1], e[2]}, Rgb{1, 0, 1}));
}

TEST_F(LookFilesTest, BlockingReadsOfOnePathShareOneRead) {
    const QString path = QDir(root.path()).filePath("shared.cube");
    QByteArray big = rotatingTable();
    // Comment lines make the read long enough for the callers to meet.
    big.append(QByteArray(8 * 1024 * 1024, '#'));
    ASSERT_TRUE(writeLookFile(path, big));
    const int before = CubeLUT::fileReadsForTesting();
    std::vector<std::thread> callers;
    std::atomic<int> tables{0};
    for (int i = 0; i < 4; ++i)
        callers.emplace_back([&] {
            if (CubeLUT::cached(path))
                ++tables;
        });
    LookFiles::table(path);
    for (auto &caller : callers)
        caller.join();
    // Background work must finish before the read counter is compared.
    waitForIdleReads();
    EXPECT_EQ(tables.load(), 4);
    EXPECT_EQ(CubeLUT::fileReadsForTesting() - before, 1);
}
