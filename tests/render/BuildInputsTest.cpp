/*
 * Checks how CompositionBuilder gets still images for an image clip. The fixture opens a 4032x3024
 * photo through the MediaStore, which keeps a smaller copy, and places it on a 3840x2160 project.
 * prepared() runs CompositionBuilder::prepare for one render size and pumps the loop until its
 * callback hands back the stills it decoded from the file. Those stills then go into build()
 * through Options::stills, and picture() reads the first layer of the scrub instruction that
 * build() returns.
 */
#include "render/CompositionBuilder.h"

#include "../media/MediaTestSupport.h"
#include "render/GradeBaker.h"
#include "render/LookFiles.h"

#include <QDir>
#include <QFile>

#include <cmath>

namespace {

// A photo larger than the viewer ever shows, with detail down to single pixels.
QString photo() {
    // One frame of an ffmpeg test pattern at 4:3, so a 16:9 frame fits it by height and leaves
    // bars at the sides.
    return makeMedia("inputs-photo.jpg", {"-f", "lavfi", "-i", "testsrc2=size=4032x3024",
                                          "-frames:v", "1", "-q:v", "2", "-update", "1"});
}

class BuildInputsTest : public MediaTest {
  protected:
    static void SetUpTestSuite() { BaseVideo::loaded(); }

    // Both caches are emptied before and after each test, so a look cached by another test cannot
    // make CubeLUT::known report it as already read.
    void SetUp() override {
        MediaTest::SetUp();
        CubeLUT::clearCache();
        GradeBaker::clearCache();
    }
    void TearDown() override {
        CubeLUT::clearCache();
        GradeBaker::clearCache();
        MediaTest::TearDown();
    }

    // The photo opened by the store and placed on the timeline of a 16:9 project.
    Project photoProject(std::optional<QString> look = {}) {
        Project p;
        p.width = 3840;
        p.height = 2160;
        MediaAsset asset;
        asset.kind = MediaKind::image;
        asset.path = photo();
        p.assets.append(asset);
        store.markOpening({asset});
        store.registerImage(asset);
        // Loading runs on the loop. It is pumped until the asset leaves the opening set, so the
        // kept still exists before any build reads it.
        EXPECT_TRUE(pump([&] { return !store.opening.contains(asset.id); }));
        // Starts at 0 and lasts 2 seconds on the project's first video track.
        Clip clip(p.videoTracks[0].id, ClipKind::image, 0, 2);
        clip.assetID = asset.id;
        if (look) {
            ColorGrade grade;
            grade.look = *look;
            clip.grade = grade;
        }
        p.clips.append(clip);
        return p;
    }

    // Returns null if pump gives up before the callback runs. The callback writes to locals by
    // reference, so the loop must be pumped here, while they still exist.
    std::shared_ptr<const QHash<QUuid, QImage>> prepared(const Project &p, QSizeF size) {
        CompositionBuilder::Options options;
        options.size = size;
        std::shared_ptr<const QHash<QUuid, QImage>> stills;
        bool done = false;
        CompositionBuilder::prepare(p, store, options, [&](auto made) {
            stills = std::move(made);
            done = true;
        });
        EXPECT_TRUE(pump([&] { return done; }));
        return stills;
    }

    // std::get throws if the first layer's source is not a Picture, which fails the test instead
    // of reading the wrong layer.
    static const Image &picture(const BuiltTimeline &built) {
        return std::get<RenderLayer::Picture>(built.scrubInstruction->layers().at(0).source).image;
    }

    MediaStore store{loop};
};

} // namespace

TEST_F(BuildInputsTest, ALargeRenderGetsItsStillsFromTheFileAndItsLooksRead) {
    // A .cube file with 2 points per axis, whose entries equal their own lattice corners, red
    // changing fastest.
    const QString look = QDir(root.path()).filePath("warm.cube");
    {
        QFile file(look);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("LUT_3D_SIZE 2\n"
                   "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n");
    }
    const Project p = photoProject(look);
    // 4032x3024 reduced to 1920x1440, the same 4:3 shape.
    ASSERT_EQ(store.still(p.assets[0].id)->size(), QSize(1920, 1440)) << "the kept copy";

    const auto big = prepared(p, QSizeF(3840, 2160));
    ASSERT_TRUE(big);
    ASSERT_TRUE(big->contains(p.assets[0].id));
    // At 3840x2160 the 4:3 photo is drawn 2160 high and 2160 * 4 / 3 = 2880 wide. That is more
    // than the kept 1920x1440, so prepare decodes the file at that size.
    EXPECT_EQ(big->value(p.assets[0].id).size(), QSize(2880, 2160)) << "as large as it is drawn";
    EXPECT_TRUE(CubeLUT::known(look).has_value()) << "the look was read on the worker";

    CompositionBuilder::Options options;
    options.size = QSizeF(3840, 2160);
    // With the prepared stills passed back in and the look already cached, build has nothing left
    // to read.
    options.stills = big;
    const auto built = CompositionBuilder::build(p, store, options);
    ASSERT_TRUE(built);
    EXPECT_TRUE(built->looksReading.isEmpty());
    // Centred: (3840 - 2880) / 2 = 480 on each side.
    EXPECT_EQ(picture(*built).extent(), QRect(480, 0, 2880, 2160));

    // Drawn sizes are 1440x1080 in 1920x1080, 480x360 in 640x360 and 1080x810 in 1080x1920. None
    // exceeds 1920x1440, so prepare gives an empty set rather than null.
    const struct { QSizeF size; } enough[] = {{{1920, 1080}}, {{640, 360}}, {{1080, 1920}}};
    for (const auto &c : enough) {
        const auto none = prepared(p, c.size);
        ASSERT_TRUE(none);
        EXPECT_TRUE(none->isEmpty())
            << c.size.width() << "x" << c.size.height() << ": the kept copy is large enough";
    }
}

TEST_F(BuildInputsTest, TheViewerShowsTheKeptStillAsTheFullPictureWouldShowIt) {
    const Project p = photoProject();
    const QUuid id = p.assets[0].id;
    // The reference: the whole photo decoded at full size.
    const auto full = MediaStore::loadStill(p.assets[0].path, MediaStore::fullStillPixels);
    ASSERT_TRUE(full);
    // 1440x1080 is 4:3 too, so there the photo fills the frame exactly.
    for (const QSize size : {QSize(1920, 1080), QSize(1080, 1920), QSize(1440, 1080)}) {
        CompositionBuilder::Options options;
        options.size = QSizeF(size);
        options.live = true;
        const auto kept = CompositionBuilder::build(p, store, options);
        // Same options with the full still supplied, so the two builds differ only in where their
        // pixels come from.
        options.stills =
            std::make_shared<const QHash<QUuid, QImage>>(QHash<QUuid, QImage>{{id, *full}});
        const auto fromFull = CompositionBuilder::build(p, store, options);
        ASSERT_TRUE(kept && fromFull);
        const Image &a = picture(*kept);
        const Image &b = picture(*fromFull);
        ASSERT_EQ(a.extent(), b.extent()) << size.width() << "x" << size.height();
        double sum = 0;
        qint64 count = 0;
        const QRect extent = a.extent();
        for (int y = extent.top(); y <= extent.bottom(); ++y) {
            const float *ra = a.row(y);
            const float *rb = b.row(y);
            // count takes 4 floats per pixel, so the check below is the mean absolute difference
            // per channel.
            for (int i = 0; i < 4 * extent.width(); ++i, ++count)
                sum += std::abs(ra[i] - rb[i]);
        }
        // A copy of 640 pixels differs by about 0.004 here; the kept copy by under 0.001.
        EXPECT_LT(sum / double(count), 0.002) << size.width() << "x" << size.height();
    }
}
