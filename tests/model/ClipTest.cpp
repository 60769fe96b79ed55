/*
 * Checks how a clip's kind decides its track, transform support and whether it is timed media. It
 * also covers how fade lengths and curves produce a gain at a timeline time, and how trimming
 * either edge moves the start, the source position, fades and transform move points together.
 * Every case builds its clip through `clipAt`, so timings are absolute timeline seconds and move
 * points are relative to the clip's start.
 */
#include "model/Clip.h"
#include "ModelFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Used to check that time or progress inputs that are not numbers still give bounded results.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Each clip gets a fresh id. The kind defaults to video because most trim and fade cases do not
// depend on it.
Clip clipAt(double start, double duration, ClipKind kind = ClipKind::video) {
    return Clip(QUuid::createUuid(), kind, start, duration);
}

// Only audio goes on an audio track. Only video and audio are audio-visual, and only video, image
// and solid can be transformed. Raw lookup is case-sensitive and rejects the empty string.
TEST(ClipKinds, TrackKindAndAudioVisualFollowTheKind) {
    struct Case {
        ClipKind kind;
        const char *raw;
        TrackKind track;
        bool audioVisual;
        bool canTransform;
    };
    const Case cases[] = {
        {ClipKind::video, "video", TrackKind::video, true, true},
        {ClipKind::audio, "audio", TrackKind::audio, true, false},
        {ClipKind::image, "image", TrackKind::video, false, true},
        {ClipKind::solid, "solid", TrackKind::video, false, true},
        {ClipKind::text, "text", TrackKind::video, false, false},
    };
    for (const Case &k : cases) {
        EXPECT_EQ(rawValue(k.kind), QString::fromLatin1(k.raw));
        EXPECT_EQ(clipKindFromRaw(QString::fromLatin1(k.raw)), k.kind) << k.raw;
        EXPECT_EQ(trackKind(k.kind), k.track) << k.raw;
        EXPECT_EQ(isAudioVisual(k.kind), k.audioVisual) << k.raw;
        EXPECT_EQ(clipAt(0, 1, k.kind).canTransform(), k.canTransform) << k.raw;
    }
    EXPECT_FALSE(clipKindFromRaw(QStringLiteral("Video")));
    EXPECT_FALSE(clipKindFromRaw(QStringLiteral("")));
}

// The order in `allFadeCurves` is the menu order. The titles differ from the raw names for two
// curves: `easeIn` is shown as "Exponential" and `easeOut` as "Logarithmic".
TEST(ClipKinds, FadeCurvesListInMenuOrderWithTheirTitles) {
    struct Case {
        FadeCurve curve;
        const char *raw;
        const char *title;
    };
    const Case cases[] = {{FadeCurve::linear, "linear", "Linear"},
                          {FadeCurve::easeIn, "easeIn", "Exponential"},
                          {FadeCurve::easeOut, "easeOut", "Logarithmic"},
                          {FadeCurve::smooth, "smooth", "S-Curve"}};
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(allFadeCurves[i], cases[i].curve);
        EXPECT_EQ(rawValue(cases[i].curve), QString::fromLatin1(cases[i].raw));
        EXPECT_EQ(fadeCurveFromRaw(QString::fromLatin1(cases[i].raw)), cases[i].curve);
        EXPECT_EQ(title(cases[i].curve), QString::fromLatin1(cases[i].title));
    }
    EXPECT_FALSE(fadeCurveFromRaw(QStringLiteral("exponential")));
}

// Only video and audio can be timed media, and a set freeze flag turns that off. An unset freeze
// counts as not frozen.
TEST(ClipKinds, TimedMediaExcludesFreezeFramesAndStills) {
    struct Case {
        ClipKind kind;
        std::optional<bool> freeze;
        bool timed;
    };
    const Case cases[] = {
        {ClipKind::video, std::nullopt, true},  {ClipKind::video, false, true},
        {ClipKind::video, true, false},         {ClipKind::audio, std::nullopt, true},
        {ClipKind::audio, true, false},         {ClipKind::image, std::nullopt, false},
        {ClipKind::solid, std::nullopt, false}, {ClipKind::text, std::nullopt, false},
    };
    for (const Case &k : cases) {
        Clip c = clipAt(0, 1, k.kind);
        c.freeze = k.freeze;
        EXPECT_EQ(c.isTimedMedia(), k.timed)
            << rawValue(k.kind).toStdString() << " freeze " << c.freeze.value_or(false);
        EXPECT_EQ(c.isFrozen(), k.freeze.value_or(false));
    }
}

// `playsReversed` is true when either `reversedFrom` or the `reversed` flag is set, while
// `isReversed` reports only the flag.
TEST(ClipKinds, ReversedRenderPlaysReversedWithoutTheFlag) {
    Clip c = clipAt(0, 1);
    EXPECT_FALSE(c.playsReversed());
    c.reversedFrom = ReverseSource{QUuid::createUuid(), 2};
    EXPECT_TRUE(c.playsReversed());
    EXPECT_FALSE(c.isReversed());

    Clip flagged = clipAt(0, 1);
    flagged.reversed = false;
    EXPECT_FALSE(flagged.playsReversed());
    flagged.reversed = true;
    EXPECT_TRUE(flagged.isReversed());
    EXPECT_TRUE(flagged.playsReversed());
}

TEST(ClipFades, MissingCurveMeansLinear) {
    Clip c = clipAt(0, 4);
    EXPECT_EQ(c.fadeInShape(), FadeCurve::linear);
    EXPECT_EQ(c.fadeOutShape(), FadeCurve::linear);
    c.fadeInCurve = FadeCurve::smooth;
    c.fadeOutCurve = FadeCurve::easeIn;
    EXPECT_EQ(c.fadeInShape(), FadeCurve::smooth);
    EXPECT_EQ(c.fadeOutShape(), FadeCurve::easeIn);
}

// Every curve clamps its input to 0..1 before shaping it, with NaN taken as 0 and infinity as 1,
// so the endpoints come out exact.
TEST(ClipFades, ApplyClampsItsInputForEveryCurve) {
    for (FadeCurve curve : allFadeCurves) {
        const QByteArray name = rawValue(curve).toLatin1();
        EXPECT_EQ(apply(curve, -1), 0) << name.constData();
        EXPECT_EQ(apply(curve, kNaN), 0) << name.constData();
        EXPECT_EQ(apply(curve, 2), 1) << name.constData();
        EXPECT_EQ(apply(curve, std::numeric_limits<double>::infinity()), 1) << name.constData();
        EXPECT_EQ(apply(curve, 0), 0) << name.constData();
        EXPECT_EQ(apply(curve, 1), 1) << name.constData();
    }
}

// On a 10..15 clip with a 2 s fade-in, time 11 is progress 0.5. The rows fit 0.5 for linear and
// smooth, 0.5³ = 0.125 for `easeIn`, and 1 − 0.5³ = 0.875 for `easeOut`. Before the clip starts
// the gain is 0.
TEST(ClipFades, FadeInGainFollowsItsCurve) {
    struct Case {
        std::optional<FadeCurve> curve;
        double at;
        double gain;
    };
    const Case cases[] = {
        {std::nullopt, 9, 0},           {std::nullopt, 10, 0},
        {std::nullopt, 11, 0.5},        {FadeCurve::linear, 11, 0.5},
        {FadeCurve::easeIn, 11, 0.125}, {FadeCurve::easeOut, 11, 0.875},
        {FadeCurve::smooth, 11, 0.5},   {FadeCurve::easeIn, 12, 1},
        {FadeCurve::easeIn, 13, 1},     {std::nullopt, 100, 1}, // past the end without a fade-out
    };
    for (const Case &k : cases) {
        Clip c = clipAt(10, 5);
        c.fadeIn = 2;
        c.fadeInCurve = k.curve;
        EXPECT_NEAR(c.fadeGain(k.at), k.gain, kTol)
            << "curve " << (k.curve ? rawValue(*k.curve).toStdString() : "nil") << " at " << k.at;
    }
}

// The fade-out applies the curve to the fraction of fade still remaining. At 14, half of the 2 s
// is left, so `easeIn` gives 0.125. The gain stays 0 after the end.
TEST(ClipFades, FadeOutGainReachesZeroAtTheEnd) {
    Clip c = clipAt(10, 5);
    c.fadeOut = 2;
    c.fadeOutCurve = FadeCurve::easeIn;
    EXPECT_NEAR(c.fadeGain(12), 1, kTol);
    EXPECT_NEAR(c.fadeGain(14), 0.125, kTol);
    EXPECT_NEAR(c.fadeGain(15), 0, kTol);
    EXPECT_NEAR(c.fadeGain(16), 0, kTol);
}

// With no fades the gain is 1 even outside the clip's own span.
TEST(ClipFades, WithoutFadesGainIsOneEverywhere) {
    Clip c = clipAt(10, 5);
    for (double t : {-100.0, 0.0, 10.0, 12.5, 15.0, 1e9})
        EXPECT_EQ(c.fadeGain(t), 1) << "at " << t;
    c.fadeIn = -2; // a negative length leaves its side at 1
    c.fadeOut = -1;
    EXPECT_EQ(c.fadeGain(10), 1);
    EXPECT_EQ(c.fadeGain(15), 1);
}

TEST(ClipFades, OverlappingFadesTakeTheSmallerValue) {
    Clip c = clipAt(0, 4);
    c.fadeIn = 3;
    c.fadeOut = 3;
    c.fadeInCurve = FadeCurve::easeIn;
    // At 2: fade-in progress 2/3 shaped to 8/27; fade-out progress 2/3 linear.
    EXPECT_NEAR(c.fadeGain(2), 8.0 / 27.0, kTol);
    // At 3.5: fade-in 1, fade-out 0.5/3.
    EXPECT_NEAR(c.fadeGain(3.5), 0.5 / 3.0, kTol);
}

// Only a bound is checked here, because a NaN time has no meaningful gain.
TEST(ClipFades, GainAtTimeThatIsNotANumberStaysInRange) {
    Clip c = clipAt(0, 4);
    c.fadeIn = 1;
    c.fadeOut = 1;
    const double g = c.fadeGain(kNaN);
    EXPECT_GE(g, 0);
    EXPECT_LE(g, 1);
}

// The fade-in is first held to 0..duration, and the fade-out then gets at most what remains. With
// fade-in 1 on a 4 s clip, a 3.5 s fade-out becomes 3, and a 5 s fade-in takes all 4 s, leaving a
// 0 s fade-out. Negative lengths become 0.
TEST(ClipFades, ClampFadesServesTheFadeInFirst) {
    struct Case {
        double duration, fadeIn, fadeOut;
        double wantIn, wantOut;
    };
    const Case cases[] = {
        {4, 5, 2, 4, 0},     {4, -1, 1, 0, 1},  {4, 1, -3, 1, 0},
        {4, 1, 2.5, 1, 2.5}, {4, 1, 3.5, 1, 3}, {4, 0, 0, 0, 0},
    };
    for (const Case &k : cases) {
        Clip c = clipAt(0, k.duration);
        c.fadeIn = k.fadeIn;
        c.fadeOut = k.fadeOut;
        c.clampFades();
        EXPECT_EQ(c.fadeIn, k.wantIn) << "in " << k.fadeIn << " out " << k.fadeOut;
        EXPECT_EQ(c.fadeOut, k.wantOut) << "in " << k.fadeIn << " out " << k.fadeOut;
    }
}

// Trimming a 10..14 clip to start at 11 keeps its end at 14. On timed media the source position
// advances by 1 s × speed 2, from 3 to 5. Frozen and still kinds keep their source start at 3.
TEST(ClipTrim, TrimStartFollowsSpeedOnTimedMediaOnly) {
    struct Case {
        ClipKind kind;
        std::optional<bool> freeze;
        double wantSourceStart;
    };
    const Case cases[] = {
        {ClipKind::video, std::nullopt, 5}, // 3 + 1 s at speed 2
        {ClipKind::audio, false, 5},        {ClipKind::video, true, 3},
        {ClipKind::image, std::nullopt, 3}, {ClipKind::solid, std::nullopt, 3},
        {ClipKind::text, std::nullopt, 3},
    };
    for (const Case &k : cases) {
        Clip c = clipAt(10, 4, k.kind);
        c.sourceStart = 3;
        c.speed = 2;
        c.freeze = k.freeze;
        c.trimStart(11);
        const std::string label = rawValue(k.kind).toStdString();
        EXPECT_NEAR(c.start, 11, kTol) << label;
        EXPECT_NEAR(c.duration, 3, kTol) << label;
        EXPECT_NEAR(c.end(), 14, kTol) << label;
        EXPECT_NEAR(c.sourceStart, k.wantSourceStart, kTol) << label;
    }
}

// The start and duration still extend to 8 and 6 s, even though the source position stops at 0.
TEST(ClipTrim, TrimStartEarlierThanTheSourceBeginsStopsAtZero) {
    Clip c = clipAt(10, 4);
    c.sourceStart = 1;
    c.trimStart(8); // would need source time -1
    EXPECT_NEAR(c.start, 8, kTol);
    EXPECT_NEAR(c.duration, 6, kTol);
    EXPECT_EQ(c.sourceStart, 0);
}

// The new length is 3 s, so a 1 s fade-in leaves room for only 2 s of fade-out.
TEST(ClipTrim, TrimStartClampsFadesToTheNewLength) {
    Clip c = clipAt(0, 4);
    c.fadeIn = 1;
    c.fadeOut = 2.5;
    c.trimStart(1);
    EXPECT_NEAR(c.fadeIn, 1, kTol);
    EXPECT_NEAR(c.fadeOut, 2, kTol);
}

// Move points are relative to the clip start. Trimming 3 s shifts every point back by 3 and holds
// it at 0 or later, so zoom 2, 4, 6, 9 becomes 0, 1, 3, 6. An unset y move stays unset.
TEST(ClipTrim, TrimStartKeepsZoomAtTheSamePictureMoments) {
    Clip c = clipAt(0, 10);
    ZoomMove zoom;
    zoom.mode = MoveMode::inOut;
    zoom.p1 = 2;
    zoom.p2 = 4;
    zoom.p3 = 6;
    zoom.p4 = 9;
    AxisMove pan;
    pan.p1 = 0;
    pan.p2 = 5;
    pan.p3 = 8;
    pan.p4 = 10;
    c.transform = ClipTransform();
    c.transform->zoom = zoom;
    c.transform->xMove = pan;
    c.trimStart(3);

    const ZoomMove &z = *c.transform->zoom;
    EXPECT_NEAR(z.p1, 0, kTol); // was 1 s before the new start
    EXPECT_NEAR(z.p2, 1, kTol);
    EXPECT_NEAR(z.p3, 3, kTol);
    EXPECT_NEAR(z.p4, 6, kTol);
    const AxisMove &x = *c.transform->xMove;
    EXPECT_NEAR(x.p1, 0, kTol);
    EXPECT_NEAR(x.p2, 2, kTol);
    EXPECT_NEAR(x.p3, 5, kTol);
    EXPECT_NEAR(x.p4, 7, kTol);
    EXPECT_FALSE(c.transform->yMove);
}

// `trimEnd(7)` sets the absolute end, so the 2..12 clip becomes 5 s long. The start and source
// start stay put. The fade-out is cut to 5 − 3 = 2, and zoom points past 5 are pulled to 5.
TEST(ClipTrim, TrimEndOnlyClampsMovesAndFades) {
    Clip c = clipAt(2, 10);
    c.sourceStart = 4;
    c.fadeIn = 3;
    c.fadeOut = 4;
    ZoomMove zoom;
    zoom.p1 = 2;
    zoom.p2 = 4;
    zoom.p3 = 6;
    zoom.p4 = 9;
    c.transform = ClipTransform();
    c.transform->zoom = zoom;
    c.trimEnd(7);

    EXPECT_NEAR(c.start, 2, kTol);
    EXPECT_NEAR(c.duration, 5, kTol);
    EXPECT_NEAR(c.sourceStart, 4, kTol);
    EXPECT_NEAR(c.fadeIn, 3, kTol);
    EXPECT_NEAR(c.fadeOut, 2, kTol);
    const ZoomMove &z = *c.transform->zoom;
    EXPECT_NEAR(z.p1, 2, kTol);
    EXPECT_NEAR(z.p2, 4, kTol);
    EXPECT_NEAR(z.p3, 5, kTol);
    EXPECT_NEAR(z.p4, 5, kTol);
}

// The source start advances by the 1 s trimmed from the front, from 6 to 7.
TEST(ClipTrim, TrimStartOnAReversedClipReadsTheMirroredSourceForward) {
    // A reversed clip's source start is already mirrored: trimming moves it forward too.
    Clip c = clipAt(0, 4);
    c.sourceStart = 6;
    c.reversed = true;
    c.trimStart(1);
    EXPECT_NEAR(c.sourceStart, 7, kTol);
}

} // namespace
