/*
 * Tests the planner self-checks: request helpers on a three-clip timeline, the local planner probe
 * and the order of its lines, the content-word filter, the sound-effect placement rule, the beat,
 * bar and clash measures of an automatic cut, a written beat track that AutoPlanner then cuts to,
 * and how the speech-language setting is resolved and restored. Most tests are tables of rows, and
 * some plant one fault per row to show the check fails. The speech tests point UserDefaults at a
 * file in a temporary folder and set it back to an empty path at the end.
 */
#include "SelfTestFixtures.h"

#include "diagnostics/selftest/AutoPlanCheck.h"
#include "diagnostics/selftest/FixtureTimeline.h"
#include "diagnostics/selftest/LocalPlannersCheck.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "diagnostics/selftest/ProbePlanner.h"
#include "diagnostics/selftest/SelfTestRun.h"
#include "diagnostics/selftest/SpeechLanguageCheck.h"
#include "magic/AutoPlanner.h"
#include "media/MediaAnalyzer.h"
#include "platform/UserDefaults.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

EditDecision::Shot plannerShot(const MediaAsset &asset, double source, double duration) {
    EditDecision::Shot shot;
    shot.asset = asset;
    shot.source = source;
    shot.duration = duration;
    return shot;
}

// Three clips on V1 (X, Y, X), 0–3, 3–6, 6–9.
struct PlannerThreeClips {
    Project project;
    MediaAsset x = SelfTest::movieAsset(u"X"_s);
    MediaAsset y = SelfTest::movieAsset(u"Y"_s);
    QList<QUuid> ids;
    // Clips start at 0, 3 and 6 s, each 3 s long; ids keeps their order, so ids[1] is the Y clip.
    PlannerThreeClips() {
        project.assets = {x, y};
        const QList<QUuid> assets = {x.id, y.id, x.id};
        for (int i = 0; i < 3; ++i) {
            Clip clip(project.videoTracks[0].id, ClipKind::video, 3.0 * i, 3);
            clip.assetID = assets[i];
            ids.append(clip.id);
            project.clips.append(clip);
        }
    }
};

} // namespace

// A declined zoom changes nothing; removing the middle of three clips leaves the order of the
// other two, and two clips of one asset give its id twice.
TEST(PlannerRequestHelpers, PlayPlansAtTheirEnd) {
    const PlannerThreeClips f;
    const MagicPointers nowhere{20.0, {}, std::nullopt};
    // With no clip ids pointed at, the zoom request is declined and the project comes back equal.
    EXPECT_EQ(SelfTest::applyZoomRequest(u"zoom in 1.5x"_s, nowhere, f.project), f.project);

    const MagicPointers middle{0.0, {f.ids[1]}, std::nullopt};
    // Removing the pointed-at Y clip leaves X then X, so X's id appears twice.
    EXPECT_EQ(SelfTest::assetOrder(u"@selected is no good"_s, middle, f.project,
                                   f.project.videoTracks[0].id),
              (QList<QUuid>{f.x.id, f.x.id}));
    const std::optional<Project> played =
        SelfTest::applyPointedRequest(u"@selected is no good"_s, LocalRecipe(), middle, f.project);
    ASSERT_TRUE(played);
    EXPECT_FALSE(played->clip(f.ids[1]));
    // A request without "@selected" gives no project and an empty order.
    EXPECT_FALSE(
        SelfTest::applyPointedRequest(u"make it shorter"_s, LocalRecipe(), middle, f.project));
    EXPECT_TRUE(
        SelfTest::assetOrder(u"make it shorter"_s, middle, f.project, f.project.videoTracks[0].id)
            .isEmpty());
}

// The local planners pass every probe, and the lines come in their fixed order.
TEST(PlannerLocalCheck, PassesOnThePlanners) {
    const SelfTest::LocalPlannerReport report = SelfTest::probeLocalPlanners();
    ASSERT_EQ(report.lines.size(), 4);
    EXPECT_TRUE(report.lines[0].startsWith(u"SHOWING OK [\"dog\"] girl=[\"dog\"]"_s))
        << report.lines[0].toStdString();
    EXPECT_TRUE(report.lines[1].startsWith(u"MOMENTS OK plain="_s))
        << report.lines[1].toStdString();
    EXPECT_TRUE(report.lines[2].startsWith(u"MENTIONS OK every=true (20 clips, "_s))
        << report.lines[2].toStdString();
    EXPECT_TRUE(report.lines[3].startsWith(u"LOCAL IMPROVE OK "_s))
        << report.lines[3].toStdString();
    EXPECT_TRUE(report.passed);

    bool ok = true;
    selftestfixtures::CaughtLines caught;
    // CaughtLines collects what checkLocalPlanners prints while it is alive, and that must be the
    // same four lines as the report.
    SelfTest::checkLocalPlanners(ok);
    EXPECT_EQ(caught.lines(), report.lines);
    EXPECT_TRUE(ok);
}

TEST(PlannerLocalCheck, ContentWordsDropShortAndStopWords) {
    // "show", "the", "at" and "go" are dropped and "it's" is kept, in the original order.
    EXPECT_EQ(SelfTest::contentWords(
                  {u"show"_s, u"the"_s, u"girl"_s, u"at"_s, u"it's"_s, u"eating"_s, u"go"_s}),
              (QStringList{u"girl"_s, u"it's"_s, u"eating"_s}));
    EXPECT_TRUE(SelfTest::contentWords({}).isEmpty());
}

// One effect per cut, each over its cut, alone on one track; a planted extra, missing or
// crowded effect fails.
TEST(PlannerLocalCheck, SoundEffectRule) {
    Project p;
    const QUuid v1 = p.videoTracks[0].id, a1 = p.audioTracks[0].id, a2 = p.audioTracks[1].id;
    const QUuid whoosh = QUuid::createUuid(), other = QUuid::createUuid();
    QList<Clip> main;
    // The three main clips span 0–2, 2–4 and 4–6 s, so the cuts are at 2 and 4.
    for (int i = 0; i < 3; ++i)
        main.append(Clip(v1, ClipKind::video, 2.0 * i, 2));
    // Each effect lasts 1 s: one at 1.5 covers the cut at 2, while one at 2.5 begins after it.
    const auto effect = [&](double start, const QUuid &track) {
        Clip c(track, ClipKind::audio, start, 1);
        c.assetID = whoosh;
        return c;
    };
    struct Row {
        const char *name;
        QList<Clip> extra;
        bool expected;
    };
    Clip music(a1, ClipKind::audio, 5, 1);
    music.assetID = other;
    const QList<Row> rows = {
        {"one per cut", {effect(1.5, a1), effect(3.5, a1)}, true},
        {"one too many", {effect(1.5, a1), effect(3.5, a1), effect(4.9, a1)}, false},
        {"one too few", {effect(1.5, a1)}, false},
        {"effect after its cut", {effect(2.5, a1), effect(3.5, a1)}, false},
        {"two tracks", {effect(1.5, a1), effect(3.5, a2)}, false},
        {"track shared", {effect(1.5, a1), effect(3.5, a1), music}, false},
        {"none", {}, false},
    };
    for (const Row &row : rows) {
        // Each row starts from a fresh copy of p, so the extra clips of one row never reach the
        // next.
        Project played = p;
        for (const Clip &c : main)
            played.clips.append(c);
        for (const Clip &c : row.extra)
            played.clips.append(c);
        EXPECT_EQ(SelfTest::soundEffectsPlaced(played, main, whoosh), row.expected) << row.name;
    }
}

TEST(PlannerAutoPlan, MeasuresOfTheCut) {
    QList<double> grid;
    for (int i = 0; i < 40; ++i)
        grid.append(i * SelfTest::beat128);
    EXPECT_TRUE(SelfTest::beatsSteady(grid));
    EXPECT_TRUE(SelfTest::beatsSteady({}));
    QList<double> late = grid;
    // A single gap 45 ms off breaks steadiness.
    late[5] += 0.045; // an uneven gap
    EXPECT_FALSE(SelfTest::beatsSteady(late));
    // Shifting every beat by 50 ms keeps the gaps even but still fails, so the beats must also lie
    // on the 128 bpm grid.
    QList<double> shifted;
    for (double b : grid)
        shifted.append(b + 0.05); // even gaps, off the 128 bpm grid
    EXPECT_FALSE(SelfTest::beatsSteady(shifted));

    const MediaAsset clip = SelfTest::movieAsset(u"C"_s);
    const double bar = 4 * SelfTest::beat128;
    struct CutRow {
        double offset;
        bool expected;
    };
    // The first cut lands `offset` past a bar: 1.5 ms is accepted and 2.5 ms is not.
    for (const CutRow &row : {CutRow{0.0015, true}, CutRow{0.0025, false}}) {
        const QList<EditDecision::Shot> shots = {plannerShot(clip, 0, bar + row.offset),
                                                 plannerShot(clip, 3, bar - row.offset)};
        EXPECT_EQ(SelfTest::cutsOnBeat(grid, 0, shots), row.expected) << row.offset;
    }

    MusicAnalysis music;
    music.bpm = 128;
    music.beats = grid;
    music.barPhase = 0;
    const QList<EditDecision::Shot> twoBars = {plannerShot(clip, 0, bar),
                                               plannerShot(clip, 4, bar)};
    // Two one-bar shots from 0 end on bar lines; starting one beat later, or a single shot of a
    // bar plus a beat, does not.
    EXPECT_TRUE(SelfTest::editOnBars(music, 0, twoBars));
    EXPECT_FALSE(SelfTest::editOnBars(music, SelfTest::beat128, twoBars)); // not a bar start
    EXPECT_FALSE(SelfTest::editOnBars(music, 0, {plannerShot(clip, 0, bar + SelfTest::beat128)}));
    music.barPhase = 2; // the downbeat it names is off the bar lines of the track
    EXPECT_FALSE(SelfTest::editOnBars(music, 2 * SelfTest::beat128, twoBars));
    music.beats.clear();
    // With no beats there is nothing to check against, so the check fails.
    EXPECT_FALSE(SelfTest::editOnBars(music, 0, twoBars));

    // Same asset: source 10–14 overlaps 13–15 and clashes, 10–13 only touches 13; a different
    // asset never clashes.
    EXPECT_TRUE(SelfTest::shotsClash({plannerShot(clip, 10, 4), plannerShot(clip, 13, 2)}));
    EXPECT_FALSE(SelfTest::shotsClash({plannerShot(clip, 10, 3), plannerShot(clip, 13, 2)}));
    EXPECT_FALSE(SelfTest::shotsClash(
        {plannerShot(clip, 10, 4), plannerShot(SelfTest::movieAsset(u"D"_s), 13, 2)}));
    EXPECT_TRUE(SelfTest::titleRulesHold());

    SelfTest::AutoPlanFigures figures;
    figures.bpm = 126.6;
    figures.beats = 85;
    figures.steady = figures.onBeat = figures.onBar = figures.inside = figures.built = true;
    figures.shots = 2;
    EXPECT_TRUE(figures.passed());
    EXPECT_EQ(figures.line(), u"AUTO PLAN OK bpm=126.6 beats=85 steady=true shots=2 onBeat=true "
                              "onBar=true inside=true clash=false built=true"_s);
    // Unary plus turns each captureless lambda into a function pointer, so the list has a single
    // element type.
    for (auto fault : {+[](SelfTest::AutoPlanFigures &f) { f.bpm = 126.5; },
                       +[](SelfTest::AutoPlanFigures &f) { f.shots = 1; },
                       +[](SelfTest::AutoPlanFigures &f) { f.clash = true; }}) {
        // Each row changes one figure of a passing set: 126.5 bpm sits exactly 1.5 below 128 and
        // fails, as do one shot and a clash.
        SelfTest::AutoPlanFigures planted = figures;
        fault(planted);
        EXPECT_FALSE(planted.passed()) << planted.line().toStdString();
    }
}

// The written track is the same every run, its tempo is found within 1.5 bpm of 128 on a steady
// grid, and the planner's cut to it plays back as planned.
TEST(PlannerAutoPlan, BeatTrackAndPlannedCut) {
    PrivateRun privateRun;
    QTemporaryDir dir;
    const QString path = dir.filePath(u"beat128.caf"_s);
    ASSERT_TRUE(SelfTest::writeBeatTrack(path));
    QFile first(path);
    ASSERT_TRUE(first.open(QIODevice::ReadOnly));
    const QByteArray bytes = first.readAll();
    first.close();
    // Writing the track a second time must give the same bytes.
    ASSERT_TRUE(SelfTest::writeBeatTrack(path));
    QFile second(path);
    ASSERT_TRUE(second.open(QIODevice::ReadOnly));
    EXPECT_EQ(second.readAll(), bytes);

    const std::optional<MusicAnalysis> music = MediaAnalyzer::music(path);
    ASSERT_TRUE(music);
    EXPECT_NEAR(music->bpm, 128, 1.5);
    EXPECT_TRUE(SelfTest::beatsSteady(music->beats));

    MediaAsset beat;
    beat.path = path;
    beat.name = u"beat128"_s;
    beat.kind = MediaKind::audio;
    beat.duration = 40;
    beat.hasAudio = true;
    QList<AutoPlanner::Footage> footage;
    Project planned;
    // The footage and the planned project hold the same analysed assets, and the beat track is
    // added to the project alone.
    for (const auto &[asset, analysis] : SelfTest::analysedAssets(0, 4)) {
        footage.append({asset, analysis});
        planned.assets.append(asset);
    }
    planned.assets.append(beat);
    const std::optional<EditDecision> decision =
        AutoPlanner::plan(footage, AutoPlanner::Song{beat, *music}, LocalRecipe::empty());
    ASSERT_TRUE(decision && decision->music);
    const SelfTest::AutoPlanFigures figures =
        SelfTest::measureAutoPlan(*music, *decision, planned, beat.id);
    EXPECT_TRUE(figures.passed()) << figures.line().toStdString();
    // The music missing from the timeline is a failed build.
    EXPECT_FALSE(SelfTest::playsAsPlanned(*decision, planned, QUuid::createUuid()));
}

namespace {

// A recogniser with models for three locales, found by language.
std::optional<QString> plannerThreeLocales(const QString &identifier) {
    // The language is the text before the first underscore, so "es_ES" matches "es_ES" through
    // "es_", while "qaa_ZZ" and "de_DE" match nothing.
    const QString language = identifier.section(u'_', 0, 0);
    for (const QString &locale : {u"en_US"_s, u"es_ES"_s, u"vi_VN"_s})
        if (locale.startsWith(language + u'_'))
            return locale;
    return std::nullopt;
}

} // namespace

TEST(PlannerSpeechLanguage, ResolvesAndRestoresTheSetting) {
    QTemporaryDir dir;
    UserDefaults::setFileForTesting(dir.filePath(u"defaults.json"_s));

    UserDefaults::setValue(u"speechLanguage"_s, u"qaa_ZZ"_s);
    // An unknown stored language gives no locale but still a non-empty name.
    const SelfTest::SpeechChoice unknown = SelfTest::chosenSpeechLocale(plannerThreeLocales);
    EXPECT_FALSE(unknown.locale);
    EXPECT_FALSE(unknown.name.isEmpty());
    UserDefaults::setValue(u"speechLanguage"_s, u"es_ES"_s);
    EXPECT_EQ(SelfTest::chosenSpeechLocale(plannerThreeLocales).locale, u"es_ES"_s);
    EXPECT_EQ(SelfTest::chosenSpeechLocale(plannerThreeLocales).name, u"Spanish"_s);

    struct Row {
        std::optional<QString> stored;
    };
    // Rows: a stored language with no model, an empty value, and no value at all; each must read
    // back unchanged after the probe, or stay absent.
    for (const Row &row : {Row{u"de_DE"_s}, Row{QString()}, Row{std::nullopt}}) {
        if (row.stored)
            UserDefaults::setValue(u"speechLanguage"_s, *row.stored);
        else
            UserDefaults::remove(u"speechLanguage"_s);
        const SelfTest::SpeechLanguageProbe probe =
            SelfTest::probeSpeechLanguage(plannerThreeLocales);
        EXPECT_TRUE(probe.passed()) << probe.line().toStdString();
        EXPECT_EQ(probe.line(), u"SPEECH LANGUAGE OK unsupported=true vietnamese=true "
                                "(Vietnamese) spanish=true (es_ES) automatic=true (en_US)"_s);
        const QVariant after = UserDefaults::value(u"speechLanguage"_s);
        if (row.stored)
            EXPECT_EQ(after, QVariant(*row.stored));
        else
            EXPECT_FALSE(after.isValid());
    }

    // Without Spanish, and without Vietnamese both ways, the probes say which failed.
    const SelfTest::SupportedLocale englishOnly = [](const QString &id) -> std::optional<QString> {
        // With only English, the Spanish probe fails while the Vietnamese one still passes, and
        // both locales are listed as missing.
        if (id.startsWith(u"en"_s))
            return u"en_US"_s;
        return std::nullopt;
    };
    const SelfTest::SpeechLanguageProbe english = SelfTest::probeSpeechLanguage(englishOnly);
    EXPECT_FALSE(english.passed());
    EXPECT_TRUE(english.vietnamese);
    EXPECT_EQ(english.line(), u"SPEECH LANGUAGE FAIL unsupported=true vietnamese=true "
                              "(Vietnamese) spanish=false (-) automatic=true (en_US)"_s);
    EXPECT_EQ(SelfTest::missingSpeechLocales(englishOnly, {u"es_ES"_s, u"vi_VN"_s}),
              (QStringList{u"es_ES"_s, u"vi_VN"_s}));
    EXPECT_TRUE(SelfTest::missingSpeechLocales(plannerThreeLocales, {u"es_ES"_s}).isEmpty());
    EXPECT_EQ(SelfTest::speechLanguageSkipLine({u"es_ES"_s, u"vi_VN"_s}, {u"en_US"_s}),
              u"SPEECH LANGUAGE SKIP needs speech models for es_ES and vi_VN (only en_US is "
              "installed)"_s);
    UserDefaults::setFileForTesting(QString());
}
