/*
 * Tests the automatic planner's pure steps. These are the quantile used for normalisers, the
 * sample scorer and its weighted form, the search for best moments and windows, whole plans from
 * footage and an optional song, and fitting a beat cut to music. Small builders make assets,
 * analyses sampled at a fixed step, and songs with evenly spaced beats. Two searches are checked
 * against plain brute-force scans written here, one in apPlainMoments and one inline, down to
 * exact double equality of starts and scores.
 */
#include "magic/AutoPlanner.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

using namespace Qt::Literals::StringLiterals;
using Sample = ClipAnalysis::Sample;

namespace {

// Builds an asset at /media/<name> with the given kind and duration in seconds. The sound flag
// sets hasAudio, which the music tests read to expect a -16 dB gain.
MediaAsset apAsset(const QString &name, MediaKind kind, double duration, bool sound = false) {
    MediaAsset a;
    a.name = name;
    a.path = u"/media/"_s + name;
    a.kind = kind;
    a.duration = duration;
    a.hasAudio = sound;
    return a;
}

// Defaults give a mid-exposure sample: luma 0.45 plans to exposure 0, with little motion.
Sample apSample(double time, double luma = 0.45, double sharpness = 50, double motion = 0.01,
                double color = 0.3) {
    Sample s;
    s.time = time;
    s.luma = luma;
    s.sharpness = sharpness;
    s.motion = motion;
    s.color = color;
    return s;
}

// Samples every `step` seconds from 0 while before `duration`.
ClipAnalysis apAnalysis(
    double duration, double step, const std::function<Sample(double)> &make = [](double t) {
        // The default maker raises sharpness by 10 per second, so samples differ along the clip.
        return apSample(t, 0.45, 10 + 10 * t);
    }) {
    ClipAnalysis a;
    a.duration = duration;
    // Samples are taken only while k·step is below the duration. apAnalysis(1.5, 0.5) yields times
    // 0, 0.5 and 1.0, and apAnalysis(5, 10) yields a single sample at 0.
    for (int k = 0; double(k) * step < duration; ++k)
        a.samples.append(make(double(k) * step));
    return a;
}

// Beat i falls at i·beat seconds. bpm is 60/beat, so a 0.5 s beat gives 120, and the duration is
// beats·beat. Energy per beat comes from the callback.
MusicAnalysis apSong(
    int beats, double beat, int phase,
    const std::function<float(int)> &energy = [](int) { return 0.5f; }) {
    MusicAnalysis m;
    m.bpm = 60 / beat;
    m.barPhase = phase;
    for (int i = 0; i < beats; ++i) {
        m.beats.append(double(i) * beat);
        m.energy.append(energy(i));
    }
    m.duration = double(beats) * beat;
    return m;
}

// The plain search the sliding windows must match: every window scanned afresh.
QList<AutoPlanner::Moment> apPlainMoments(const ClipAnalysis &analysis, qint64 count,
                                          const SampleScorer &scorer, double duration,
                                          double length) {
    // Windows are limited by the shorter of the passed duration and the analysis duration, and
    // cannot be longer than that span.
    const double span = std::min(duration, analysis.duration);
    const double len = std::min(span, length);
    QList<AutoPlanner::Moment> candidates;
    // Starts are tried every 0.25 s. k = 0 is always tried, so a window equal to the whole span
    // still gets one start. The 1e-6 slack lets a window that ends exactly at the span pass
    // despite rounding. For example, span 10 and length 2 give starts 0 through 8, which is 33
    // windows.
    for (qint64 k = 0; k == 0 || double(k) * 0.25 + len <= span + 0.000001; ++k) {
        const double d = double(k) * 0.25;
        QList<double> scores;
        int faces = 0;
        for (const Sample &s : analysis.samples)
            if (d <= s.time && s.time <= d + len) {
                scores.append(scorer.score(s));
                faces = std::max(faces, s.faces);
            }
        // A window holding no sample yields no candidate at all.
        if (scores.isEmpty())
            continue;
        double sum = 0, low = scores.first();
        for (const double v : scores) {
            sum += v;
            low = std::min(low, v);
        }
        // Score = 0.75 × mean + 0.25 × lowest sample score, so one weak sample drags the window
        // down. faces is the most faces seen in any single sample.
        candidates.append({d, d + len, 0.75 * (sum / double(scores.size())) + 0.25 * low, faces});
    }
    // The sort is stable, so among equal scores earlier starts stay first. The flat-clip row
    // relies on this order.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const auto &a, const auto &b) { return a.score > b.score; });
    QList<AutoPlanner::Moment> taken;
    // Greedy pick in score order of windows that overlap nothing already taken; windows that only
    // touch at an end are allowed. The loop stops at count, and a count of zero or less takes
    // nothing.
    for (const auto &c : candidates) {
        if (taken.size() >= count)
            break;
        if (std::all_of(taken.cbegin(), taken.cend(),
                        [&](const auto &t) { return c.end <= t.start || c.start >= t.end; }))
            taken.append(c);
    }
    return taken;
}

} // namespace

// The rows fit index floor(p·(n − 1)) in the sorted finite values, with p clamped to [0, 1] and
// NaN treated as 0. For 1…5 and p 0.9, floor(3.6) = 3 gives 4. Infinities count as non-finite, and
// no finite value at all gives 0.
TEST(AutoPlannerQuantile, LowerNearestRankOfTheFiniteValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        QList<double> values;
        double p;
        double expected;
    } rows[] = {
        {{}, 0.5, 0},
        {{7}, 0.1, 7},
        {{7}, 0.9, 7},
        {{5, 1, 4, 2, 3}, 0.1, 1},
        {{5, 1, 4, 2, 3}, 0.9, 4},
        {{5, 1, 4, 2, 3}, 1, 5},
        {{5, 1, 4, 2, 3}, 0, 1},
        {{5, 1, 4, 2, 3}, -3, 1},  // p below 0 counts as 0
        {{5, 1, 4, 2, 3}, 7, 5},   // p above 1 counts as 1
        {{5, 1, 4, 2, 3}, nan, 1}, // NaN counts as 0
        {{nan, 3, inf, 1, -inf, 2}, 0.9, 2},
        {{nan, inf}, 0.5, 0},
    };
    for (const auto &row : rows)
        EXPECT_EQ(AutoPlanner::quantile(row.values, row.p), row.expected)
            << "p " << row.p << " of " << row.values.size() << " values";
}

// An empty population gives fixed normalisers, and each row's score is checked to 1e-12. A sample
// with no finite value scores 0.12, the same as the dark-end sample.
TEST(AutoPlannerScorer, FixedWeightsAndNormalisers) {
    const SampleScorer empty = AutoPlanner::scorer({});
    EXPECT_EQ(empty, (SampleScorer{0, 0.000001, 0.05, 0.02}));

    Sample perfect = apSample(0, 0.45, 1000, 0, 1.5);
    perfect.faces = 2;
    perfect.aesthetic = 1;
    perfect.utility = true;
    Sample plain = apSample(0, 0.45, 0, 0, 0);
    Sample dark = apSample(0, 0.07, 0, 0, 0);
    Sample shaky = apSample(0, 0.45, 0, 1.0, 0); // motion 50 scales: the full 0.3 penalty
    Sample broken = apSample(0, std::nan(""), std::nan(""), std::nan(""), std::nan(""));
    broken.aesthetic = std::nan("");
    const struct {
        const char *name;
        Sample sample;
        double expected;
    } rows[] = {
        {"utility and otherwise perfect", perfect, 0.77},
        {"no aesthetic, luma 0.45", plain, 0.32},
        {"luma at the dark end", dark, 0.12},
        {"sudden motion", shaky, 0.02},
        {"nothing finite", broken, 0.12},
    };
    for (const auto &row : rows)
        EXPECT_NEAR(empty.score(row.sample), row.expected, 1e-12) << row.name;

    // Normalisers come from the 0.1 and 0.9 quantiles of the population.
    QList<Sample> population;
    // Sharpness is expm1(i) for i = 1…10, so its log1p is exactly i. The 0.1 and 0.9 quantiles of
    // 1…10 are 1 and 9, which the sharp bounds match. Motion 0.1·i and colour 0.01·i give 0.9 and
    // 0.09 at the 0.9 quantile.
    for (int i = 1; i <= 10; ++i)
        population.append(apSample(i, 0.5, std::expm1(double(i)), 0.1 * i, 0.01 * i));
    const SampleScorer s = AutoPlanner::scorer(population);
    EXPECT_NEAR(s.sharpLow, 1, 1e-9);
    EXPECT_NEAR(s.sharpHigh, 9, 1e-9);
    EXPECT_NEAR(s.motionScale, 0.9, 1e-9);
    EXPECT_NEAR(s.colorScale, 0.09, 1e-12);
}

// Groups of samples counted several times (as shots of one item count its samples) give the
// scorer of the list holding every copy, values that are not finite and ties included.
TEST(AutoPlannerScorer, WeightedGroupsMatchTheWholePopulation) {
    // Fixed seed, so every run draws the same 200 rounds.
    std::mt19937 random(19);
    const auto value = [&random](double scale) {
        // About one value in twelve is NaN, one is infinite and one is an exact tie, which
        // exercises quantile's filtering and rank choice.
        switch (random() % 12) {
        case 0:
            return std::nan("");
        case 1:
            return std::numeric_limits<double>::infinity();
        case 2:
            return 0.5 * scale; // a tie
        default:
            return scale * double(random() % 1000) / 1000;
        }
    };
    for (int round = 0; round < 200; ++round) {
        // One to six lists of zero to seven samples each. Each list is repeated one to four times
        // in whole, exactly as its group's times says.
        QList<QList<Sample>> lists(1 + random() % 6);
        QList<AutoPlanner::SampleGroup> groups;
        QList<Sample> whole;
        for (QList<Sample> &list : lists) {
            for (unsigned i = random() % 8; i > 0; --i)
                list.append(apSample(0, 0.5, value(400), value(0.08), value(1)));
            groups.append({&list, qsizetype(1 + random() % 4)});
        }
        for (const AutoPlanner::SampleGroup &g : groups)
            for (qsizetype k = 0; k < g.times; ++k)
                whole.append(*g.samples);
        // The scorers are compared with operator==, so the weighted path must reproduce the whole
        // list's normalisers exactly, not just closely.
        EXPECT_EQ(AutoPlanner::weightedScorer(groups), AutoPlanner::scorer(whole))
            << "round " << round;
    }
}

// All starts use a clip duration of 10. The rows show that a NaN or infinite length becomes 2 s, a
// hugely negative length becomes 0.25 s, and a huge length shrinks to the span. A clip shorter
// than asked gives one window the clip's length, and no samples or a count of zero or less gives
// none.
TEST(AutoPlannerMoments, WindowsCountsAndLengths) {
    const SampleScorer scorer = AutoPlanner::scorer({});
    // Every sample scores exactly 0, so all windows tie exactly.
    const ClipAnalysis flat = apAnalysis(10, 0.5, [](double t) {
        Sample s = apSample(t, 0, 0, 0, 0);
        s.aesthetic = -1;
        return s;
    });
    const ClipAnalysis shortClip = apAnalysis(1.5, 0.5);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char *name;
        ClipAnalysis analysis;
        qint64 count;
        double length;
        QList<double> starts;
        double len;
    } rows[] = {
        {"no samples", ClipAnalysis{10, {}, {}}, 5, 2, {}, 0},
        {"shorter than asked", shortClip, 5, 2, {0}, 1.5},
        {"equal windows go earliest first", flat, 3, 2, {0, 2, 4}, 2},
        {"count 0", flat, 0, 2, {}, 0},
        {"negative count", flat, -4, 2, {}, 0},
        {"NaN length is 2 s", flat, 1, nan, {0}, 2},
        {"endless negative length is a quarter second", flat, 1, -1e300, {0}, 0.25},
        {"infinite length is 2 s", flat, 1, std::numeric_limits<double>::infinity(), {0}, 2},
        {"huge length is the span: one window", flat, 2, 1e300, {0}, 10},
    };
    for (const auto &row : rows) {
        const QList<AutoPlanner::Moment> moments =
            AutoPlanner::bestMoments(row.analysis, row.count, scorer, 10, row.length);
        QList<double> starts;
        for (const auto &m : moments) {
            starts.append(m.start);
            EXPECT_DOUBLE_EQ(m.end - m.start, row.len) << row.name;
        }
        EXPECT_EQ(starts, row.starts) << row.name;
    }
}

// bestMoments must match the brute-force scan exactly, double for double, in start, score and
// faces, for 3 and 20 moments over 60 s clips.
TEST(AutoPlannerMoments, SlidingWindowsMatchThePlainSearch) {
    std::mt19937 random(42);
    std::uniform_real_distribution<double> unit(0, 1);
    for (int round = 0; round < 20; ++round) {
        ClipAnalysis analysis;
        double t = 0;
        while (t < 60) {
            Sample s =
                apSample(t, unit(random), 200 * unit(random), 0.1 * unit(random), unit(random));
            // About one sample in five gets one to three faces, so the maximum taken per window is
            // exercised.
            s.faces = unit(random) < 0.2 ? 1 + int(3 * unit(random)) : 0;
            analysis.samples.append(s);
            // Gaps wider and narrower than the quarter-second step, and some equal windows.
            t += round % 2 ? 0.1 + 1.4 * unit(random) : 0.8;
        }
        analysis.duration = t;
        const SampleScorer scorer = AutoPlanner::scorer(analysis.samples);
        // count 20 asks for more windows than fit without overlap, so both searches run out of
        // candidates.
        for (const qint64 count : {3, 20}) {
            const double length = 0.5 + 3 * unit(random);
            const auto fast = AutoPlanner::bestMoments(analysis, count, scorer, t, length);
            const auto plain = apPlainMoments(analysis, count, scorer, t, length);
            ASSERT_EQ(fast.size(), plain.size()) << "round " << round;
            for (qsizetype i = 0; i < fast.size(); ++i) {
                EXPECT_EQ(fast[i].start, plain[i].start) << "round " << round << " moment " << i;
                EXPECT_EQ(fast[i].score, plain[i].score);
                EXPECT_EQ(fast[i].faces, plain[i].faces);
            }
        }
    }
}

TEST(AutoPlannerWindow, SlidingWindowMatchesThePlainSearchAndMomentsWin) {
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    ClipAnalysis analysis;
    for (double t = 0; t < 40; t += 0.1 + unit(random))
        analysis.samples.append(
            apSample(t, unit(random), 100 * unit(random), 0.05 * unit(random), unit(random)));
    analysis.duration = 40;
    const SampleScorer scorer = AutoPlanner::scorer(analysis.samples);
    // makeSource scores each sample with scorer; the plain loop below reads those stored scores by
    // sample index.
    AutoPlanner::Source source =
        AutoPlanner::makeSource(apAsset(u"a.mov"_s, MediaKind::video, 40), analysis, scorer);
    // Ranges already used from this clip, in seconds. A new window must keep gap seconds clear of
    // each.
    source.picked = {{10, 12}, {30, 31}};
    const double length = 2.08, gap = 0.3;

    std::optional<AutoPlanner::Window> plain;
    // Starts run 0.05 + 0.25·k while the window ends by 39.95, keeping 0.05 s clear of both clip
    // ends. Scores use the same 0.25·low + 0.75·mean form.
    for (int k = 0; 0.05 + k * 0.25 + length <= 40 - 0.05; ++k) {
        const double h = 0.05 + k * 0.25;
        bool allowed = true;
        for (const auto &[s, e] : source.picked)
            allowed = allowed && (h + length + gap <= s || e + gap <= h);
        QList<double> scores;
        for (qsizetype i = 0; i < analysis.samples.size(); ++i)
            if (h <= analysis.samples[i].time && analysis.samples[i].time <= h + length)
                scores.append(source.scores[i]);
        if (!allowed || scores.isEmpty())
            continue;
        double sum = 0, low = scores.first();
        for (const double v : scores)
            sum += v, low = std::min(low, v);
        const double score = 0.25 * low + 0.75 * (sum / double(scores.size()));
        // A strictly greater score is needed to replace the best, so the earliest start wins a
        // tie.
        if (!plain || score > plain->score)
            plain = AutoPlanner::Window{h, score};
    }
    const auto fast = AutoPlanner::bestWindow(source, LocalRecipe(), length, gap);
    ASSERT_TRUE(fast && plain);
    EXPECT_EQ(fast->start, plain->start);
    EXPECT_EQ(fast->score, plain->score);

    // A moment time in the middle of the clip wins over a better window elsewhere.
    LocalRecipe recipe;
    // A moment listed at 20 s for this asset makes the chosen window contain 20 s at least mu
    // inside either edge, even if a better-scoring window lies elsewhere. Here mu = min(0.3, 2.08
    // / 4) = 0.3.
    recipe.moments.insert(source.asset.id, {20.0});
    const auto atMoment = AutoPlanner::bestWindow(source, recipe, length, gap);
    ASSERT_TRUE(atMoment);
    const double mu = std::min(0.3, length / 4);
    EXPECT_LE(atMoment->start + mu, 20.0);
    EXPECT_GE(atMoment->start + length - mu, 20.0);

    // A still serves once; a clip too short for the window not at all.
    AutoPlanner::Source still = AutoPlanner::makeSource(apAsset(u"s.png"_s, MediaKind::image, 5),
                                                        apAnalysis(5, 10), scorer);
    // The still's analysis is one sample at 0. It serves once, and once 0–3 is picked it serves no
    // more.
    EXPECT_TRUE(AutoPlanner::bestWindow(still, recipe, 3, 0.3));
    still.picked.append({0, 3});
    EXPECT_FALSE(AutoPlanner::bestWindow(still, recipe, 3, 0.3));
    // 39.95 s is longer than the 39.9 s left after the 0.05 s margins at each end.
    EXPECT_FALSE(AutoPlanner::bestWindow(source, recipe, 39.95, 0.3));
}

// No plan comes from no footage, from footage without samples, or from a song of three half-second
// beats (1.5 s). A clip alone plans without music.
TEST(AutoPlannerPlan, NothingToPlan) {
    const AutoPlanner::Footage clip{apAsset(u"a.mov"_s, MediaKind::video, 20), apAnalysis(20, 0.5)};
    const AutoPlanner::Footage bare{apAsset(u"b.mov"_s, MediaKind::video, 20),
                                    ClipAnalysis{20, {}, {}}};
    const AutoPlanner::Song tiny{apAsset(u"s.wav"_s, MediaKind::audio, 1.5), apSong(3, 0.5, 0)};
    EXPECT_FALSE(AutoPlanner::plan({}, {}, LocalRecipe()));
    EXPECT_FALSE(AutoPlanner::plan({bare}, {}, LocalRecipe()));
    EXPECT_FALSE(AutoPlanner::plan({clip}, tiny, LocalRecipe()));
    EXPECT_TRUE(AutoPlanner::plan({clip}, {}, LocalRecipe()));
}

// every asks for each clip once even though shots is 3, so five shots come back.
TEST(AutoPlannerPlan, EveryClipOncePerSourceInDateOrder) {
    QList<AutoPlanner::Footage> clips;
    // Clip i is dated (5 − i) hours after 09:00 UTC, so clip4 is earliest and clip0 latest.
    // Undated clip2 follows them all.
    const QDateTime day(QDate(2024, 5, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < 5; ++i) {
        AutoPlanner::Footage f{apAsset(u"clip%1.mov"_s.arg(i), MediaKind::video, 6),
                               apAnalysis(6, 0.25, [i](double t) {
                                   return apSample(t, 0.1 + 0.15 * i, 10.0 * (5 - i));
                               })};
        if (i != 2) // an undated clip goes after the dated ones
            f.analysis.created = day.addSecs(3600 * (5 - i));
        clips.append(f);
    }
    LocalRecipe recipe;
    recipe.every = true;
    recipe.shots = 3;
    const auto decision = AutoPlanner::plan(clips, {}, recipe);
    ASSERT_TRUE(decision);
    QStringList order;
    for (const auto &shot : decision->shots)
        order.append(shot.asset.name);
    EXPECT_EQ(order, (QStringList{u"clip4.mov"_s, u"clip3.mov"_s, u"clip1.mov"_s, u"clip0.mov"_s,
                                  u"clip2.mov"_s}));
}

// Mean luma 0.45 maps to no exposure change. Darker shots get positive exposure and brighter shots
// negative: 0.1 → 0.5, 0.3 → 0.3, 0.6 → −0.2, 0.9 → −0.5.
TEST(AutoPlannerPlan, ExposureFromTheShotsMeanLuma) {
    const struct {
        double luma;
        double exposure;
    } rows[] = {{0.1, 0.5}, {0.45, 0}, {0.6, -0.2}, {0.9, -0.5}, {0.3, 0.3}};
    for (const auto &row : rows) {
        const AutoPlanner::Footage clip{
            apAsset(u"a.mov"_s, MediaKind::video, 4),
            apAnalysis(4, 0.25, [&](double t) { return apSample(t, row.luma, 10 + 10 * t); })};
        LocalRecipe recipe;
        recipe.seconds = 2;
        const auto decision = AutoPlanner::plan({clip}, {}, recipe);
        ASSERT_TRUE(decision) << row.luma;
        EXPECT_DOUBLE_EQ(decision->shots.first().exposure, row.exposure) << "luma " << row.luma;
    }
}

// The only clip is 2 s long, and the plan still yields one shot of exactly the asked 1.6 s.
TEST(AutoPlannerPlan, ShortFirstClipTakesTheFallbackLength) {
    const AutoPlanner::Footage clip{apAsset(u"a.mov"_s, MediaKind::video, 2), apAnalysis(2, 0.25)};
    LocalRecipe recipe;
    recipe.seconds = 1.6;
    const auto decision = AutoPlanner::plan({clip}, {}, recipe);
    ASSERT_TRUE(decision);
    ASSERT_EQ(decision->shots.size(), 1);
    EXPECT_DOUBLE_EQ(decision->shots.first().duration, 1.6);
}

// An empty title becomes "Title", and a missing one stays empty. Lower-case "none" clears the
// look, while "None" is kept as given. With no song, ten clips dissolve into shots 4 and 8 only,
// and every gain is 0 dB.
TEST(AutoPlannerPlan, TitleLookAndDissolvesWithoutMusic) {
    QList<AutoPlanner::Footage> clips;
    for (int i = 0; i < 10; ++i)
        clips.append({apAsset(u"c%1.mov"_s.arg(i), MediaKind::video, 8), apAnalysis(8, 0.5)});
    const struct {
        std::optional<QString> title;
        std::optional<QString> look;
        QString expectedTitle;
        QString expectedLook;
    } rows[] = {
        {std::nullopt, std::nullopt, u""_s, u""_s},
        {u""_s, u"none"_s, u"Title"_s, u""_s},
        {u"Summer"_s, u"None"_s, u"Summer"_s, u"None"_s},
        {std::nullopt, u"Warm film"_s, u""_s, u"Warm film"_s},
    };
    for (const auto &row : rows) {
        LocalRecipe recipe;
        recipe.every = true;
        recipe.title = row.title;
        recipe.look = row.look;
        recipe.titleAtEnd = true;
        const auto decision = AutoPlanner::plan(clips, {}, recipe);
        ASSERT_TRUE(decision);
        EXPECT_EQ(decision->title, row.expectedTitle);
        EXPECT_EQ(decision->look, row.expectedLook);
        EXPECT_TRUE(decision->titleAtEnd);
        EXPECT_FALSE(decision->music);
        EXPECT_FALSE(decision->bpm);
        ASSERT_EQ(decision->shots.size(), 10);
        for (qsizetype i = 0; i < decision->shots.size(); ++i) {
            EXPECT_EQ(decision->shots[i].dissolve, i == 4 || i == 8) << "shot " << i;
            EXPECT_EQ(decision->shots[i].gainDB, 0);
        }
    }
}

// Every clip's samples are drawn once, when the footage is built, so both plan calls read
// identical input and must produce identical shots and music start.
TEST(AutoPlannerPlan, SameInputsGiveTheSameDecision) {
    std::mt19937 random(3);
    std::uniform_real_distribution<double> unit(0, 1);
    QList<AutoPlanner::Footage> clips;
    for (int i = 0; i < 12; ++i)
        clips.append({apAsset(u"c%1.mov"_s.arg(i), MediaKind::video, 5 + 20 * unit(random), i % 2),
                      apAnalysis(25, 0.5, [&](double t) {
                          return apSample(t, unit(random), 100 * unit(random), 0.05 * unit(random),
                                          unit(random));
                      })});
    const AutoPlanner::Song song{apAsset(u"song.wav"_s, MediaKind::audio, 60),
                                 apSong(120, 0.5, 1, [](int i) { return float(i % 7) / 7; })};
    for (const bool withMusic : {false, true}) {
        const auto music = withMusic ? std::optional(song) : std::nullopt;
        const auto a = AutoPlanner::plan(clips, music, LocalRecipe());
        const auto b = AutoPlanner::plan(clips, music, LocalRecipe());
        ASSERT_TRUE(a && b);
        ASSERT_EQ(a->shots.size(), b->shots.size());
        for (qsizetype i = 0; i < a->shots.size(); ++i) {
            EXPECT_EQ(a->shots[i].asset.id, b->shots[i].asset.id);
            EXPECT_EQ(a->shots[i].source, b->shots[i].source);
            EXPECT_EQ(a->shots[i].duration, b->shots[i].duration);
        }
        EXPECT_EQ(a->music.has_value(), withMusic);
        if (withMusic) {
            EXPECT_EQ(a->music->source, b->music->source);
            // The song's beat is 0.5 s, so its tempo is 120.
            EXPECT_EQ(*a->bpm, 120);
            // Every cut lies on the song's beat grid.
            double t = a->music->source;
            for (const auto &shot : a->shots) {
                t += shot.duration;
                // Each cut time, counted from the music's source offset, must be a multiple of 0.5
                // s, the beat length; remainder measures the distance to the nearest multiple.
                EXPECT_NEAR(std::remainder(t, 0.5), 0, 1e-9);
                // Only clips with their own sound are lowered to −16 dB under the music.
                EXPECT_EQ(shot.gainDB, shot.asset.hasAudio ? -16 : 0);
            }
        }
    }
}

TEST(AutoPlannerMusic, BedStartsWhereTheSongLifts) {
    const AutoPlanner::Song song{apAsset(u"song.wav"_s, MediaKind::audio, 32),
                                 apSong(64, 0.5, 0, [](int i) { return i < 32 ? 0.2f : 0.8f; })};
    const MediaAsset still = apAsset(u"s.png"_s, MediaKind::image, 5);
    AutoPlanner::BeatCut cut;
    // Each shot is 4 s, matching its 8 beats of 0.5 s.
    cut.shots = {{still, 0, 4, 0, 0, false, 1}, {still, 0, 4, 0, 0, false, 1}};
    cut.beats = {8, 8};
    EditDecision decision;
    ASSERT_TRUE(AutoPlanner::fitToMusic(decision, cut, song, false, false));
    ASSERT_TRUE(decision.music);
    EXPECT_DOUBLE_EQ(decision.music->source, 16); // beat 32
    // The second shot starts 8 beats in, two bars rather than four, so it does not dissolve.
    EXPECT_EQ(decision.shots[1].dissolve, false); // 8 beats in, not a four-bar line
    EXPECT_EQ(*decision.bpm, 120);
}

// The last shot's beats are adjusted to finish a four-beat bar. The two shots {8, 6} need 2 more
// beats. The room clip has space and grows to 8. The tight clip would need 0.5 + 4 s, which is
// more than its 4.2 s, so it loses two beats. The tighter clip at 2 beats would drop to 0 and is
// removed, unless every keeps it. every with seconds leaves the cut untouched.
TEST(AutoPlannerMusic, BarCompletionRingOutAndGains) {
    const MediaAsset room = apAsset(u"room.mov"_s, MediaKind::video, 60, true);
    const MediaAsset tight = apAsset(u"tight.mov"_s, MediaKind::video, 4.2);
    const MediaAsset tighter = apAsset(u"tighter.mov"_s, MediaKind::video, 2.2);
    const MediaAsset mute = apAsset(u"mute.mov"_s, MediaKind::video, 60);
    const struct {
        const char *name;
        MediaAsset last;
        QList<int> beats;
        bool every;
        bool seconds;
        QList<int> expectedBeats;
    } rows[] = {
        {"grows in its file", room, {8, 6}, false, false, {8, 8}},
        {"no room: loses two beats", tight, {8, 6}, false, false, {8, 4}},
        {"no room, exactly two beats: removed", tighter, {8, 4, 2}, false, false, {8, 4}},
        {"no room, two beats with every: kept", tighter, {8, 4, 2}, true, false, {8, 4, 2}},
        {"every with seconds: left as it is", tight, {8, 6}, true, true, {8, 6}},
    };
    const AutoPlanner::Song song{apAsset(u"song.wav"_s, MediaKind::audio, 40), apSong(80, 0.5, 0)};
    for (const auto &row : rows) {
        AutoPlanner::BeatCut cut;
        for (qsizetype i = 0; i < row.beats.size(); ++i) {
            const bool last = i + 1 == row.beats.size();
            // Earlier shots use the silent clip at 0, 20 and 40 s. The last shot starts 0.5 s into
            // the row's clip, and durations equal 0.5 s per beat.
            cut.shots.append({last ? row.last : mute, last ? 0.5 : 20.0 * double(i),
                              0.5 * row.beats[i], 0, 0, false, 1});
        }
        cut.beats = row.beats;
        EditDecision decision;
        ASSERT_TRUE(AutoPlanner::fitToMusic(decision, cut, song, row.every, row.seconds))
            << row.name;
        EXPECT_EQ(cut.beats, row.expectedBeats) << row.name;
        ASSERT_EQ(decision.shots.size(), row.expectedBeats.size()) << row.name;
        for (qsizetype i = 0; i < decision.shots.size(); ++i) {
            EXPECT_DOUBLE_EQ(decision.shots[i].duration, 0.5 * row.expectedBeats[i]) << row.name;
            EXPECT_EQ(decision.shots[i].gainDB, decision.shots[i].asset.hasAudio ? -16 : 0);
        }
    }

    // Ring-out: what is left of the song after the cut, up to 1.2 s; fade = ring-out + 0.6.
    const MediaAsset still = apAsset(u"s.png"_s, MediaKind::image, 5);
    const struct {
        double songDuration;
        double ring;
        double fade;
    } rings[] = {{14.8, 0.8, 1.4}, {17, 1.2, 1.8}, {13.5, 0, 0.6}};
    // The music starts at 2 s (beat 4), and 24 beats of cut use it until 14 s. Ring-out is the
    // song time left, capped at 1.2: 14.8 gives 0.8, 17 gives 1.2, and 13.5 gives 0. The fade is
    // ring-out + 0.6.
    for (const auto &row : rings) {
        MusicAnalysis music = apSong(40, 0.5, 0);
        music.duration = row.songDuration;
        AutoPlanner::BeatCut cut;
        cut.shots = {{still, 0, 4, 0, 0, false, 1},
                     {still, 0, 4, 0, 0, false, 1},
                     {still, 0, 4, 0, 0, false, 1}};
        cut.beats = {8, 8, 8}; // from beat 4, the first bar line after the penalised opening
        EditDecision decision;
        ASSERT_TRUE(AutoPlanner::fitToMusic(
            decision, cut, {apAsset(u"song.wav"_s, MediaKind::audio, 20), music}, false, false));
        EXPECT_DOUBLE_EQ(decision.music->source, 2);
        EXPECT_NEAR(decision.music->duration, 12 + row.ring, 1e-9) << row.songDuration;
        EXPECT_NEAR(decision.music->fadeOut, row.fade, 1e-9) << row.songDuration;
    }
}

TEST(AutoPlannerMusic, HalfBeatsNeverDissolveAndAnOverrunIsLeftUnfitted) {
    const MediaAsset still = apAsset(u"s.png"_s, MediaKind::image, 5);
    const AutoPlanner::Song song{apAsset(u"song.wav"_s, MediaKind::audio, 40), apSong(80, 0.5, 0)};
    AutoPlanner::BeatCut halves;
    for (int i = 0; i < 12; ++i) {
        halves.shots.append({still, 0, 0.25, 0, 0, false, 1});
        halves.beats.append(4); // 16 grid units apart every four shots
    }
    // Subdivision 2 makes each grid unit half a beat, so 4 units is 2 beats, or 1.0 s. Cuts off
    // whole bar lines never dissolve.
    halves.subdivision = 2;
    EditDecision decision;
    ASSERT_TRUE(AutoPlanner::fitToMusic(decision, halves, song, false, false));
    for (const auto &shot : decision.shots) {
        EXPECT_FALSE(shot.dissolve);
        EXPECT_DOUBLE_EQ(shot.duration, 1.0);
    }

    AutoPlanner::BeatCut whole = halves;
    // At subdivision 1 the same 4 units are whole beats. Every fourth shot after the first lands
    // 16 beats on and dissolves.
    whole.subdivision = 1;
    EditDecision withDissolves;
    ASSERT_TRUE(AutoPlanner::fitToMusic(withDissolves, whole, song, false, false));
    for (qsizetype i = 0; i < withDissolves.shots.size(); ++i)
        EXPECT_EQ(withDissolves.shots[i].dissolve, i > 0 && i % 4 == 0) << i;

    // 100 beats is 50 s against a 40 s song. The fit fails, leaving the decision without music and
    // the beat list unchanged.
    AutoPlanner::BeatCut overrun;
    overrun.shots = {{still, 0, 50, 0, 0, false, 1}};
    overrun.beats = {100};
    EditDecision untouched;
    EXPECT_FALSE(AutoPlanner::fitToMusic(untouched, overrun, song, false, false));
    EXPECT_FALSE(untouched.music);
    EXPECT_EQ(overrun.beats, QList<int>{100});

    // Through the planner the overrun keeps the cut and dissolves as without music.
    const AutoPlanner::Footage clip{apAsset(u"a.mov"_s, MediaKind::video, 30), apAnalysis(30, 0.5)};
    // Three beats but a 30 s duration. The planner still returns a cut, with no music and no
    // tempo.
    MusicAnalysis sparse = apSong(3, 0.5, 0);
    sparse.duration = 30;
    const auto planned = AutoPlanner::plan({clip}, AutoPlanner::Song{song.asset, sparse}, {});
    ASSERT_TRUE(planned);
    EXPECT_FALSE(planned->music);
    EXPECT_FALSE(planned->bpm);
}

TEST(AutoPlannerMusic, ATempoThatIsNoNumberCountsAsEightTenthsOfASecond) {
    const AutoPlanner::Footage clip{apAsset(u"a.mov"_s, MediaKind::video, 30), apAnalysis(30, 0.5)};
    // Zero, negative, NaN and infinite tempos all fall back to 0.8 s. The beats here are also
    // spaced 0.8 s, so the planned durations stay positive and finite.
    for (const double bpm : {0.0, -90.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
        MusicAnalysis music = apSong(40, 0.8, 0);
        music.bpm = bpm;
        EXPECT_EQ(AutoPlanner::beatLength(music), 0.8);
        const auto decision = AutoPlanner::plan(
            {clip}, AutoPlanner::Song{apAsset(u"s.wav"_s, MediaKind::audio, 32), music}, {});
        ASSERT_TRUE(decision) << bpm;
        for (const auto &shot : decision->shots)
            EXPECT_TRUE(std::isfinite(shot.duration) && shot.duration > 0) << bpm;
    }
}
