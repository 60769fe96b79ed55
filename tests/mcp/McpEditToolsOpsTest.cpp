// The project changes and lookups the editing tools share: grades that fall back to none,
// ramps taken away in place, free stretches, neighbours, caption blocks found by time and the
// captions report.
#include "mcp/MCPEditOps.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

// Same as editGrade in the fixtures: a default grade with one change made.
ColorGrade opsGrade(const std::function<void(ColorGrade &)> &change) {
    ColorGrade grade;
    change(grade);
    return grade;
}

// A block holding one word that spans the whole block. The text defaults to hi for tests where it
// doesn't matter.
CaptionBlock opsBlock(double start, double end, const QString &text = u"hi"_s) {
    CaptionBlock block;
    block.start = start;
    block.end = end;
    block.words.append({start, end, text, start, {start}});
    return block;
}

} // namespace

// Each row gives the settings, the grade before and the grade expected after. Values are clamped:
// temperature -80 to -50, tint 80 to 50, highlights -300 to -100, look intensity 2 to 1. Settings
// merge into an existing grade. A grade that ends neutral and switched on is removed, and none is
// made from enabled true alone or from an intensity with no look.
TEST(McpEditOps, ColorSettingsClampAndFallBackToNoGrade) {
    const struct {
        MCPTools::ColorSettings settings;
        std::optional<ColorGrade> before;
        std::optional<ColorGrade> after;
    } rows[] = {
        {{.lookIntensity = 2},
         opsGrade([&](ColorGrade &g) {
             g.look = u"Mono"_s;
             g.lookIntensity = 0.5;
         }),
         opsGrade([&](ColorGrade &g) {
             g.look = u"Mono"_s;
             g.lookIntensity = 1;
         })},
        {{.temperature = -80}, std::nullopt, opsGrade([&](ColorGrade &g) { g.temperature = -50; })},
        {{.tint = 80, .highlightsLevel = -300}, std::nullopt, opsGrade([&](ColorGrade &g) {
             g.tint = 50;
             g.highlightsLevel = -100;
         })},
        {{.enabled = false}, std::nullopt, opsGrade([&](ColorGrade &g) { g.off = true; })},
        {{.enabled = true}, std::nullopt, std::nullopt},
        {{.lookIntensity = 0.3}, std::nullopt, std::nullopt},
        {{.temperature = 0, .enabled = true},
         opsGrade([&](ColorGrade &g) {
             g.temperature = 20;
             g.off = true;
         }),
         std::nullopt},
        {{.shadowsLevel = 10},
         opsGrade([&](ColorGrade &g) { g.exposure = 1; }),
         opsGrade([&](ColorGrade &g) {
             g.exposure = 1;
             g.shadowsLevel = 10;
         })},
    };
    // A fresh project for each row, with its single clip at index 0, where the result is read.
    for (const auto &row : rows) {
        Project p;
        Clip clip(p.videoTracks[0].id, ClipKind::video, 0, 2);
        clip.grade = row.before;
        p.clips.append(clip);
        MCPTools::applyColorSettings(p, clip.id, row.settings);
        EXPECT_EQ(p.clips[0].grade, row.after);
    }
    // An id that matches no clip must leave the project equal to the copy taken before.
    Project p;
    const Project before = p;
    MCPTools::applyColorSettings(p, QUuid::createUuid(), {.tint = 3});
    EXPECT_EQ(p, before) << "a gone clip changes nothing";
}

// removeLook clears only the look: a grade with nothing else set goes away, while one with
// exposure keeps that exposure.
TEST(McpEditOps, NoLookKeepsTheRestOfTheGrade) {
    Project p;
    // b copies a, so it needs a fresh id to be a second clip.
    Clip a(p.videoTracks[0].id, ClipKind::video, 0, 2), b = a;
    b.id = QUuid::createUuid();
    a.grade = opsGrade([&](ColorGrade &g) { g.look = u"Mono"_s; });
    b.grade = opsGrade([&](ColorGrade &g) {
        g.look = u"Mono"_s;
        g.exposure = 1;
    });
    p.clips.append(a);
    p.clips.append(b);
    MCPTools::removeLook(p, a.id);
    MCPTools::removeLook(p, b.id);
    EXPECT_FALSE(p.clips[0].grade.has_value());
    EXPECT_EQ(p.clips[1].grade, (opsGrade([&](ColorGrade &g) { g.exposure = 1; })));
}

// The ramped clip is 4 s long, and after starts right where it ends on the same audio track, both
// cut from a 60 s item.
TEST(McpEditOps, RemovingRampsLeavesLaterClipsWhereTheyWere) {
    Project p;
    const QUuid track = p.audioTracks[0].id;
    MediaAsset asset;
    asset.kind = MediaKind::audio;
    asset.duration = 60;
    p.assets.append(asset);
    Clip ramped(track, ClipKind::audio, 0, 4);
    ramped.assetID = asset.id;
    p.clips.append(ramped);
    Clip after(track, ClipKind::audio, 4, 2);
    after.assetID = asset.id;
    p.clips.append(after);
    // Fast in the middle, slow at both ends: without the ramp it plays at 4 throughout.
    p.setSpeedRamp({ramped.id}, true, 4, 0.3, 0.4, 0.6, 0.7, 0.5, 0.5);
    ASSERT_TRUE(p.clips[0].ramp.has_value());
    // The start of after is taken once the ramp is set and must be unchanged after removal. The
    // ramped clip shrinks to about 1 s, but later clips are not pulled in.
    const double afterStart = p.clip(after.id)->start;
    MCPTools::removeRamps(p, {ramped.id});
    EXPECT_FALSE(p.clip(ramped.id)->ramp.has_value());
    EXPECT_NEAR(p.clip(ramped.id)->duration, 1, 1e-6) << "the same span at its own speed";
    EXPECT_DOUBLE_EQ(p.clip(after.id)->start, afterStart);
}

TEST(McpEditOps, FreeStretchesAndNeighbours) {
    Project p;
    const QUuid track = p.videoTracks[0].id;
    Clip clip(track, ClipKind::solid, 4, 2);
    p.clips.append(clip);
    const struct {
        double start, duration;
        bool free;
    } spans[] = {{2, 2, true}, {2, 2.5, false}, {6, 1, true}, {5.9, 1, false}, {0, 100, false}};
    // The solid sits at 4 to 6 s. Spans that only touch it, at 4 or at 6, are free; 2 to 4.5 and
    // 5.9 to 6.9 overlap it, and 0 to 100 covers it.
    for (const auto &row : spans)
        EXPECT_EQ(MCPTools::spanIsFree(track, row.start, row.duration, p), row.free)
            << row.start << "+" << row.duration;
    // The same span is free on V2, which holds no clip.
    EXPECT_TRUE(MCPTools::spanIsFree(p.videoTracks[1].id, 4, 2, p)) << "another track";

    const struct {
        double end;
        bool sameTrack;
        bool neighbour;
    } ends[] = {{3.9995, true, true},
                {4.0005, true, true},
                {3.998, true, false},
                {4, false, false},
                {4, true, true}};
    // Candidates end near 4 s, where the solid starts. Within half a millisecond on either side
    // counts as a neighbour; 2 ms short does not, and neither does the same end on V2.
    for (const auto &row : ends) {
        // Starts at 1 s, so this duration makes it end at row.end.
        Clip candidate(row.sameTrack ? track : p.videoTracks[1].id, ClipKind::solid, 1,
                       row.end - 1);
        EXPECT_EQ(MCPTools::endsRightBefore(candidate, clip), row.neighbour) << row.end;
    }
    // The clip starts at 4 and ends at 6, so it does not end right before itself.
    EXPECT_FALSE(MCPTools::endsRightBefore(clip, clip));
}

// The blocks are a 1–2, b 2–3 and c 5–6. captionBlock wants the block holding the time, start
// included and end left out, so 2 gives b and 3 gives nothing. captionBlockFor also reaches a
// block from up to half a second before its start (0.5 finds a, 0.49 doesn't). It also reaches one
// from less than half a second after its end (3.4 and 6.4 do, 3.6 and 6.5 don't).
TEST(McpEditOps, CaptionBlocksFoundByTime) {
    const QList<CaptionBlock> blocks{opsBlock(1, 2, u"a"_s), opsBlock(2, 3, u"b"_s),
                                     opsBlock(5, 6, u"c"_s)};
    const struct {
        double at;
        QString inside; // captionBlock(at:)
        QString found;  // the tool's rule
    } rows[] = {
        {1, u"a"_s, u"a"_s}, {2, u"b"_s, u"b"_s}, {3, {}, u"b"_s},   {3.4, {}, u"b"_s},
        {3.6, {}, {}},       {6, {}, u"c"_s},     {6.4, {}, u"c"_s}, {6.5, {}, {}},
        {4.6, {}, u"c"_s},   {0.5, {}, u"a"_s},   {0.49, {}, {}},    {-3, {}, {}},
    };
    for (const auto &row : rows) {
        const auto inside = MCPTools::captionBlock(row.at, blocks);
        EXPECT_EQ(inside ? inside->text() : QString(), row.inside) << row.at;
        const auto found = MCPTools::captionBlockFor(row.at, blocks);
        EXPECT_EQ(found ? found->text() : QString(), row.found) << row.at;
    }
    // Equally near middles: the earlier block wins.
    EXPECT_EQ(
        MCPTools::nearestCaptionBlock(4, {opsBlock(2, 3, u"x"_s), opsBlock(5, 6, u"y"_s)})->text(),
        u"x"_s);
    // With no blocks there is no nearest one.
    EXPECT_FALSE(MCPTools::nearestCaptionBlock(1, {}).has_value());
}

TEST(McpEditOps, CaptionsReportListsSixtyOfAllBlocks) {
    Project p;
    // With no captions at all the report is a null JSON value, not an empty object.
    EXPECT_TRUE(MCPTools::captionsReport(p, CaptionLayout::TranscriptLookup()).isNull());

    MediaAsset asset;
    asset.kind = MediaKind::video;
    asset.duration = 200;
    asset.hasAudio = true;
    p.assets.append(asset);
    Clip sound(p.audioTracks[0].id, ClipKind::audio, 0, 200);
    sound.assetID = asset.id;
    p.clips.append(sound);
    // Captions the whole 200 s clip with size 200 and highlight off, leaving position unset; the
    // report then gives 0.78 for position.
    MCPTools::applyCaptions(p, {sound.id}, 200.0, std::nullopt, false, std::nullopt, {});
    // 75 words two seconds apart: each pause starts a block of its own, shown a quarter of a
    // second past its word.
    QList<Transcript::Word> words;
    // Each word lasts 0.5 s, so word 1 runs from 2 to 2.5 s and its block ends at 2.75.
    for (int i = 0; i < 75; ++i)
        words.append({i * 2.0, i * 2.0 + 0.5, u"w%1"_s.arg(i)});
    const Transcript transcript(words, u"en"_s);
    const QJsonObject report =
        MCPTools::captionsReport(p, [&](const MediaAsset &) { return transcript; }).toObject();
    // count covers all 75 blocks, while the captions list stops at the first 60.
    EXPECT_EQ(report.value(u"count"_s).toInt(), 75);
    const QJsonArray listed = report.value(u"captions"_s).toArray();
    ASSERT_EQ(listed.size(), 60);
    // Comparing compact JSON text checks the keys and their values, and that the entry holds
    // nothing else.
    EXPECT_EQ(QJsonDocument(listed[1].toObject()).toJson(QJsonDocument::Compact),
              QJsonDocument(QJsonObject{{u"start"_s, 2}, {u"end"_s, 2.75}, {u"text"_s, u"w1"_s}})
                  .toJson(QJsonDocument::Compact));
    EXPECT_EQ(report.value(u"size"_s).toDouble(), 200) << "the caller clamps the size";
    EXPECT_EQ(report.value(u"highlight"_s), QJsonValue(false));
    EXPECT_EQ(report.value(u"position"_s).toDouble(), 0.78);
    // Clip ids are reported upper-case and without braces, the form the tools take them in.
    EXPECT_EQ(report.value(u"clip_ids"_s).toArray(),
              QJsonArray{sound.id.toString(QUuid::WithoutBraces).toUpper()});
}

TEST(McpEditOps, CaptionsOffForTheLastClipOrNoneRemovesTheTrack) {
    Project p;
    Project bare = p;
    // With no captions and no clips, turning captions off for an empty list leaves the project
    // unchanged.
    MCPTools::captionsOff(bare, {});
    EXPECT_EQ(bare, p) << "nothing to remove";

    MediaAsset asset;
    asset.kind = MediaKind::video;
    asset.duration = 10;
    p.assets.append(asset);
    Clip a(p.audioTracks[0].id, ClipKind::audio, 0, 5),
        b(p.audioTracks[0].id, ClipKind::audio, 5, 5);
    a.assetID = b.assetID = asset.id;
    p.clips.append(a);
    p.clips.append(b);
    // Both clips are captioned, with the track hidden and its y set to 0.5.
    MCPTools::applyCaptions(p, {a.id, b.id}, std::nullopt, 0.5, std::nullopt, true, {});
    ASSERT_TRUE(p.captions.has_value());
    EXPECT_TRUE(p.captions->hidden);
    EXPECT_EQ(p.captions->style.y, 0.5);
    // The captions stay while any clip is still captioned. b is the last one, so turning it off
    // removes them.
    MCPTools::captionsOff(p, {a.id});
    ASSERT_TRUE(p.captions.has_value()) << "b is still captioned";
    MCPTools::captionsOff(p, {b.id});
    EXPECT_FALSE(p.captions.has_value());
    MCPTools::applyCaptions(p, {a.id}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {});
    // An empty list turns captions off for everything: the captions go and the clip loses its
    // captioned mark.
    MCPTools::captionsOff(p, {});
    EXPECT_FALSE(p.captions.has_value());
    EXPECT_FALSE(p.clips[0].captioned.has_value());
}
