/*
 * Tests the self-test predicates that judge the editor's results: plan depth, optional checks that
 * answer nullopt for nothing, checks over clip lists, gaps between clips, shots and caption
 * blocks, end titles and caption tracks, filters over an EditorModel's project, and media assets
 * beneath a folder. Most cases are tables of inputs with the expected answer. Clip helpers put
 * clips on fresh random track IDs, so those clips belong to no track of any project.
 */
#include "diagnostics/selftest/ProbePredicate.h"
#include "editor/EditorModel.h"
#include "model/Timecode.h"
#include "ui/kit/TimeStyleSetting.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The first argument is a new random track ID, so the clip sits on no project track.
Clip probePredClip(double start, double duration, ClipKind kind = ClipKind::video) {
    return Clip(QUuid::createUuid(), kind, start, duration);
}

// A task with an empty remove edit. after lists the indices of the tasks it waits for.
MagicTask probePredTask(QList<int> after) {
    return MagicTask(MagicEdit::remove({}), std::move(after));
}

// Depth is the number of stages in the longest chain, so the fan-in's tasks 0 and 1, then 2, then
// 3 give 3. A task may only name earlier tasks. A reference to itself, a later task or a negative
// index gives −1, and an empty plan gives 0.
TEST(ProbePredicate, PlanDepthCountsStagesAndRefusesForwardReferences) {
    const struct {
        const char *name;
        QList<QList<int>> after;
        int depth;
    } rows[] = {
        {"a chain", {{}, {0}, {1}}, 3},
        {"three alone", {{}, {}, {}}, 1},
        {"no tasks", {}, 0},
        {"a fan-in", {{}, {}, {0, 1}, {2}}, 3},
        {"names a later task", {{1}, {}}, -1},
        {"names itself", {{}, {1}}, -1},
        {"a negative index", {{}, {-1}}, -1},
    };
    for (const auto &row : rows) {
        MagicPlan plan;
        for (const QList<int> &after : row.after)
            plan.tasks.append(probePredTask(after));
        EXPECT_EQ(SelfTest::planDepth(plan), row.depth) << row.name;
    }
}

TEST(ProbePredicate, OptionalPredicatesAnswerNoneForNothing) {
    // A length of 8.01 still counts as eight seconds, while a start of 3.1 does not count as
    // three.
    Clip day = probePredClip(0, 8.01);
    day.text.string = u"Day one"_s;
    EXPECT_EQ(SelfTest::isDayOneAtStart(day), true);
    EXPECT_EQ(SelfTest::isEightSecondsLong(day), true);
    EXPECT_EQ(SelfTest::startsAtThree(probePredClip(3.0, 1)), true);
    EXPECT_EQ(SelfTest::startsAtThree(probePredClip(3.1, 1)), false);
    // Each optional predicate answers nullopt, not false, when given nothing to judge.
    EXPECT_EQ(SelfTest::startsAtThree(std::nullopt), std::nullopt);
    EXPECT_EQ(SelfTest::isDayOneAtStart(std::nullopt), std::nullopt);
    Track locked;
    locked.locked = true;
    EXPECT_EQ(SelfTest::isFreeTrack(Track()), true);
    EXPECT_EQ(SelfTest::isFreeTrack(locked), false);
    EXPECT_EQ(SelfTest::isFreeTrack(std::nullopt), std::nullopt);
    MagicMention::Found media;
    media.mention = MagicMention::of(MagicMention::Kind::media);
    EXPECT_EQ(SelfTest::isMediaMention(media), true);
    EXPECT_EQ(SelfTest::hasNoCaptions(Project()), true);
    EXPECT_EQ(SelfTest::hasNoCaptions(std::nullopt), std::nullopt);
}

TEST(ProbePredicate, ListPredicatesOverClips) {
    Clip mono = probePredClip(0, 1);
    mono.grade = ColorGrade();
    mono.grade->look = u"Mono"_s;
    Clip ungraded = probePredClip(0, 1);
    Clip source = probePredClip(0, 2);
    source.sourceStart = 6;
    source.speed = 2;
    Clip tooFar = source;
    tooFar.speed = 2.1;
    const struct {
        const char *name;
        bool got, expected;
    } rows[] = {
        {"ends 2.5 and 4.0",
         SelfTest::allEndOnHalfSeconds({probePredClip(0, 2.5), probePredClip(1, 3)}), true},
        {"ends 2.25", SelfTest::allEndOnHalfSeconds({probePredClip(0, 2.25)}), false},
        {"no clips end on halves", SelfTest::allEndOnHalfSeconds({}), true},
        {"4.500001 long", SelfTest::allAtMostFourAndAHalf({probePredClip(0, 4.500001)}), true},
        {"4.6 long", SelfTest::allAtMostFourAndAHalf({probePredClip(0, 4.6)}), false},
        {"four seconds", SelfTest::allFourSecondsLong({probePredClip(0, 4.009)}), true},
        {"not four", SelfTest::allFourSecondsLong({probePredClip(0, 4.02)}), false},
        {"three within four", SelfTest::allThreeSecondsWithinFourOfSource({probePredClip(0, 3)}),
         true},
        {"no clips graded", SelfTest::allGradedMono({}), true},
        {"graded mono", SelfTest::allGradedMono({mono}), true},
        {"one without grade", SelfTest::allGradedMono({mono, ungraded}), false},
        {"6 + 2 × 2 = 10", SelfTest::allWithinTenSecondSource({source}), true},
        {"speed 2.1", SelfTest::allWithinTenSecondSource({tooFar}), false},
        {"a text clip", SelfTest::hasTextClip({probePredClip(0, 1, ClipKind::text)}), true},
        {"no text clip", SelfTest::hasTextClip({}), false},
        {"captioned unset", SelfTest::hasCaptionedClip({ungraded}), false},
    };
    for (const auto &row : rows)
        EXPECT_EQ(row.got, row.expected) << row.name;
}

TEST(ProbePredicate, OtherListsAndPairs) {
    const struct {
        QStringList texts;
        bool small;
    } numbers[] = {
        {{u"0.5"_s, u"-0.99"_s}, true}, {{u"1.0"_s}, false}, {{u""_s}, false}, {{u" 0.5"_s}, false},
        {{u"0.5x"_s}, false},           {{u"nan"_s}, false}, {{}, true},
    };
    for (const auto &row : numbers)
        EXPECT_EQ(SelfTest::allSmallNumbers(row.texts), row.small)
            << row.texts.join(u'|').toStdString();

    const QString one = Timecode::string(1, 30);
    // Each case is a text, the seconds it should parse to, and whether it should be rejected. A
    // valid timecode marked for rejection, or "x" not marked, fails the whole set.
    EXPECT_TRUE(SelfTest::timecodeCasesPass({{one, 1, false}, {u"x"_s, 0, true}}));
    EXPECT_FALSE(SelfTest::timecodeCasesPass({{one, 1, true}}));
    EXPECT_FALSE(SelfTest::timecodeCasesPass({{u"x"_s, 0, false}}));
    EXPECT_TRUE(SelfTest::containsAll({1, 3}, {1, 2, 3}));
    EXPECT_FALSE(SelfTest::containsAll({4}, {1}));

    // A one-frame gap between the second and third clip.
    const QList<Clip> row{probePredClip(0, 2), probePredClip(2, 2), probePredClip(4 + 1 / 30.0, 1)};
    const QList<Clip> tail = row.mid(1);
    EXPECT_TRUE(SelfTest::abutsPrevious(tail.mid(0, 1), row));
    EXPECT_FALSE(SelfTest::abutsPrevious(tail, row));
    EXPECT_TRUE(SelfTest::isInOrderWithoutOverlap(row, tail));
    EXPECT_FALSE(SelfTest::isInOrderWithoutOverlap(tail, row));
    EXPECT_TRUE(SelfTest::endsMeetStarts(row.mid(0, 1), tail));
    EXPECT_TRUE(SelfTest::sameSpans(row, row));
    EXPECT_TRUE(SelfTest::sameSpans(row, {}));
    EXPECT_TRUE(SelfTest::timesInside({1, 4}, row));
    // The first clip's start, 0, is not taken as inside the row.
    EXPECT_FALSE(SelfTest::timesInside({0}, row));
}

TEST(ProbePredicate, ShotsBlocksAndProjects) {
    EditDecision::Shot inside;
    inside.asset.duration = 10;
    // The shot runs from source 8 for 2.0005 s against a 10 s asset. That overrun of 0.0005 is
    // accepted, but 2.01 is not.
    inside.source = 8;
    inside.duration = 2.0005;
    EditDecision::Shot outside = inside;
    outside.duration = 2.01;
    EXPECT_TRUE(SelfTest::allShotsInsideAsset({inside}));
    EXPECT_FALSE(SelfTest::allShotsInsideAsset({inside, outside}));
    EXPECT_TRUE(SelfTest::hasShotReachingEight({inside}));
    EXPECT_FALSE(SelfTest::hasShotReachingEight({}));
    CaptionBlock block;
    block.end = 8.000000001;
    EXPECT_TRUE(SelfTest::allBlocksAtMostEight({block}));
    block.end = 8.01;
    EXPECT_FALSE(SelfTest::allBlocksAtMostEight({block}));

    Project project;
    // A text clip on the second video track from 7 to 10.04 is an end title. The same clip on the
    // first track, or checked against an empty project, is not.
    Clip title(project.videoTracks[1].id, ClipKind::text, 7, 3.04);
    title.text.string = u"Title"_s;
    EXPECT_TRUE(SelfTest::isEndTitle(title, project));
    title.trackID = project.videoTracks[0].id;
    EXPECT_FALSE(SelfTest::isEndTitle(title, project));
    EXPECT_FALSE(SelfTest::isEndTitle(title, Project(Project::Empty{})));

    const Clip a(project.audioTracks[0].id, ClipKind::audio, 0, 2);
    const Clip b(project.audioTracks[0].id, ClipKind::audio, 2, 2);
    project.clips = {a, b};
    // Without a caption track the answer is false. The answer is true only while that clip is the
    // sole captioned one, so captioning both clips makes it false again.
    EXPECT_FALSE(SelfTest::captionsOnly(project, a.id)); // no caption track
    project.turnOnCaptions({a.id});
    EXPECT_TRUE(SelfTest::captionsOnly(project, a.id));
    EXPECT_FALSE(SelfTest::captionsOnly(project, b.id));
    project.turnOnCaptions({a.id, b.id});
    EXPECT_FALSE(SelfTest::captionsOnly(project, a.id));
}

TEST(ProbePredicate, MainRunFiltersAndTests) {
    Clip linked = probePredClip(10, 1);
    linked.linkID = QUuid::createUuid();
    // The clip just below 10 s does not start at ten. A linked clip at exactly 10 does.
    Clip almostTen = probePredClip(std::nextafter(10.0, 0.0), 1);
    const QList<Clip> list{linked, almostTen, probePredClip(5, 1, ClipKind::audio)};
    EXPECT_EQ(SelfTest::clipsStartingAtTen(list).size(), 1);
    EXPECT_EQ(SelfTest::clipsStartingAtFive(list).size(), 1);
    EXPECT_EQ(SelfTest::clips(list, ClipKind::audio).size(), 1);
    EXPECT_EQ(SelfTest::clipsSharingLink(list, {linked}).size(), 1);
    // An empty link list matches nothing.
    EXPECT_EQ(SelfTest::clipsSharingLink(list, {almostTen}).size(), 2); // absent links match
    EXPECT_TRUE(SelfTest::clipsSharingLink(list, {}).isEmpty());

    EditorModel model(QString(), false);
    Project project;
    project.addTrack(TrackKind::video);
    MediaAsset first;
    project.assets = {first};
    // The project gets an added video track before loading, so index 2 exists. A solid clip with
    // no asset still counts as being on that track, but fails the first-asset check.
    model.load(project, std::nullopt, false);
    Clip onThird(model.project().videoTracks[2].id, ClipKind::video, 0, 1);
    onThird.assetID = first.id;
    const Clip solid(model.project().videoTracks[2].id, ClipKind::solid, 0, 1);
    EXPECT_TRUE(SelfTest::allOnThirdVideoTrack({onThird, solid}, model));
    EXPECT_FALSE(SelfTest::allOnThirdVideoTrack({probePredClip(0, 1)}, model));
    EXPECT_TRUE(SelfTest::allUseFirstAsset({onThird}, model));
    EXPECT_FALSE(SelfTest::allUseFirstAsset({onThird, solid}, model));
    EXPECT_TRUE(SelfTest::allUseFirstAsset({}, model));

    const QUuid elsewhere = QUuid::createUuid();
    // Empty ID lists pass both the present and gone checks. One missing ID fails "present", and
    // one known ID fails "gone".
    EXPECT_TRUE(SelfTest::allAssetsPresent({}, model));
    EXPECT_TRUE(SelfTest::allAssetsGone({}, model));
    EXPECT_TRUE(SelfTest::allAssetsPresent({first.id}, model));
    EXPECT_FALSE(SelfTest::allAssetsPresent({first.id, elsewhere}, model));
    EXPECT_TRUE(SelfTest::allAssetsGone({elsewhere}, model));
    EXPECT_FALSE(SelfTest::allAssetsGone({elsewhere, first.id}, model));

    EXPECT_EQ(SelfTest::modifiers({}), Qt::KeyboardModifiers());
    EXPECT_EQ(SelfTest::modifiers({Qt::ShiftModifier, Qt::ControlModifier}),
              Qt::ShiftModifier | Qt::ControlModifier);

    CaptionBlock b0, b1, early, late;
    b1.start = 2;
    early.start = 2 - 1e-8;
    late.start = 2 - 1e-10;
    // Only blocks starting at or after the second reference block's start (2) are kept, within a
    // tolerance. The block at 2 − 1e-10 counts, the one at 2 − 1e-8 does not, and a reference list
    // without a second block gives none.
    EXPECT_EQ(SelfTest::blocksFromSecond({b0, early, late, b1}, {b0, b1}).size(), 2);
    EXPECT_TRUE(SelfTest::blocksFromSecond({b1}, {b0}).isEmpty());
}

TEST(ProbePredicate, AssetsInsideAFolderNameExistingFiles) {
    QTemporaryDir dir;
    const QString folder = dir.filePath(u"Shoot"_s);
    ASSERT_TRUE(QDir().mkpath(folder + u"/Drone"_s));
    QFile file(folder + u"/Drone/air.mp4"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Each asset must be an existing file below the folder. The folder itself fails, a deleted
    // file fails, and "Shoot2" fails even though it shares the text prefix "Shoot".
    MediaAsset inside, gone, itself, beside;
    inside.path = file.fileName();
    gone.path = folder + u"/gone.mp4"_s;
    itself.path = folder;
    beside.path = folder + u"2/air.mp4"_s;
    const struct {
        const char *name;
        QList<MediaAsset> assets;
        bool expected;
    } rows[] = {
        {"inside", {inside}, true},
        {"deleted", {inside, gone}, false},
        {"the folder itself", {itself}, false},
        {"a sibling folder", {beside}, false},
        {"none", {}, true},
    };
    for (const auto &row : rows)
        EXPECT_EQ(SelfTest::allAssetsInside(row.assets, folder), row.expected) << row.name;
}

} // namespace

// An empty list satisfies "all" but not "any".
TEST(ProbePredicate, FolderRequestsAllAndAny) {
    const QStringList both{u"the beach folder"_s, u"a sub-folder"_s};
    const QStringList mixed{u"the beach folder"_s, u"the beach"_s};
    EXPECT_TRUE(SelfTest::allFolderRequests(both));
    EXPECT_FALSE(SelfTest::allFolderRequests(mixed));
    EXPECT_TRUE(SelfTest::anyFolderRequest(mixed));
    EXPECT_FALSE(SelfTest::anyFolderRequest({u"the beach"_s}));
    EXPECT_TRUE(SelfTest::allFolderRequests({}));
    EXPECT_FALSE(SelfTest::anyFolderRequest({}));
}
