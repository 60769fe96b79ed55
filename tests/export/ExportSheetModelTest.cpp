#include "export/ExportSheetModel.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace ExportSheetModel;
using Format = ExportSettings::Format;
using Shape = ExportSettings::Shape;

// A project of `seconds` with one picture clip, and a sound clip when asked.
Project sheetModelProject(qint64 width, qint64 height, double fps, double seconds,
                          bool sound = true) {
    Project p;
    p.width = width;
    p.height = height;
    p.fps = fps;
    if (seconds > 0) {
        p.clips.append(Clip(p.videoTracks[0].id, ClipKind::video, 0, seconds));
        if (sound)
            p.clips.append(Clip(p.audioTracks[0].id, ClipKind::audio, 0, seconds));
    }
    return p;
}

TEST(ExportSheetModel, DurationAndRateLabels) {
    const std::pair<double, QString> durations[] = {
        {0, "0.0s"}, {9.94, "9.9s"}, {10, "10s"}, {59.4, "59s"}, {75, "1:15"}, {3725, "1:02:05"}};
    for (const auto &[t, want] : durations)
        EXPECT_EQ(durationLabel(t), want) << t;
    const std::pair<double, QString> rates[] = {
        {30, "30 fps"}, {29.97, "29.97 fps"}, {23.976, "23.98 fps"}, {24.0004, "24 fps"}};
    for (const auto &[fps, want] : rates)
        EXPECT_EQ(fpsLabel(fps), want) << fps;
}

TEST(ExportSheetModel, SizeEstimates) {
    struct Row {
        Format format;
        double seconds;
        bool audio;
        QString want;
    };
    const Row rows[] = {
        // 1920 × 1080 × 30 × 0.2 + 256000 bit/s for an hour: about 5714 MB.
        {Format::mp4, 3600, true, "~5.7 GB"},
        {Format::mp4, 0, true, "~1 MB"},
        {Format::wav, 0, true, "~1 MB"},
        // 2304000 bit/s for 60 s: 17.28 MB.
        {Format::wav, 60, false, "~17 MB"},
        {Format::mp4, 1, false, "~2 MB"},
    };
    for (const Row &row : rows) {
        ExportSettings s;
        s.format = row.format;
        s.includeAudio = row.audio;
        const Project p = sheetModelProject(1920, 1080, 30, row.seconds);
        EXPECT_EQ(sizeEstimate(s, p), row.want) << row.seconds;
    }
    EXPECT_EQ(sizeEstimateLabel(999.4), "~999 MB");
    EXPECT_EQ(sizeEstimateLabel(1000), "~1.0 GB");
    EXPECT_EQ(sizeEstimateLabel(0.2), "~1 MB");
    ExportSettings fcp;
    fcp.format = Format::fcpxml;
    EXPECT_FALSE(sizeEstimate(fcp, sheetModelProject(1920, 1080, 30, 5)));
}

TEST(ExportSheetModel, RangeOnlyEstimatesTheRange) {
    Project p = sheetModelProject(1920, 1080, 30, 100);
    p.inPoint = 10;
    p.outPoint = 20;
    ExportSettings s;
    s.format = Format::wav;
    EXPECT_EQ(sizeEstimate(s, p), "~29 MB");
    s.rangeOnly = true;
    EXPECT_EQ(sizeEstimate(s, p), "~3 MB");
    EXPECT_EQ(rangeLabel(s, p), QString::fromUtf8("In to out · 10s"));
    s.rangeOnly = false;
    EXPECT_EQ(rangeLabel(s, p), "Whole timeline");
    EXPECT_FALSE(rangeLabel(s, sheetModelProject(1920, 1080, 30, 5)));
}

TEST(ExportSheetModel, ResolutionOptions) {
    struct Row {
        qint64 width, height;
        Shape shape;
        QStringList labels;
    };
    const QString x = QString::fromUtf8(" × ");
    const Row rows[] = {
        {1920,
         1080,
         Shape::original,
         {"Source (1920" + x + "1080)", "4K (3840" + x + "2160)", "1440p (2560" + x + "1440)",
          "1080p (1920" + x + "1080)", "720p (1280" + x + "720)"}},
        {1080,
         1920,
         Shape::original,
         {"Source (1080" + x + "1920)", "4K (2160" + x + "3840)", "1440p (1440" + x + "2560)",
          "1080p (1080" + x + "1920)", "720p (720" + x + "1280)"}},
        {1080,
         1920,
         Shape::vertical,
         {"Source (1080" + x + "1920)", "4K (2160" + x + "3840)", "1440p (1440" + x + "2560)",
          "1080p (1080" + x + "1920)", "720p (720" + x + "1280)"}},
    };
    for (const Row &row : rows) {
        ExportSettings s;
        s.shape = row.shape;
        const QList<ResolutionOption> options =
            resolutionOptions(s, sheetModelProject(row.width, row.height, 30, 1));
        ASSERT_EQ(options.size(), 5);
        for (qsizetype i = 0; i < 5; ++i)
            EXPECT_EQ(options[i].label, row.labels[i]) << i;
        EXPECT_FALSE(options[0].height);
    }
    // Portrait with the sequence shape: 1080p stands for a height of 1920.
    ExportSettings s;
    const Project portrait = sheetModelProject(1080, 1920, 30, 1);
    EXPECT_EQ(resolutionOptions(s, portrait)[3].height, 1920);
    // 1440 chosen while vertical matches no entry of the sequence shape: Source's label.
    s.height = 1440;
    EXPECT_EQ(resolutionLabel(s, portrait), "Source (1080" + x + "1920)");
    s.height = 2560;
    EXPECT_EQ(resolutionLabel(s, portrait), "1440p (1440" + x + "2560)");
}

TEST(ExportSheetModel, MenuLabels) {
    EXPECT_EQ(loudnessLabel(-14.7), QString::fromUtf8("−14 LUFS"));
    EXPECT_EQ(loudnessLabel(std::nullopt), "As mixed");
    ASSERT_EQ(loudnessChoices().size(), 4);
    EXPECT_EQ(loudnessChoices()[2].label, QString::fromUtf8("−16 LUFS · podcasts"));
    ExportSettings s;
    s.includeAudio = false;
    s.loudness = -16;
    EXPECT_EQ(audioLabel(s), "No audio");
    s.format = Format::wav;
    EXPECT_EQ(audioLabel(s), QString::fromUtf8("−16 LUFS"));
    Project hdr = sheetModelProject(1920, 1080, 30, 1);
    hdr.hdr = true;
    ExportSettings h264;
    EXPECT_EQ(codecLabel(h264, hdr), QString::fromUtf8("HEVC · HDR (HLG)"));
    EXPECT_EQ(codecLabel(h264, sheetModelProject(1920, 1080, 30, 1)), "H.264");
    EXPECT_EQ(formatLabel(Format::fcpxml), "FCPXML Timeline");
}

TEST(ExportSheetModel, DetailsAndBadge) {
    const Project p = sheetModelProject(1920, 1080, 29.97, 10);
    ExportSettings s;
    s.shape = Shape::vertical;
    const QList<DetailItem> movie = detailItems(s, p);
    ASSERT_EQ(movie.size(), 3);
    EXPECT_EQ(movie[0].text, QString::fromUtf8("1080 × 1920"));
    EXPECT_EQ(movie[1].text, "29.97 fps");
    s.format = Format::wav;
    EXPECT_EQ(detailItems(s, p).size(), 2);

    struct Row {
        Format format;
        std::optional<qint64> height;
        bool upscaler;
        bool want;
    };
    const Row rows[] = {
        {Format::mp4, 2160, true, true},          {Format::mp4, 2160, false, false},
        {Format::wav, 2160, true, false},         {Format::fcpxml, 2160, true, false},
        {Format::mp4, std::nullopt, true, false},
    };
    for (const Row &row : rows) {
        ExportSettings b;
        b.format = row.format;
        b.height = row.height;
        EXPECT_EQ(showsUpscaleBadge(b, p, row.upscaler), row.want);
    }
    // One pixel beyond the project's longer side is no upscale.
    Project odd = sheetModelProject(1919, 1080, 30, 1);
    ExportSettings b;
    b.height = 1080;
    EXPECT_FALSE(showsUpscaleBadge(b, odd, true)) << b.outputSize(odd).width();
    EXPECT_EQ(upscaleBadgeText(p), "Upscaled from 1080p");
}

TEST(ExportSheetModel, FcpxmlCardCountsTheExportProject) {
    Project empty = sheetModelProject(1920, 1080, 30, 0);
    const FcpxmlCard card = fcpxmlCard(empty);
    EXPECT_EQ(card.videoLine, QString::fromUtf8("2 video tracks · 0 clips"));
    EXPECT_EQ(card.duration, "0.0s");
    EXPECT_EQ(card.effectsLine, "Cuts, transforms, speed, dissolves, audio levels");
    Project p = sheetModelProject(1920, 1080, 30, 4);
    p.markers = SharedList<Marker>{};
    for (int i = 0; i < 3; ++i) {
        Marker m;
        m.time = i;
        p.markers->append(m);
    }
    EXPECT_EQ(fcpxmlCard(p).effectsLine,
              "Cuts, transforms, speed, dissolves, audio levels, 3 markers");
    EXPECT_EQ(fcpxmlCard(p).audioLine,
              QString::fromUtf8("%1 audio tracks · 1 clips").arg(p.audioTracks.size()));
}

TEST(ExportSheetModel, NamesAndDestinations) {
    struct Row {
        QString typed;
        Format format;
        QString want;
    };
    const Row rows[] = {
        {" \n My cut \t", Format::mp4, "My cut"},
        {"a/b", Format::mp4, "a-b"},
        {"   ", Format::mp4, "Untitled"},
        // Never "clip.mp4.mp4", however it was typed.
        {"clip.mp4", Format::mp4, "clip"},
        {"clip.MP4", Format::mp4, "clip"},
        {"a/clip.mp4", Format::mp4, "a-clip"},
        {"clip.mp4", Format::wav, "clip.mp4"},
        {"clip.mp4.MP4", Format::mp4, "clip"},
        {"clip .mp4", Format::mp4, "clip"},
        // Only the extension: no stem, so the document's name.
        {".mp4", Format::mp4, "Untitled"},
        {" .MP4 ", Format::mp4, "Untitled"},
        {".mp4.mp4", Format::mp4, "Untitled"},
        {".wav", Format::wav, "Untitled"},
        {".wav", Format::mp4, ".wav"},
        {"/.mp4", Format::mp4, "-"},
    };
    for (const Row &row : rows)
        EXPECT_EQ(cleanName(row.typed, "Untitled", row.format), row.want) << qPrintable(row.typed);
    EXPECT_EQ(cleanName(".mp4", "Holiday", Format::mp4), "Holiday");
    // A document named like a movie still gives one extension.
    EXPECT_EQ(cleanName("", "Holiday.mp4", Format::mp4), "Holiday");
    EXPECT_EQ(cleanName(".mp4", ".mp4", Format::mp4), "Untitled");
    EXPECT_EQ(destinationPath("/m/Movies", "clip", Format::mp4), "/m/Movies/clip.mp4");
    EXPECT_EQ(replaceMessage("/m/Movies/Cut.mp4"), QString::fromUtf8("Replace “Cut.mp4”?"));
    EXPECT_EQ(replaceInformative("/m/Movies"), "A file with this name already exists in Movies.");
}

TEST(ExportSheetModel, TimelineChecks) {
    ExportSettings wav;
    wav.format = Format::wav;
    EXPECT_EQ(timelineCheck(wav, sheetModelProject(64, 64, 30, 2, false)),
              "There's no audio on the timeline.");
    EXPECT_FALSE(timelineCheck(wav, sheetModelProject(64, 64, 30, 2, true)));
    ExportSettings fcp;
    fcp.format = Format::fcpxml;
    EXPECT_EQ(timelineCheck(fcp, sheetModelProject(64, 64, 30, 0)),
              "There's nothing on the timeline.");
    EXPECT_FALSE(timelineCheck(ExportSettings{}, sheetModelProject(64, 64, 30, 0)));
}

TEST(ExportSheetModel, StartingFolderFallsBackInOrder) {
    QTemporaryDir dir;
    const QString kept = dir.filePath("kept");
    const QString desktop = dir.filePath("Desktop");
    QDir().mkpath(kept);
    QDir().mkpath(desktop);
    const QString gone = dir.filePath("gone");
    const QString home = dir.path();
    const QString doc = dir.filePath("docs/a.wick");
    struct Row {
        std::optional<QString> exportDir;
        std::optional<QString> document;
        QString desktop;
        QString want;
    };
    const Row rows[] = {
        {kept, doc, desktop, kept},
        {gone, doc, desktop, dir.filePath("docs")},
        {gone, std::nullopt, desktop, desktop},
        {gone, std::nullopt, dir.filePath("NoDesktop"), home},
        {std::nullopt, std::nullopt, QString(), home},
    };
    for (const Row &row : rows)
        EXPECT_EQ(startingFolder(row.exportDir, row.document, row.desktop, home), row.want);
    EXPECT_EQ(abbreviatedPath("/home/ann/Movies", "/home/ann"), "~/Movies");
    EXPECT_EQ(abbreviatedPath("/home/ann", "/home/ann"), "~");
    EXPECT_EQ(abbreviatedPath("/home/anna/x", "/home/ann"), "/home/anna/x");
}

TEST(ExportSheetModel, CropFrameAndDrag) {
    const QSizeF box(320, 180);
    const QSizeF vertical(1080, 1920);
    struct Row {
        QSizeF crop;
        double aspect;
        QPointF reframe;
        QRectF want;
    };
    const Row rows[] = {
        {vertical, 16.0 / 9, {0.5, 0.5}, QRectF(109.375, 0, 101.25, 180)},
        {vertical, 16.0 / 9, {0, 0.5}, QRectF(0, 0, 101.25, 180)},
        {vertical, 16.0 / 9, {1, 0.5}, QRectF(218.75, 0, 101.25, 180)},
        {{1, 1}, 1, {0.2, 0.9}, QRectF(70, 0, 180, 180)},
    };
    for (const Row &row : rows) {
        const QRectF crop = cropFrame(box, row.aspect, row.crop, row.reframe).crop;
        EXPECT_NEAR(crop.x(), row.want.x(), 1e-9);
        EXPECT_NEAR(crop.y(), row.want.y(), 1e-9);
        EXPECT_NEAR(crop.width(), row.want.width(), 1e-9);
        EXPECT_NEAR(crop.height(), row.want.height(), 1e-9);
    }
    struct Drag {
        QSizeF crop;
        double aspect;
        QPointF start, by, want;
    };
    const Drag drags[] = {
        {vertical, 16.0 / 9, {0.5, 0.5}, {32, 0}, {0.6, 0.5}},
        {vertical, 16.0 / 9, {0.5, 0.5}, {-500, 40}, {101.25 / 2 / 320, 0.5}},
        {{1, 1}, 1, {0.5, 0.5}, {40, 40}, {0.5, 0.5}},
        // A 4:5 crop on a 9:16 picture is as wide as it and moves only up and down.
        {{4, 5}, 9.0 / 16, {0.5, 0.5}, {30, 20}, {0.5, 0.5 + 20 / 180.0}},
    };
    for (const Drag &d : drags) {
        const QPointF got = draggedReframe(box, d.aspect, d.crop, d.start, d.by);
        EXPECT_NEAR(got.x(), d.want.x(), 1e-9);
        EXPECT_NEAR(got.y(), d.want.y(), 1e-9);
    }
}

TEST(ExportSheetModel, PreviewSizeAndStart) {
    const std::tuple<qint64, qint64, QSize> sizes[] = {{1920, 1080, {960, 540}},
                                                       {1080, 1920, {540, 960}},
                                                       {1366, 768, {960, 540}},
                                                       {640, 360, {640, 360}},
                                                       {1, 1, {2, 2}}};
    for (const auto &[w, h, want] : sizes)
        EXPECT_EQ(previewSize(sheetModelProject(w, h, 30, 1)), want) << w << "x" << h;
    EXPECT_DOUBLE_EQ(previewStart(30, 30, 12.5, 30, 25), 12.5);
    EXPECT_DOUBLE_EQ(previewStart(30, 30, 40, 30, 25), 29.96);
    EXPECT_DOUBLE_EQ(previewStart(30, 30, -3, 30, 25), 0);
    EXPECT_DOUBLE_EQ(previewStart(8, 30, 5, 8, 25), 0);
}

TEST(ExportSheetModel, PillTexts) {
    EXPECT_EQ(pillProgressText(0.004, std::nullopt), "0%");
    EXPECT_EQ(pillProgressText(0.5, 30.0), QString::fromUtf8("50%  ·  0:30 left"));
    EXPECT_DOUBLE_EQ(pillBarWidth(0.004), 4);
    EXPECT_DOUBLE_EQ(pillBarWidth(0.5), 36);
    EXPECT_EQ(pillWaitingText(0), "");
    EXPECT_EQ(pillWaitingText(2), "+2");

    using St = ExportQueue::Status;
    const auto items = [](std::initializer_list<St> statuses) {
        QList<ExportQueue::Item> list;
        for (St s : statuses) {
            ExportQueue::Item item;
            item.status = s;
            list.append(item);
        }
        return list;
    };
    EXPECT_EQ(pillOutcome(items({St::failed, St::done, St::done, St::done}), false),
              PillOutcome::failed);
    EXPECT_EQ(pillOutcome(items({St::cancelled, St::done}), false), PillOutcome::done);
    EXPECT_EQ(pillOutcome(items({St::cancelled, St::cancelled}), false), PillOutcome::cancelled);
    EXPECT_EQ(pillOutcome(items({St::failed, St::running}), true), PillOutcome::running);

    ExportQueue::Item item;
    item.project = sheetModelProject(1920, 1080, 30, 1);
    item.settings.codec = ExportSettings::Codec::hevc;
    item.settings.height = 2160;
    struct Row {
        St status;
        QString want;
    };
    const Row rows[] = {{St::waiting, "HEVC · 2160p · waiting"},
                        {St::running, "HEVC · 2160p · 37%"},
                        {St::done, "HEVC · 2160p · done"},
                        {St::cancelled, "HEVC · 2160p · cancelled"}};
    for (const Row &row : rows) {
        item.status = row.status;
        EXPECT_EQ(listDetail(item, 0.375), row.want);
    }
    item.status = St::failed;
    item.failure = "The disk is full.";
    EXPECT_EQ(listDetail(item, 0), "The disk is full.");
    item.status = St::done;
    item.settings = ExportSettings{};
    item.settings.format = Format::wav;
    item.settings.loudness = -14;
    item.reached = LoudnessMeter::Result{-14.02, -3, -2};
    EXPECT_EQ(listDetail(item, 1), QString::fromUtf8("WAV · −14.0 LUFS"));
}

} // namespace
