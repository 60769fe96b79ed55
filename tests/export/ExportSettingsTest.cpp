#include "export/ExportSettings.h"

#include <gtest/gtest.h>

TEST(ExportSettingsTest, RawValuesMatchExactlyAndCaseSensitively) {
    EXPECT_EQ(exportFormatFromRaw("Video"), ExportSettings::Format::mp4);
    EXPECT_EQ(exportFormatFromRaw("Audio"), ExportSettings::Format::wav);
    EXPECT_EQ(exportFormatFromRaw("FCPXML"), ExportSettings::Format::fcpxml);
    EXPECT_FALSE(exportFormatFromRaw("mp4"));
    EXPECT_EQ(exportShapeFromRaw("vertical"), ExportSettings::Shape::vertical);
    EXPECT_FALSE(exportShapeFromRaw("Vertical"));
    EXPECT_EQ(exportCodecFromRaw("H.264"), ExportSettings::Codec::h264);
    EXPECT_EQ(exportCodecFromRaw("HEVC"), ExportSettings::Codec::hevc);
    EXPECT_EQ(exportQualityFromRaw("Web"), ExportSettings::Quality::web);
    EXPECT_EQ(fileExtension(ExportSettings::Format::wav), "wav");
    EXPECT_EQ(truePeakCeiling(ExportSettings::Format::wav), -1.1);
    EXPECT_EQ(truePeakCeiling(ExportSettings::Format::mp4), -1.5);
    EXPECT_EQ(label(ExportSettings::Shape::portrait), "Portrait 4:5");
}

TEST(ExportSettingsTest, OutputSizes) {
    using S = ExportSettings::Shape;
    struct Row {
        qint64 width, height;
        S shape;
        std::optional<qint64> requested;
        double wantWidth, wantHeight;
    };
    const Row rows[] = {
        {1920, 1080, S::original, {}, 1920, 1080},
        {1920, 1080, S::original, 720, 1280, 720},
        {1920, 1080, S::vertical, {}, 1080, 1920},
        {1920, 1080, S::square, {}, 1080, 1080},
        {1920, 1080, S::portrait, {}, 1080, 1350},
        {1920, 1080, S::vertical, 720, 720, 1280},
        {1920, 1080, S::original, 1079, 1918, 1080},
        {1920, 1080, S::original, 721, 1282, 722},
        {1920, 1080, S::original, 719, 1278, 720},
        {1, 1, S::original, {}, 2, 2},
        {4, 0, S::original, {}, 2, 2},
    };
    for (const Row &row : rows) {
        Project p;
        p.width = row.width;
        p.height = row.height;
        ExportSettings s;
        s.shape = row.shape;
        s.height = row.requested;
        const QSizeF size = s.outputSize(p);
        EXPECT_EQ(size.width(), row.wantWidth) << row.width << "x" << row.height;
        EXPECT_EQ(size.height(), row.wantHeight) << row.width << "x" << row.height;
    }
}

TEST(ExportSettingsTest, ReframeOnlyWhenTheShapeDiffers) {
    Project wide;
    Project square;
    square.width = 1080;
    square.height = 1080;
    ExportSettings s;
    s.shape = ExportSettings::Shape::square;
    EXPECT_FALSE(s.needsReframe(square));
    s.shape = ExportSettings::Shape::vertical;
    EXPECT_TRUE(s.needsReframe(wide));
    s.shape = ExportSettings::Shape::original;
    EXPECT_FALSE(s.needsReframe(wide));
}

TEST(ExportSettingsTest, VideoBitRates) {
    ExportSettings s;
    EXPECT_EQ(s.videoBitRate(1920, 1080, 30), 12441600);
    s.codec = ExportSettings::Codec::hevc;
    EXPECT_EQ(s.videoBitRate(1920, 1080, 30), 7713792);
    s.codec = ExportSettings::Codec::h264;
    EXPECT_EQ(s.videoBitRate(1920, 1080, 120), s.videoBitRate(1920, 1080, 60));
    s.quality = ExportSettings::Quality::web;
    EXPECT_EQ(s.videoBitRate(1920, 1080, 30), qint64(1920 * 1080 * 30 * 0.085));
}

TEST(ExportSettingsTest, RangeOnlyTrimsOnceAndOnlyWithARange) {
    Project p;
    p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, 10));
    ExportSettings s;
    s.rangeOnly = true;
    EXPECT_EQ(s.exportProject(p), p);
    p.inPoint = 2;
    p.outPoint = 5;
    const Project once = s.exportProject(p);
    EXPECT_DOUBLE_EQ(once.duration(), 3);
    EXPECT_FALSE(once.inPoint);
    EXPECT_EQ(s.exportProject(once), once);
}

TEST(ExportSettingsTest, ReframePointTakesPartInEquality) {
    ExportSettings a;
    ExportSettings b;
    EXPECT_EQ(a, b);
    b.reframe = QPointF(0.5, 0.4);
    EXPECT_NE(a, b);
}
