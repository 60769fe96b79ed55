/*
 * Tests of CompositionBuilder::segmentInstructions, which splits a timeline range into consecutive
 * TimelineInstructions according to which composition tracks are read. cut builds the whole-range
 * instruction and the segments from the same inputs. A case can then check when the whole
 * instruction comes back unchanged, and otherwise each segment's range, required tracks, layers
 * and captions, and the settings copied from the whole.
 */
#include "render/CompositionBuilder.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

RenderLayer trackLayer(double start, double end, qint32 trackID) {
    RenderLayer layer;
    layer.start = start;
    layer.end = end;
    // A layer that reads a composition track, unlike solidLayer's colour, which never causes a
    // cut.
    layer.source = RenderLayer::Track{trackID, 1};
    return layer;
}

RenderLayer solidLayer(double start, double end) {
    RenderLayer layer;
    layer.start = start;
    layer.end = end;
    layer.source = RenderLayer::Color{RGBA{0, 0, 1, 1}};
    return layer;
}

CaptionLayer caption(double start, double end) {
    CaptionLayer layer;
    layer.start = start;
    layer.end = end;
    layer.words = {QStringLiteral("word")};
    return layer;
}

MediaRange seconds(double start, double duration) {
    // Start and duration, both given in seconds and converted through cmTime.
    return MediaRange{cmTime(start), cmTime(duration)};
}

struct Cut {
    QList<InstructionPtr> instructions;
    TimelineInstructionPtr whole;
};

Cut cut(const MediaRange &range, const QList<RenderLayer> &layers, const QList<qint32> &trackIDs,
        const QList<CaptionLayer> &captions = {}) {
    const QSizeF canvas(1920, 1080);
    const QPointF offset(4, 2);
    // Built from the same arguments, the whole instruction is what segmentInstructions must return
    // as itself when nothing is cut.
    auto whole = std::make_shared<const TimelineInstruction>(range, layers, trackIDs, captions,
                                                             true, false, canvas, offset);
    // The canvas, offset, upscale true and hdr false passed here must reappear on every segment.
    return {CompositionBuilder::segmentInstructions(range, layers, trackIDs, captions, true, false,
                                                    whole, canvas, offset),
            whole};
}

const TimelineInstruction &timeline(const InstructionPtr &instruction) {
    // Assumes every instruction given is a TimelineInstruction.
    return static_cast<const TimelineInstruction &>(*instruction);
}

QList<double> starts(const QList<RenderLayer> &layers) {
    QList<double> result;
    for (const RenderLayer &layer : layers)
        result.append(layer.start);
    return result;
}

} // namespace

TEST(TimelineSegmentsTest, NothingToCutGivesTheWholeRangeInstructionItself) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char *name;
        MediaRange range;
        QList<RenderLayer> layers;
        QList<qint32> trackIDs;
    };
    // None of these cases may cut: a single track, no tracks, a zero-length range, clips meeting
    // at one instant, edges at or outside the range, colour layers between track clips, and times
    // that are NaN or infinite.
    const QList<Case> cases = {
        {"one composition track",
         seconds(0, 10),
         {trackLayer(0, 10, 1), trackLayer(3, 4, 1), trackLayer(6, 7, 1)},
         {1}},
        {"no composition track", seconds(0, 10), {solidLayer(0, 10)}, {}},
        {"zero-length range", seconds(0, 0), {trackLayer(0, 10, 1), trackLayer(3, 4, 2)}, {1, 2}},
        {"touching clips on two tracks",
         seconds(0, 10),
         {trackLayer(0, 5, 1), trackLayer(5, 10, 2)},
         {1, 2}},
        {"edges at or outside the range",
         seconds(2, 6),
         {trackLayer(0, 2, 1), trackLayer(8, 12, 2), trackLayer(-1, 9, 1)},
         {1, 2}},
        {"stills never cut",
         seconds(0, 10),
         {trackLayer(0, 10, 1), solidLayer(3, 4), trackLayer(0, 10, 2)},
         {1, 2}},
        {"unusable layer times",
         seconds(0, 10),
         {trackLayer(0, 10, 1), trackLayer(nan, nan, 2),
          trackLayer(-std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::infinity(), 2)},
         {1, 2}},
    };
    for (const Case &c : cases) {
        const Cut result = cut(c.range, c.layers, c.trackIDs);
        ASSERT_EQ(result.instructions.size(), 1) << c.name;
        // The same object, not merely an equal instruction.
        EXPECT_EQ(result.instructions[0].get(), result.whole.get()) << c.name;
    }
}

TEST(TimelineSegmentsTest, CutsWhereTheTracksReadChangeAndListsWhatOverlapsEachSegment) {
    const QList<RenderLayer> layers = {trackLayer(0, 10, 1), trackLayer(3, 4, 2), solidLayer(5, 8),
                                       trackLayer(6, 7, 1)};
    const QList<CaptionLayer> captions = {caption(1, 2), caption(5, 7), caption(8, 9)};
    const Cut result = cut(seconds(0, 10), layers, {1, 2}, captions);

    ASSERT_EQ(result.instructions.size(), 2);
    const TimelineInstruction &first = timeline(result.instructions[0]);
    const TimelineInstruction &second = timeline(result.instructions[1]);
    // At timescale 60000 the first segment runs from 0 for 360000 / 60000 = 6 seconds, and the
    // second runs from 6 for 4 seconds, ending at the range end of 10.
    EXPECT_EQ(first.timeRange(), (MediaRange{MediaTime(0, 60000), MediaTime(360000, 60000)}));
    EXPECT_EQ(second.timeRange(), (MediaRange{MediaTime(360000, 60000), MediaTime(240000, 60000)}));
    EXPECT_EQ(first.requiredSourceTrackIDs(), (QList<qint32>{1, 2}));
    // Track 2 is read only from 3 to 4 seconds, inside the first segment, so the second segment
    // reads track 1 alone.
    EXPECT_EQ(second.requiredSourceTrackIDs(), (QList<qint32>{1}));

    // The 6-7 layer touches the first segment's end, so the tolerance lists it there too.
    EXPECT_EQ(starts(first.layers()), (QList<double>{0, 3, 5, 6}));
    EXPECT_EQ(starts(second.layers()), (QList<double>{0, 5, 6}));
    EXPECT_EQ(first.captions(), (QList<CaptionLayer>{captions[0], captions[1]}));
    // The 5–7 caption spans the cut at 6 and so belongs to both segments; 1–2 and 8–9 each fall in
    // a single segment.
    EXPECT_EQ(second.captions(), (QList<CaptionLayer>{captions[1], captions[2]}));

    for (const InstructionPtr &instruction : result.instructions) {
        const TimelineInstruction &segment = timeline(instruction);
        EXPECT_TRUE(segment.upscale());
        EXPECT_FALSE(segment.hdr());
        EXPECT_EQ(segment.canvas(), QSizeF(1920, 1080));
        EXPECT_EQ(segment.offset(), QPointF(4, 2));
    }
}

TEST(TimelineSegmentsTest, RequiredTracksFollowLayerOrderAndSegmentsCoverTheRange) {
    // Track 2 is drawn first, so it leads wherever both are read.
    const QList<RenderLayer> layers = {trackLayer(0, 10, 2), trackLayer(2, 3, 1),
                                       trackLayer(12, 13, 2), trackLayer(15, 20, 1)};
    const MediaRange range = seconds(0, 20);
    const Cut result = cut(range, layers, {2, 1});

    QList<QList<qint32>> required;
    MediaTime at = range.start;
    // Each segment must start where the previous one ended, the first at the range start, leaving
    // no gap or overlap.
    for (const InstructionPtr &instruction : result.instructions) {
        EXPECT_EQ(instruction->timeRange().start, at);
        at = instruction->timeRange().end();
        required.append(instruction->requiredSourceTrackIDs());
    }
    EXPECT_EQ(at, range.end());
    // Four segments, with track 2 first wherever both tracks are read, because its layer comes
    // first.
    EXPECT_EQ(required, (QList<QList<qint32>>{{2, 1}, {2}, {2, 1}, {1}}));
}
