/*
 * Unit tests for RenderLayer: opacity over time from fades, lead-ins, and reveal and conceal
 * transitions; wipe progress; which effects a clip kind keeps; and when a layer covers the whole
 * canvas. ScrubSource::sourceTime and the fixed answers of TimelineInstruction are checked too.
 * The two helpers build a clip on a fresh random track ID and a layer with an empty plan, so each
 * test sets only what it checks.
 */
#include "render/RenderLayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

Clip clipAt(double start, double duration, ClipKind kind = ClipKind::video) {
    return Clip(QUuid::createUuid(), kind, start, duration);
}

RenderLayer layerOf(const Clip &clip, const TransitionPlan &plan = {}, bool fills = true) {
    // `fills` defaults to true, which covering the canvas requires.
    return RenderLayer(clip, RenderLayer::Track{1, 1}, nullptr, SourceColor(), plan, {}, fills);
}

} // namespace

TEST(RenderLayerTest, FadeInStaysInvisibleThroughTheLeadIn) {
    Clip clip = clipAt(2, 4);
    clip.fadeIn = 1;
    TransitionPlan plan;
    plan.leadIn = 0.5;
    const RenderLayer layer = layerOf(clip, plan);
    // The 0.5 lead-in moves the layer's start to 1.5, while the fade still starts at the clip's
    // start of 2; opacity is 0 until 2 and then rises linearly over 1, reaching 0.5 at 2.5.
    EXPECT_DOUBLE_EQ(layer.start, 1.5);
    EXPECT_DOUBLE_EQ(layer.fadeStart, 2);
    const struct {
        double t;
        double opacity;
    } cases[] = {{1.5, 0}, {1.9, 0}, {2.0, 0}, {2.5, 0.5}, {3.0, 1}, {5.0, 1}};
    for (const auto &c : cases)
        EXPECT_NEAR(layer.opacity(c.t), c.opacity, 1e-12) << "at " << c.t;
}

TEST(RenderLayerTest, FadeLengthsOfZeroOrLessMeanNoFade) {
    const struct {
        double fadeIn;
        double fadeOut;
        double t;
        double opacity;
    } cases[] = {
        {0, 0, 0, 1},       {-1, 0, 0, 1},  {0, -2, 4, 1},
        {2, 0, 1, 0.5},     {0, 2, 3, 0.5}, {std::nan(""), std::nan(""), 0, 1},
        {1, 1, 3.75, 0.25}, // fade-out alone decides near the end
    };
    // Zero, negative or NaN fade lengths leave opacity at 1; a 2-long fade-in gives 0.5 at 1, and
    // a 2-long fade-out on a clip ending at 4 gives 0.5 at 3. In the last case the fade-in is over
    // by 3.75, so only the fade-out, 0.25 from the end, decides.
    for (const auto &c : cases) {
        Clip clip = clipAt(0, 4);
        clip.fadeIn = c.fadeIn;
        clip.fadeOut = c.fadeOut;
        EXPECT_NEAR(layerOf(clip).opacity(c.t), c.opacity, 1e-12)
            << "fade in " << c.fadeIn << " out " << c.fadeOut << " at " << c.t;
    }
}

TEST(RenderLayerTest, FadeCurvesShapeTheFade) {
    const struct {
        FadeCurve curve;
        double opacity; // half-way through a fade-in
    } cases[] = {{FadeCurve::linear, 0.5},
                 {FadeCurve::easeIn, 0.125},
                 {FadeCurve::easeOut, 0.875},
                 {FadeCurve::smooth, 0.5}};
    // At the halfway point, 0.5³ = 0.125 for ease-in and 1 - 0.5³ = 0.875 for ease-out, while
    // linear and smooth both give 0.5.
    for (const auto &c : cases) {
        Clip clip = clipAt(0, 4);
        clip.fadeIn = 1;
        clip.fadeInCurve = c.curve;
        EXPECT_NEAR(layerOf(clip).opacity(0.5), c.opacity, 1e-12)
            << rawValue(c.curve).toStdString();
    }
}

TEST(RenderLayerTest, RevealOfZeroLengthSwitchesOnJustAfterItsStart) {
    TransitionPlan plan;
    // A dissolve from 1 to 1 has no length: opacity stays 0 up to and including 1, then is 1 just
    // after.
    plan.reveal = TransitionEdge{1, 1, TransitionKind::dissolve};
    const RenderLayer layer = layerOf(clipAt(0, 4), plan);
    EXPECT_EQ(layer.opacity(0.5), 0);
    EXPECT_EQ(layer.opacity(1), 0);
    EXPECT_NEAR(layer.opacity(1.000001), 1, 1e-9);
    EXPECT_EQ(layer.opacity(2), 1);
}

TEST(RenderLayerTest, WipeRevealUncoversInsteadOfFading) {
    TransitionPlan plan;
    plan.reveal = TransitionEdge{0, 1, TransitionKind::wipe};
    const RenderLayer layer = layerOf(clipAt(0, 4), plan);
    const struct {
        double t;
        std::optional<double> wipe;
    } cases[] = {{0, 0},          {0.25, 0.15625},   {0.5, 0.5},
                 {0.75, 0.84375}, {1, std::nullopt}, {2, std::nullopt}};
    // A wipe keeps opacity at 1 and reports progress instead; the expected values follow 3t² -
    // 2t³, e.g. t = 0.25 gives 0.1875 - 0.03125 = 0.15625. Once the reveal ends at 1, there is no
    // progress at all.
    for (const auto &c : cases) {
        EXPECT_EQ(layer.opacity(c.t), 1) << "at " << c.t;
        const std::optional<double> wipe = layer.wipeProgress(c.t);
        ASSERT_EQ(wipe.has_value(), c.wipe.has_value()) << "at " << c.t;
        if (wipe) {
            EXPECT_NEAR(*wipe, *c.wipe, 1e-12) << "at " << c.t;
        }
    }
}

TEST(RenderLayerTest, ConcealOfAnyKindLowersOpacity) {
    for (TransitionKind kind : allTransitionKinds) {
        TransitionPlan plan;
        // A conceal from 3 to 4 gives 0.75 at 3.25 for every kind, wipe included, and never
        // reports wipe progress.
        plan.conceal = TransitionEdge{3, 4, kind};
        const RenderLayer layer = layerOf(clipAt(0, 4), plan);
        EXPECT_NEAR(layer.opacity(3.25), 0.75, 1e-12) << rawValue(kind).toStdString();
        EXPECT_FALSE(layer.wipeProgress(3.25)) << rawValue(kind).toStdString();
    }
}

TEST(RenderLayerTest, NonFiniteTimeGivesNoOpacity) {
    Clip clip = clipAt(0, 4);
    clip.fadeIn = 1;
    TransitionPlan plan;
    plan.conceal = TransitionEdge{3, 4, TransitionKind::dissolve};
    const RenderLayer layer = layerOf(clip, plan);
    // A NaN time gives 0 even though the fade and conceal would give other values at finite times.
    EXPECT_EQ(layer.opacity(std::numeric_limits<double>::quiet_NaN()), 0);
}

// A default transform, a mask or key that is off (even with a shadow of 50), and a shadow that is
// off are all dropped; with no levels set, `adjust` stays null.
TEST(RenderLayerTest, EffectsThatAreOffOrIdentityAreLeftOut) {
    Clip clip = clipAt(0, 4);
    clip.transform = ClipTransform();
    clip.mask = ClipMask();
    clip.mask->on = false;
    clip.mask->shadow = 50;
    clip.greenScreen = ChromaKey();
    clip.greenScreen->on = false;
    TextShadow off;
    off.on = false;
    clip.dropShadow = off;
    const RenderLayer layer = layerOf(clip);
    EXPECT_FALSE(layer.transform);
    EXPECT_FALSE(layer.mask);
    EXPECT_FALSE(layer.greenScreen);
    EXPECT_FALSE(layer.dropShadow);
    EXPECT_FALSE(layer.adjust);
}

TEST(RenderLayerTest, MaskShadowWinsOverTheClipShadow) {
    Clip clip = clipAt(0, 4);
    clip.mask = ClipMask();
    // With the mask's shadow at 100, the layer takes the mask's drop shadow over the clip's own;
    // at 0 it falls back to the clip's.
    clip.mask->shadow = 100;
    TextShadow own;
    own.blur = 3;
    clip.dropShadow = own;
    EXPECT_EQ(layerOf(clip).dropShadow, clip.mask->dropShadow());
    clip.mask->shadow = 0;
    EXPECT_EQ(layerOf(clip).dropShadow, own);
}

TEST(RenderLayerTest, EffectsFollowTheClipKind) {
    const struct {
        ClipKind kind;
        bool effects; // mask, key and shadow
        bool adjust;
    } cases[] = {{ClipKind::video, true, true},
                 {ClipKind::image, true, true},
                 {ClipKind::solid, true, false},
                 {ClipKind::text, false, false},
                 {ClipKind::audio, false, false}};
    // Text and audio keep none of these effects, solid keeps mask, key and shadow but no
    // adjustment, and video and image keep all; a black level of 40 makes the levels adjustment
    // non-identity.
    for (const auto &c : cases) {
        Clip clip = clipAt(0, 4, c.kind);
        clip.mask = ClipMask();
        clip.greenScreen = ChromaKey();
        clip.dropShadow = TextShadow();
        clip.levels = LevelsAdjust();
        clip.levels->black = 40;
        const RenderLayer layer = layerOf(clip);
        const std::string kind = rawValue(c.kind).toStdString();
        EXPECT_EQ(layer.mask.has_value(), c.effects) << kind;
        EXPECT_EQ(layer.greenScreen.has_value(), c.effects) << kind;
        EXPECT_EQ(layer.dropShadow.has_value(), c.effects) << kind;
        EXPECT_EQ(layer.adjust != nullptr, c.adjust) << kind;
    }
}

TEST(RenderLayerTest, CoveringNeedsAnOpaqueFullPictureWithinTheZoomMargin) {
    const auto transform = [](double scale, double x, double y = 0) {
        ClipTransform t;
        t.scale = scale;
        t.x = x;
        t.y = y;
        return std::optional<ClipTransform>(t);
    };
    // An opacity of 0.999 still covers and 0.9989 does not. At scale 1.2 a pan of 0.1 covers. The
    // cases also fix a small tolerance: scale 0.9999 covers but 0.9998 does not, and at scale
    // 1.0005 a pan of 0.0003 covers but 0.0004 does not.
    const struct {
        const char *name;
        std::optional<ClipTransform> transform;
        bool fills;
        double opacity;
        bool covers;
    } cases[] = {
        {"plain", std::nullopt, true, 1, true},
        {"at 0.999", std::nullopt, true, 0.999, true},
        {"below 0.999", std::nullopt, true, 0.9989, false},
        {"not filling", std::nullopt, false, 1, false},
        {"1.2 x 0.1", transform(1.2, 0.1), true, 1, true},
        {"1.2 y -0.1", transform(1.2, 0, -0.1), true, 1, true},
        // Pans past the zoom are clamped by the transform itself, so they still cover.
        {"1.2 x 0.11 clamped", transform(1.2, 0.11), true, 1, true},
        {"1.0005 x 0.0003", transform(1.0005, 0.0003), true, 1, true},
        {"1.0005 x 0.0004", transform(1.0005, 0.0004), true, 1, false},
        {"1 x 0.01", transform(1, 0.01), true, 1, false},
        {"0.9999 x 0", transform(0.9999, 0), true, 1, true},
        {"0.9998 x 0", transform(0.9998, 0), true, 1, false},
        {"0.5", transform(0.5, 0), true, 1, false},
    };
    for (const auto &c : cases) {
        RenderLayer layer = layerOf(clipAt(0, 4), {}, c.fills);
        layer.transform = c.transform;
        // Checked at 1, which is inside none of these layers' transitions.
        EXPECT_EQ(layer.coversCanvas(1, c.opacity), c.covers) << c.name;
    }
}

TEST(RenderLayerTest, EffectsAndWipesStopALayerCovering) {
    RenderLayer masked = layerOf(clipAt(0, 4));
    masked.mask = ClipMask();
    RenderLayer keyed = layerOf(clipAt(0, 4));
    keyed.greenScreen = ChromaKey();
    RenderLayer shadowed = layerOf(clipAt(0, 4));
    shadowed.dropShadow = TextShadow();
    TransitionPlan plan;
    plan.reveal = TransitionEdge{0, 2, TransitionKind::wipe};
    const RenderLayer wiped = layerOf(clipAt(0, 4), plan);
    EXPECT_FALSE(masked.coversCanvas(1, 1));
    EXPECT_FALSE(keyed.coversCanvas(1, 1));
    EXPECT_FALSE(shadowed.coversCanvas(1, 1));
    EXPECT_FALSE(wiped.coversCanvas(1, 1));
    // The wipe runs from 0 to 2, so at 2 it has ended and no longer stops the layer covering.
    EXPECT_TRUE(wiped.coversCanvas(2, 1));
}

TEST(RenderLayerTest, ScrubSourceTimeLooksJustBeforeTheFrame) {
    SourceClock clock;
    clock.start = 1;
    clock.sourceStart = 10;
    clock.speed = 1;
    ScrubSource forward{QUuid::createUuid(), clock, std::nullopt};
    // Forward time is 10 + (2 - 1) * 1 = 11, taken 0.0001 early; a reversed length of 30 mirrors
    // it to 30 - 11 = 19, and the nudge becomes +0.0001.
    EXPECT_NEAR(forward.sourceTime(2), 11 - 0.0001, 1e-9);
    ScrubSource reversed = forward;
    reversed.reversedLength = 30;
    EXPECT_NEAR(reversed.sourceTime(2), 19 + 0.0001, 1e-9);
}

TEST(RenderLayerTest, InstructionAnswersItsFixedSwitchesAndTrackList) {
    const MediaRange range{MediaTime(0, 600), MediaTime(600, 600)};
    // With nothing passed, the instruction needs no tracks, has post-processing off, still reports
    // tweening, has passthrough track 0 and a zero offset.
    const TimelineInstruction none(range, {}, {}, {}, false, false, QSizeF(64, 36));
    EXPECT_TRUE(none.requiredSourceTrackIDs().isEmpty());
    EXPECT_FALSE(none.enablePostProcessing());
    EXPECT_TRUE(none.containsTweening());
    EXPECT_EQ(none.passthroughTrackID(), 0);
    EXPECT_EQ(none.offset(), QPointF(0, 0));

    const TimelineInstruction some(range, {layerOf(clipAt(0, 1))}, {3, 1, 2}, {}, true, true,
                                   QSizeF(64, 36), QPointF(4, 2));
    // The track IDs come back in the order they were given, not sorted.
    EXPECT_EQ(some.requiredSourceTrackIDs(), (QList<qint32>{3, 1, 2}));
    EXPECT_EQ(some.timeRange(), range);
    EXPECT_EQ(some.layers().size(), 1);
    EXPECT_TRUE(some.upscale());
    EXPECT_TRUE(some.hdr());
    EXPECT_EQ(some.offset(), QPointF(4, 2));
}
