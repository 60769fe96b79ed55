/*
 * Runs the self-test request checks under a PrivateRun and compares the lines they would print,
 * then walks the row tables those checks are built on one row at a time, so a failing row names
 * itself. Each SelfTest check returns a CheckLine holding a passed flag and its text; several
 * checks take a replacement for one step, which the planted-fault test uses to make a chosen probe
 * report false while the others stay true. The last tests pin how the add probe describes a clip
 * layout and show that the caption and title probes leave the project they are given unchanged.
 */
#include "diagnostics/selftest/FolderMentionCheck.h"
#include "diagnostics/selftest/HistoryCheck.h"
#include "diagnostics/selftest/LocalAddCheck.h"
#include "diagnostics/selftest/LocalCaptionsCheck.h"
#include "diagnostics/selftest/LocalCombinedCheck.h"
#include "diagnostics/selftest/LocalTitleCheck.h"
#include "diagnostics/selftest/LocalZoomCheck.h"
#include "diagnostics/selftest/MarkerMentionsCheck.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "diagnostics/selftest/ProbeRequest.h"
#include "diagnostics/selftest/ResultShowCheck.h"
#include "diagnostics/selftest/SearchWordsCheck.h"
#include "editor/EditorModel.h"
#include "magic/DraftPlan.h"
#include "magic/LocalAdd.h"
#include "magic/LocalBrain.h"
#include "magic/LocalCaptions.h"
#include "magic/LocalZoom.h"

#include <QCoro/QCoroTask>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Turns a QString into a std::string so gtest can stream it after a failing expectation.
std::string requestText(const QString &text) { return text.toStdString(); }

// Every check of the group prints its OK line on its own fixture, with every probe true.
TEST(RequestCheck, EveryCheckPrintsItsOKLine) {
    // Lives for the whole test body, so every check below runs while it exists.
    const PrivateRun privateRun;
    const struct {
        // A plain function pointer: the captureless lambdas convert to it and wrap the checks that
        // take optional arguments, so every entry is called with none.
        SelfTest::CheckLine (*check)();
        QString line;
    } cases[] = {
        {[] { return SelfTest::historyCheck(); },
         u"HISTORY OK order=true file=true opensOld=true capped=true undo=true"_s},
        {[] { return SelfTest::resultShowCheck(); }, u"AI RESULT SHOW OK same=true depth="_s},
        {[] { return SelfTest::searchWordsCheck(); },
         u"SEARCH WORDS OK ride=true vehicle=true feelings=true described=true everyday=true "
         u"unchanged=true labels="_s},
        {SelfTest::markerMentionsCheck,
         u"MARKER MENTIONS OK labels=true found=true span=true (slow-mo from 0:12.4 to 0:20) "
         u"title=true at 25.0 fileWins=true"_s},
        {SelfTest::localTitleCheck,
         u"LOCAL TITLE OK end=true start=true newCut=true quotes=true"_s},
        {SelfTest::localCaptionsCheck,
         u"LOCAL CAPTIONS OK reads=true notTitle=true add=true remove=true"_s},
        {SelfTest::captionUndoCheck, u"CAPTION UNDO OK both=true oneUndo=true redo=true"_s},
        {SelfTest::localAddCheck,
         u"LOCAL ADD OK reads=true counts=true placed=true [\"A0 D3 B6\", \"B0 A3 D6\", "
         u"\"A0 B3 D6\", \"A0 B3 D6\", \"A0 B1.5 A4.5 D6\"]"_s},
        {[] { return SelfTest::localZoomCheck(); },
         u"LOCAL ZOOM OK asks=true selected=true inOutAtPlayhead=true off=true"_s},
        {SelfTest::folderMentionCheck,
         u"MENTION FOLDER OK names=true [\"Day 2\", \"fw-other\", \"fw-other / Drone\", "
         u"\"fw-shoot\", \"fw-shoot / Drone\"] find=true plain=true told=true laidOut=true "
         u"only=true local=true just=true suffix=true"_s},
    };
    // Only a prefix is compared because some lines, such as the result show and search words ones,
    // end in values (depth=, labels=) that the table leaves open; passed is checked on its own.
    for (const auto &c : cases) {
        const SelfTest::CheckLine result = c.check();
        EXPECT_TRUE(result.passed) << requestText(result.line);
        EXPECT_TRUE(result.line.startsWith(c.line)) << requestText(result.line);
    }
}

TEST(RequestCheck, CombinedRequestGivesClipCaptionsAndTitle) {
    const PrivateRun privateRun;
    // localCombinedCheck is a coroutine task; waitFor runs it to its end here and hands back its
    // CheckLine.
    const SelfTest::CheckLine result = QCoro::waitFor(SelfTest::localCombinedCheck());
    EXPECT_TRUE(result.passed) << requestText(result.line);
    EXPECT_EQ(result.line, u"LOCAL COMBINED OK parts=3 added=true title=true captions=true"_s);
}

// The prompt tables, row by row, so a failing row names itself.
TEST(RequestCheck, MarkerPromptTable) {
    // The marker labels are read once from the fixture project and shared by every row.
    const Project p = SelfTest::markerMentionProject();
    const QList<MagicMention::MarkerLabel> labels = MagicMention::markerLabels(p);
    for (const SelfTest::MarkerPromptRow &row : SelfTest::markerPromptRows())
        EXPECT_EQ(SelfTest::mentionsMarker(row.prompt, p, labels), row.mentionsMarker)
            << requestText(row.prompt);
}

TEST(RequestCheck, TitleTextTable) {
    for (const SelfTest::TitleTextRow &row : SelfTest::titleTextRows())
        EXPECT_EQ(LocalBrain::requestedTitle(row.request), row.title) << requestText(row.request);
}

TEST(RequestCheck, CaptionRequestTable) {
    const Project p = SelfTest::talkProject().project;
    for (const SelfTest::CaptionRequestRow &row : SelfTest::captionRequestRows())
        EXPECT_EQ(LocalCaptions::handles(row.request, p), row.handled) << requestText(row.request);
}

TEST(RequestCheck, AddRequestTables) {
    // One letter project serves all three add tables: whether a request is an add, how many clips
    // it asks for, and the order they end up in.
    const SelfTest::LetterProject f = SelfTest::letterProject();
    for (const SelfTest::AddReadRow &row : SelfTest::addReadRows())
        EXPECT_EQ(LocalAdd::handles(row.request, f.project), row.handled)
            << requestText(row.request);
    for (const SelfTest::AddCountRow &row : SelfTest::addCountRows())
        EXPECT_EQ(LocalAdd::count(row.request), row.count) << requestText(row.request);
    for (const SelfTest::AddPlaceRow &row : SelfTest::addPlaceRows())
        EXPECT_EQ(SelfTest::addOrderText(row, f), row.order) << requestText(row.request);
}

TEST(RequestCheck, ZoomAndFolderPhraseTables) {
    for (const SelfTest::ZoomRequestRow &row : SelfTest::zoomRequestRows())
        EXPECT_EQ(LocalZoom::handles(row.request), row.handled) << requestText(row.request);
    for (const SelfTest::DirectOnlyRow &row : SelfTest::directOnlyRows())
        EXPECT_EQ(MagicMention::FolderLabel::asksDirectOnly(row.request), row.directOnly)
            << requestText(row.request);
}

TEST(RequestCheck, SearchWordTable) {
    // namedTags builds the SceneTags for each row; the failure message joins tags and word so both
    // show.
    for (const SelfTest::SearchWordRow &row : SelfTest::searchWordRows())
        EXPECT_EQ(SelfTest::namedTags(row.tags).matches(row.word), row.matches)
            << requestText(row.tags.join(u',') + u" / "_s + row.word);
}

// Planted faults: each check fails, naming the probe that caught it.
TEST(RequestCheck, PlantedFaultsFailTheirProbe) {
    const PrivateRun privateRun;
    // A recorder that ignores its third argument and always records under "local": only the order
    // probe goes wrong.
    const SelfTest::CheckLine tabless =
        SelfTest::historyCheck([](EditorModel &model, const QString &text, const QString &) {
            model.recordMagicRequest(text, u"local"_s);
        });
    EXPECT_EQ(tabless.line,
              u"HISTORY FAIL order=false file=true opensOld=true capped=true undo=true"_s);
    // A recorder that keeps nothing fails order, file and capped together, while opensOld and undo
    // still pass.
    const SelfTest::CheckLine forgets =
        SelfTest::historyCheck([](EditorModel &, const QString &, const QString &) {});
    EXPECT_EQ(forgets.line,
              u"HISTORY FAIL order=false file=false opensOld=true capped=false undo=true"_s);
    // An undo that does nothing leaves the history as it should be; only the edit tells.
    const SelfTest::CheckLine stuck =
        SelfTest::historyCheck(SelfTest::modelRemembersPrompt(), [](EditorModel &) {});
    EXPECT_EQ(stuck.line,
              u"HISTORY FAIL order=true file=true opensOld=true capped=true undo=false"_s);

    // Plain DraftPlan in place of the handover planner still gives the same result (same=true),
    // yet the check as a whole fails.
    const SelfTest::CheckLine plainPlan =
        SelfTest::resultShowCheck([](const Project &base, const QList<MagicEdit> &edits) {
            return DraftPlan::plan(base, edits);
        });
    EXPECT_FALSE(plainPlan.passed) << requestText(plainPlan.line);
    EXPECT_TRUE(plainPlan.line.contains(u"same=true"_s)) << requestText(plainPlan.line);
    const SelfTest::CheckLine lostTask =
        SelfTest::resultShowCheck([](const Project &base, const QList<MagicEdit> &edits) {
            // Dropping the handover plan's last task makes the shown result differ, which is what
            // same=false reports.
            MagicPlan plan = SelfTest::handoverShowPlanner()(base, edits);
            plan.tasks.removeLast();
            return plan;
        });
    EXPECT_TRUE(lostTask.line.contains(u"AI RESULT SHOW FAIL same=false"_s))
        << requestText(lostTask.line);

    const SelfTest::CheckLine matchesAll =
        SelfTest::searchWordsCheck([](const SceneTags &, const QString &) { return true; });
    EXPECT_TRUE(matchesAll.line.contains(u"FAIL"_s) &&
                matchesAll.line.contains(u"unchanged=false"_s))
        << requestText(matchesAll.line);

    // An empty Outcome keeps asks=true but fails the three probes that need a zoom to have
    // happened.
    const SelfTest::CheckLine noZoom =
        SelfTest::localZoomCheck([](const QString &, const MagicPointers &, const Project &) {
            return LocalPointed::Outcome{};
        });
    EXPECT_EQ(noZoom.line, u"LOCAL ZOOM FAIL asks=true selected=false inOutAtPlayhead=false "
                           u"off=false"_s);
}

// What the add probe writes of a result: letters and "%g" starts in time order, and whether
// every picture keeps its sound.
TEST(RequestCheck, AddDescriptionTable) {
    const SelfTest::LetterProject f = SelfTest::letterProject();
    const QUuid v1 = f.project.videoTracks[0].id, a1 = f.project.audioTracks[0].id;
    // Rebuilds the letter project's clips from scratch: each item is an asset index (negative for
    // an id no asset has) and a start, laid out as a linked 2.5 s picture and sound pair on the
    // first video and audio tracks.
    const auto placed = [&](QList<std::pair<int, double>> items, double soundShift) {
        Project p = f.project;
        p.clips = SharedList<Clip>();
        for (const auto &[asset, start] : items) {
            const QUuid link = QUuid::createUuid();
            Clip picture(v1, ClipKind::video, start, 2.5), sound(a1, ClipKind::audio, start, 2.5);
            // A negative index gets a fresh id that matches no asset, which describeClips shows as
            // "?".
            picture.assetID = sound.assetID =
                asset < 0 ? std::optional<QUuid>(QUuid::createUuid()) : f.project.assets[asset].id;
            picture.linkID = sound.linkID = link;
            p.clips.append(picture);
            sound.start += soundShift;
            soundShift = 0; // only the first pair's sound moves
            p.clips.append(sound);
        }
        return p;
    };
    const struct {
        QList<std::pair<int, double>> items;
        double shift;
        QString text;
    } rows[] = {
        {{{2, 8}, {0, 0}, {1, 4}}, 0, u"A0 B4 C8"_s},
        {{{0, 0}, {1, 2.5}}, 0, u"A0 B2.5"_s},
        {{{0, 0}, {1, 2.5}}, 0.1, u"A0 B2.5 unsynced"_s},
        {{{-1, 0}}, 0, u"?0"_s},
        {{}, 0, u""_s},
    };
    // Clips are described in time order, not in the order they were added: {2, 8}, {0, 0}, {1, 4}
    // gives "A0 B4 C8"; shifting the first sound by 0.1 s adds "unsynced", and no clips give an
    // empty text.
    for (const auto &row : rows)
        EXPECT_EQ(SelfTest::describeClips(placed(row.items, row.shift)), row.text)
            << requestText(row.text);

    // Nothing in the library to add: no plan.
    EXPECT_EQ(SelfTest::describeAfterAdd(u"add one more clip to end of video"_s, {}, Project()),
              u"-"_s);
}

TEST(RequestCheck, RequestProbesLeaveTheProjectAndAnswerNone) {
    const SelfTest::TalkProject t = SelfTest::talkProject();
    const MagicPointers pointers{0.0, {}, std::nullopt};
    // With no project to start from, removing captions gives nothing.
    EXPECT_FALSE(SelfTest::removeCaptions(std::nullopt, pointers));
    const Project before = t.project;
    const std::optional<Project> added =
        SelfTest::applyCaptionsRequest(u"add captions"_s, t.project, pointers);
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->captions);
    // The request gives back a project that has captions, while the fixture still compares equal
    // to the copy taken before.
    EXPECT_EQ(t.project, before);

    // The title probe plans at playhead 0, so "at the playhead" means the start.
    const Project p = SelfTest::localTitleProject();
    const std::optional<Clip> atPlayhead =
        SelfTest::titleAfterRequest(u"add a title at the playhead"_s, p);
    ASSERT_TRUE(atPlayhead);
    EXPECT_EQ(atPlayhead->start, 0);
    // A montage request that mentions a title gives no title clip from this probe.
    EXPECT_FALSE(SelfTest::titleAfterRequest(u"make a new montage with a title"_s, p));
}

} // namespace
