/*
 * Checks that EditorModel::timelineFrame renders one frame of a project asynchronously and passes
 * it to a callback. The picture is scaled so that its longer side is at most 640, and times
 * outside the timeline are held to its range. An empty project answers with no picture.
 */
#include "../platform/MediaFixtures.h"
#include "EditorFixtures.h"

#include <QImage>

namespace {

// A red solid covers 0–1 s and a blue one covers 1–2 s, so the middle pixel shows which clip a
// time falls in.
Project twoSolids(qint64 width, qint64 height) {
    Project p;
    p.width = width;
    p.height = height;
    Clip red(p.videoTracks[0].id, ClipKind::solid, 0, 1);
    red.color = {1, 0, 0, 1};
    Clip blue(p.videoTracks[0].id, ClipKind::solid, 1, 1);
    blue.color = {0, 0, 1, 1};
    p.clips.append(red);
    p.clips.append(blue);
    return p;
}

} // namespace

TEST(TimelineFrame, FitsTheLongerSideInto640AndHoldsTimesWithinTheTimeline) {
    EditorFixture f;
    auto model = f.makeModel();
    struct Case {
        qint64 width, height;
        double at;
        QSize size;
        QRgb color;
    };
    // 3840×2160 scales by 640/3840 to 640×360, and 1080×1920 scales to 360×640. 320×240 is already
    // within 640 and is not enlarged. −1 s is held to the start, which is red.
    const Case cases[] = {
        {3840, 2160, 0.5, {640, 360}, qRgb(255, 0, 0)},
        {1080, 1920, 1.5, {360, 640}, qRgb(0, 0, 255)},
        {320, 240, 9.0, {320, 240}, qRgb(0, 0, 255)}, // past the end: the last frame
        {320, 240, -1.0, {320, 240}, qRgb(255, 0, 0)},
    };
    for (const Case &c : cases) {
        // The outer optional records whether the callback ran, the inner one whether it gave an
        // image.
        std::optional<std::optional<QImage>> answer;
        model->timelineFrame(twoSolids(c.width, c.height), c.at,
                             [&](std::optional<QImage> image) { answer = std::move(image); });
        ASSERT_TRUE(pumpUntil(f.loop, [&] { return answer.has_value(); }));
        ASSERT_TRUE(answer->has_value()) << c.width << "x" << c.height;
        const QImage &image = **answer;
        EXPECT_EQ(image.size(), c.size);
        EXPECT_EQ(image.pixel(c.size.width() / 2, c.size.height() / 2), c.color) << c.at;
    }
}

TEST(TimelineFrame, AnEmptyProjectGivesNoPicture) {
    EditorFixture f;
    auto model = f.makeModel();
    std::optional<std::optional<QImage>> answer;
    model->timelineFrame(Project(), 0, [&](std::optional<QImage> image) { answer = image; });
    ASSERT_TRUE(pumpUntil(f.loop, [&] { return answer.has_value(); }));
    EXPECT_FALSE(answer->has_value());
}
