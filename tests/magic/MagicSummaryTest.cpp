// The texts a local Magic run reports itself with, byte for byte.
#include "magic/MagicSummary.h"
#include "editor/MagicState.h"
#include "magic/LocalRecipe.h"
#include "magic/MagicShow.h"
#include "media/AnalysisRecords.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Shots cycle through the names, one second each. Only the first shot takes oddKind, so a single
// image is enough to change the wording from videos to files.
EditDecision summaryDecision(const QStringList &names, int shots,
                             MediaKind oddKind = MediaKind::video) {
    EditDecision d;
    for (int i = 0; i < shots; ++i) {
        EditDecision::Shot shot;
        shot.asset.name = names[i % names.size()];
        shot.asset.kind = i == 0 ? oddKind : MediaKind::video;
        shot.duration = 1;
        d.shots.append(shot);
    }
    return d;
}

} // namespace

TEST(MagicSummary, CutSentences) {
    const QStringList four{u"a.mov"_s, u"b.mov"_s, u"c.mov"_s, u"d.mov"_s};
    QStringList nine;
    for (int i = 0; i < 9; ++i)
        nine.append(u"v%1.mov"_s.arg(i));
    LocalRecipe beach;
    beach.asked = u"the beach"_s;
    LocalRecipe plain;
    LocalRecipe capital;
    capital.asked = u"The Beach"_s;
    LocalRecipe kept;
    kept.keepOnly.insert(QUuid::createUuid());
    EditDecision withMusic = summaryDecision({u"beach.mov"_s, u"dog.mov"_s}, 12);
    withMusic.music = EditDecision::Music{};

    // The asked text follows "of the" exactly as typed, hence "the The Beach", and 29.6 s reads as
    // 30 seconds. With a plain recipe two or three distinct names are listed and four or more are
    // counted, while a keepOnly recipe lists all four names. One shot reads as 1 clip, and music
    // in the decision adds "cut to the beat".
    const struct {
        EditDecision decision;
        const LocalRecipe *recipe;
        double seconds;
        QString expected;
    } rows[] = {
        {withMusic, &beach, 29.6,
         u"Made a 30-second cut of the beach: 12 clips from beach.mov and dog.mov, cut to the beat."_s},
        {summaryDecision(nine, 40), &plain, 61,
         u"Made a 61-second cut: 40 clips from 9 videos in your Media."_s},
        {summaryDecision({u"one.mov"_s}, 1), &plain, 3,
         u"Made a 3-second cut: 1 clip from one.mov."_s},
        {summaryDecision({u"one.mov"_s}, 2), &plain, 4,
         u"Made a 4-second cut: 2 clips from one.mov."_s},
        {summaryDecision(four, 4), &plain, 8,
         u"Made a 8-second cut: 4 clips from 4 videos in your Media."_s},
        {summaryDecision(four, 4, MediaKind::image), &plain, 8,
         u"Made a 8-second cut: 4 clips from 4 files in your Media."_s},
        {summaryDecision(four, 4), &kept, 8,
         u"Made a 8-second cut: 4 clips from a.mov, b.mov, c.mov and d.mov."_s},
        {summaryDecision(four.mid(0, 3), 3), &capital, 8,
         u"Made a 8-second cut of the The Beach: 3 clips from a.mov, b.mov and c.mov."_s},
        {summaryDecision(nine.mid(0, 6), 6), &beach, 6,
         u"Made a 6-second cut of the beach: 6 clips from 6 videos in your Media."_s},
    };
    for (const auto &r : rows)
        EXPECT_EQ(MagicSummary::cutSummary(r.decision, *r.recipe, r.seconds), r.expected);
}

TEST(MagicSummary, StepWordsAndDiagnosticLines) {
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    const QUuid track = QUuid::createUuid();
    // Counted edits read as a name and a count, with ripple appended for a ripple removal. Fades
    // and gains use their titles, and a type step shows its text with carriage return and line
    // feed escaped.
    const struct {
        MagicTask task;
        QString word;
    } rows[] = {
        {MagicTask(MagicEdit::place({Clip(track, ClipKind::solid, 0, 1),
                                     Clip(track, ClipKind::solid, 1, 1),
                                     Clip(track, ClipKind::solid, 2, 1)})),
         u"place\u00D73"_s},
        {MagicTask(MagicEdit::remove({a, b}, true)), u"remove\u00D72 ripple"_s},
        {MagicTask(MagicEdit::trimTail({a}, 1, 2)), u"trimTail\u00D71"_s},
        {MagicTask(MagicEdit::fadeIn(a, 1)), u"Fade in"_s},
        {MagicTask(MagicEdit::gain(a, 0, -6)), u"\u22126 dB"_s},
        {MagicTask(MagicEdit::type(a, u"Two\r\nlines"_s)), u"Two\\r\\nlines"_s},
    };
    for (const auto &r : rows)
        EXPECT_EQ(MagicSummary::stepWord(r.task), r.word);

    EditDecision untitled;
    EditDecision::Shot shot;
    shot.asset.name = u"bad\nname.mov"_s;
    shot.source = 1.5;
    shot.duration = 2;
    shot.score = 0.25;
    shot.exposure = 0.5;
    shot.dissolve = true;
    untitled.shots = {shot};
    MusicAnalysis music;
    music.bpm = 120;
    // planLines prints seconds to two decimals and escapes a newline in an asset name. Without
    // music in the decision, no MAGIC MUSIC line appears, even though an analysis at 120 bpm is
    // passed.
    EXPECT_EQ(MagicSummary::planLines(untitled, music, 1.234),
              u"MAGIC PLAN 1.23s analysis, 1 shots, 2.00s long, title \"\"\n"
              "MAGIC SHOT bad\\nname.mov 1.50+2.00 score 0.25 exp +0.5 dissolve\n"_s)
        << "no music line without the decision's music";
    EditDecision titled = untitled;
    titled.title = u"End"_s;
    titled.titleAtEnd = true;
    titled.music = EditDecision::Music{};
    titled.music->source = 3;
    // With a title at the end and decision music, the plan line gains "at the end", and a music
    // line gives the analysis tempo to one decimal and the music's source start.
    EXPECT_TRUE(MagicSummary::planLines(titled, music, 0)
                    .startsWith(u"MAGIC PLAN 0.00s analysis, 1 shots, 2.00s long, title \"End\" "
                                "at the end\nMAGIC MUSIC 120.0 bpm, 0 beats, bar phase 0, starts "
                                "3.00s\n"_s));
}

TEST(MagicSummary, AnalysisProgressReportsOnlyForTheCurrentRun) {
    // A local MagicState is used here. Reaching 12 of 12 clears the status; after stopAll the
    // run's generation is stale, so the report for 5 is ignored and the status stays at 4 of 12.
    MagicState state;
    const quint64 run = MagicShow::generation();
    MagicSummary::analysisProgress(3, 12, run, state);
    EXPECT_EQ(state.status(), u"Analyzing 3 of 12"_s);
    MagicSummary::analysisProgress(12, 12, run, state);
    EXPECT_EQ(state.status(), std::nullopt);
    MagicSummary::analysisProgress(4, 12, run, state);
    MagicShow::stopAll();
    MagicSummary::analysisProgress(5, 12, run, state);
    EXPECT_EQ(state.status(), u"Analyzing 4 of 12"_s) << "a stopped run no longer reports";
}
