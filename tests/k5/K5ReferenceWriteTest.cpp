/*
 * Drives K5ReferenceDraft from a scan to shot lists: drafts() makes one row per start, optionally
 * matched to existing shots, and write() turns rows into a new shot list or refuses with a
 * message. Most tests use a hand-built 12 s scan at a 0.2 s step, then reopen their own output
 * with reopenedRows. This shows how a second write treats unchanged rows, changed intents and
 * changed titles. The refusal table checks that bad input leaves the caller's shots untouched, and
 * the last test takes a real scan's shots through a saved and reread project.
 */
#include "K5ReferenceFixtures.h"

#include "k5/reference/K5ReferenceDraft.h"
#include "model/SavedDocument.h"

#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// A scan built by hand, with no file read: 12 s at 0.2 s gives the 60 samples set here, and the
// starts decide how many rows drafts() makes.
K5ReferenceScan writeScan(QList<double> starts, double duration = 12) {
    K5ReferenceScan scan;
    scan.source = {u"/films/ref.mp4"_s, 5000, 800000000.5, QString(64, u'c')};
    scan.duration = duration;
    scan.step = 0.2;
    scan.fps = 25;
    scan.starts = std::move(starts);
    scan.samples = 60;
    return scan;
}

// Records a failure with the message when the write refuses, and returns an empty list. The size
// assertions that follow then stop the test instead of reading a value that is not there.
QList<K5Shot> writtenShots(const K5ReferenceOutcome<QList<K5Shot>> &outcome) {
    EXPECT_TRUE(outcome.ok()) << outcome.message().toStdString();
    return outcome.ok() ? outcome.value() : QList<K5Shot>();
}

// A shot with no reference record, standing for work already in the project. Its plannedSeconds of
// 3 lets a test see that a write leaves it alone.
K5Shot standingShot(const QString &title) {
    K5Shot shot;
    shot.id = QUuid::createUuid();
    shot.title = title;
    shot.prompt = u"存量镜头"_s;
    shot.plannedSeconds = 3;
    return shot;
}

// Rows reopened from `shots` for the same scan: pointing at the shots with current baselines.
QList<K5ReferenceDraft> reopenedRows(const K5ReferenceScan &scan, const QList<K5Shot> &shots) {
    return K5ReferenceDraft::drafts(scan, shots, {}, {});
}

} // namespace

// Three starts make three rows that land after the one existing shot. Each row ends at the next
// start, and the last ends at the scan's duration: 2.5, 7 and 12. Titles are trimmed, but the keep
// and replace intents are stored as typed.
TEST(K5ReferenceWrite, FreshRowsBecomeNewShotsAfterTheExistingOnes) {
    const K5ReferenceScan scan = writeScan({0, 2.5, 7});
    QList<K5ReferenceDraft> rows = K5ReferenceDraft::drafts(scan, {}, u" 节奏 "_s, u"人物"_s);
    rows[1].title = u"  街角\n"_s;
    const K5Shot existing = standingShot(u"片头"_s);
    const QList<K5Shot> shots = writtenShots(K5ReferenceDraft::write(rows, scan, {existing}));
    ASSERT_EQ(shots.size(), 4);
    EXPECT_EQ(shots[0], existing) << "existing shots keep their place";
    const double ends[] = {2.5, 7, 12};
    // All rows of one write share a batch id and applied time, so the first row's record serves as
    // the reference for the rest.
    const K5ReferenceOrigin &first = *shots[1].referenceReview;
    ASSERT_TRUE(first.batchID && first.appliedAt);
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const K5Shot &shot = shots[i + 1];
        EXPECT_EQ(shot.id, rows[i].id);
        ASSERT_TRUE(shot.referenceReview);
        const K5ReferenceOrigin &record = *shot.referenceReview;
        EXPECT_EQ(record.source, scan.source);
        EXPECT_EQ(record.start, rows[i].start);
        EXPECT_EQ(record.end, ends[i]);
        EXPECT_EQ(record.samplingStep, 0.2);
        EXPECT_EQ(record.keep, u" 节奏 "_s) << "intents as they stand";
        EXPECT_EQ(record.replace, u"人物"_s);
        EXPECT_EQ(record.draftMethod, u"本地模板"_s);
        EXPECT_EQ(record.batchID, first.batchID);
        EXPECT_EQ(record.appliedAt, first.appliedAt);
        // Shots new from the reference carry no clip, adopted candidate, planned length or draft
        // history.
        EXPECT_FALSE(shot.clipID || shot.adoptedCandidateID || shot.plannedSeconds ||
                     shot.draftArchive || shot.draftHead || shot.draftWriteID);
    }
    EXPECT_EQ(shots[2].title, u"街角"_s) << "texts are trimmed";
    // appliedAt counts seconds from json::referenceDateOffset rather than the Unix epoch, so the
    // offset is taken off before comparing within a minute.
    const double now =
        double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - json::referenceDateOffset;
    EXPECT_NEAR(*first.appliedAt, now, 60);
}

// Writing the reopened rows unchanged returns the same list, batch id included, so a repeated
// write does not mark a new batch.
TEST(K5ReferenceWrite, AnUnchangedRewriteKeepsTheOldStamp) {
    const K5ReferenceScan scan = writeScan({0, 4, 8});
    const QList<K5Shot> first =
        writtenShots(K5ReferenceDraft::write(K5ReferenceDraft::drafts(scan, {}, {}, {}), scan, {}));
    const QList<K5ReferenceDraft> rows = reopenedRows(scan, first);
    ASSERT_EQ(rows.size(), 3);
    const K5ReferenceOutcome<QList<K5Shot>> again = K5ReferenceDraft::write(rows, scan, first);
    ASSERT_TRUE(again.ok()) << again.message().toStdString();
    EXPECT_EQ(again.value(), first);
    EXPECT_EQ(again.value()[0].referenceReview->batchID, first[0].referenceReview->batchID);
}

// Changing one intent gives every shot of the write a new batch id and one shared applied time.
// Draft revisions stay as they were, because the intents are held in referenceReview.
TEST(K5ReferenceWrite, AChangedIntentRestampsTheWholeWriteWithoutNewDrafts) {
    const K5ReferenceScan scan = writeScan({0, 4, 8});
    const QList<K5Shot> first =
        writtenShots(K5ReferenceDraft::write(K5ReferenceDraft::drafts(scan, {}, {}, {}), scan, {}));
    QList<K5ReferenceDraft> rows = reopenedRows(scan, first);
    rows[1].keep = u"保留光线"_s;
    const QList<K5Shot> second = writtenShots(K5ReferenceDraft::write(rows, scan, first));
    ASSERT_EQ(second.size(), 3);
    const std::optional<QUuid> batch = second[0].referenceReview->batchID;
    EXPECT_NE(batch, first[0].referenceReview->batchID);
    for (qsizetype i = 0; i < 3; ++i) {
        EXPECT_EQ(second[i].referenceReview->batchID, batch);
        EXPECT_EQ(second[i].referenceReview->appliedAt, second[0].referenceReview->appliedAt);
        EXPECT_EQ(second[i].referenceReview->keep, i == 1 ? u"保留光线"_s : QString());
        EXPECT_EQ(second[i].draftRevision(), first[i].draftRevision()) << "no new draft";
        EXPECT_FALSE(second[i].draftArchive);
    }
}

// A changed title goes through the draft history. The archive gets a second version whose id
// becomes the head, and the write id changes. Planned seconds and the untouched second row stay as
// they were.
TEST(K5ReferenceWrite, ANewTitleIsSavedAsADraftVersion) {
    const K5ReferenceScan scan = writeScan({0, 6});
    const K5Shot before = standingShot(u"片头"_s);
    const QList<K5Shot> first = writtenShots(
        K5ReferenceDraft::write(K5ReferenceDraft::drafts(scan, {}, {}, {}), scan, {before}));
    QList<K5ReferenceDraft> rows = reopenedRows(scan, first);
    rows[0].title = u"开场 远景"_s;
    const QList<K5Shot> second = writtenShots(K5ReferenceDraft::write(rows, scan, first));
    ASSERT_EQ(second.size(), 3);
    EXPECT_EQ(second[0], before);
    const K5Shot &revised = second[1];
    EXPECT_EQ(revised.id, first[1].id);
    EXPECT_EQ(revised.title, u"开场 远景"_s);
    ASSERT_TRUE(revised.draftArchive);
    ASSERT_EQ(revised.draftArchive->size(), 2);
    EXPECT_EQ(revised.draftArchive->back().title, u"开场 远景"_s);
    EXPECT_EQ(revised.draftHead, revised.draftArchive->back().id);
    EXPECT_NE(revised.draftWriteID, first[1].draftWriteID);
    EXPECT_EQ(revised.plannedSeconds, first[1].plannedSeconds);
    EXPECT_EQ(second[2].draftRevision(), first[2].draftRevision());
}

// Each case starts from copies of either fresh rows or the reopened rows of the first write, plus
// the written shots. It makes one edit, must fail with the named message, and the shots passed in
// must still equal the copy taken before the call.
TEST(K5ReferenceWrite, RefusesAsAWholeOnTheFirstBadRow) {
    const K5ReferenceScan scan = writeScan({0, 4, 8});
    // The rows of the first write: written again without targets, they meet their own shots.
    const QList<K5ReferenceDraft> firstRows = K5ReferenceDraft::drafts(scan, {}, {}, {});
    const QList<K5Shot> first = writtenShots(K5ReferenceDraft::write(firstRows, scan, {}));
    const QList<K5ReferenceDraft> fresh = K5ReferenceDraft::drafts(scan, {}, {}, {});
    const QList<K5ReferenceDraft> current = reopenedRows(scan, first);
    // targetChanged covers both rows that meet shots they do not point at and shots edited after
    // their rows were drafted.
    const QString changed = K5ReferenceDraft::targetChanged;

    struct Case {
        const char *name;
        std::function<void(QList<K5ReferenceDraft> &, QList<K5Shot> &)> edit;
        bool reopen; // the rows of the earlier write (else fresh rows)
        QString message;
    };
    // The early cases break the rows themselves: the list must start at 0, starts must rise, be
    // finite and lie before the end, and titles and prompts must hold text. The later cases break
    // the tie between reopened rows and their shots.
    const Case cases[] = {
        {"no rows", [](auto &rows, auto &) { rows.clear(); }, false,
         K5ReferenceDraft::notFromStart},
        {"first row at 0.001", [](auto &rows, auto &) { rows[0].start = 0.001; }, false,
         K5ReferenceDraft::notFromStart},
        {"two rows with one start", [](auto &rows, auto &) { rows[2].start = rows[1].start; },
         false, K5ReferenceDraft::badRow(2)},
        {"a title of blanks", [](auto &rows, auto &) { rows[2].title = u" \n\t"_s; }, false,
         K5ReferenceDraft::badRow(3)},
        {"an empty prompt", [](auto &rows, auto &) { rows[0].prompt.clear(); }, false,
         K5ReferenceDraft::badRow(1)},
        {"a start that is not a number",
         [](auto &rows, auto &) { rows[1].start = std::numeric_limits<double>::quiet_NaN(); },
         false, K5ReferenceDraft::badRow(1)},
        {"a last start past the end", [](auto &rows, auto &) { rows[2].start = 13; }, false,
         K5ReferenceDraft::badRow(2)},
        {"written twice without targets", [&](auto &rows, auto &) { rows = firstRows; }, false,
         changed},
        {"two rows on one target",
         [](auto &rows, auto &) {
             // Target and baseline are copied together, so the only fault is the sharing, not a
             // stale baseline.
             rows[2].target = rows[1].target;
             rows[2].baseline = rows[1].baseline;
         },
         true, K5ReferenceDraft::sharedTarget},
        {"a deleted target", [](auto &, auto &shots) { shots.removeAt(1); }, true,
         K5ReferenceDraft::targetDeleted},
        {"a title changed elsewhere", [](auto &, auto &shots) { shots[2].title = u"别处改名"_s; },
         true, changed},
        {"a clip bound elsewhere",
         [](auto &, auto &shots) { shots[0].clipID = QUuid::createUuid(); }, true, changed},
        {"no baseline", [](auto &rows, auto &) { rows[1].baseline.reset(); }, true, changed},
        {"an archive that does not hold the shot's texts",
         [](auto &rows, auto &shots) {
             // The archive's only version holds texts other than the shot's. The baseline is taken
             // after this edit so it still matches, which leaves the title change to meet the
             // mismatched archive.
             K5DraftVersion stray{QUuid::createUuid(), 1, u"旧"_s, u"旧"_s, {}, {}, {}};
             shots[1].draftArchive = QList<K5DraftVersion>{stray};
             shots[1].draftHead = stray.id;
             rows[1].baseline = shots[1];
             rows[1].title = u"新名"_s;
         },
         true, K5DraftText::archiveMismatch},
    };
    for (const Case &c : cases) {
        QList<K5ReferenceDraft> rows = c.reopen ? current : fresh;
        QList<K5Shot> shots = first;
        c.edit(rows, shots);
        const QList<K5Shot> before = shots;
        const K5ReferenceOutcome<QList<K5Shot>> outcome =
            K5ReferenceDraft::write(rows, scan, shots);
        EXPECT_FALSE(outcome.ok()) << c.name;
        EXPECT_EQ(outcome.message(), c.message) << c.name;
        EXPECT_EQ(shots, before) << c.name;
    }
}

// A last start a microsecond before the end still makes its own row, and that row's end is exactly
// the scan's duration.
TEST(K5ReferenceWrite, TheLastSegmentEndsAtTheScansDuration) {
    const K5ReferenceScan scan = writeScan({0, 11.999999}, 12);
    const QList<K5Shot> shots =
        writtenShots(K5ReferenceDraft::write(K5ReferenceDraft::drafts(scan, {}, {}, {}), scan, {}));
    ASSERT_EQ(shots.size(), 2);
    EXPECT_EQ(shots[1].referenceReview->end, 12.0);
}

// Runs the real four-shot scan, writes its shots into a project, saves it in the pretty layout and
// reads it back. The project must compare equal, with the digest, the fractional modified time and
// the end kept exactly.
TEST(K5ReferenceWrite, AProjectWrittenFromAScanSavesAndReopensEqual) {
    const QString path = k5FourShots();
    ASSERT_FALSE(path.isEmpty());
    const auto scan = K5ReferenceScan::scan(QUrl::fromLocalFile(path));
    ASSERT_TRUE(scan.ok()) << scan.message().toStdString();
    ASSERT_EQ(scan.value().starts.size(), 4);
    const QList<K5Shot> shots = writtenShots(K5ReferenceDraft::write(
        K5ReferenceDraft::drafts(scan.value(), {}, u"保留节奏"_s, {}), scan.value(), {}));
    ASSERT_EQ(shots.size(), 4);

    SavedDocument document;
    document.project.k5ProjectID = QUuid::createUuid();
    SharedList<K5Shot> list;
    for (const K5Shot &shot : shots)
        list.append(shot);
    document.project.k5Shots = list;
    const QString file = k5ReferencePath(u"written.wick"_s);
    QString error;
    ASSERT_TRUE(document.write(file, SavedDocument::Layout::pretty, &error)) << error.toStdString();
    const std::optional<SavedDocument> back = SavedDocument::read(file, &error);
    ASSERT_TRUE(back) << error.toStdString();
    EXPECT_EQ(back->project, document.project);
    ASSERT_TRUE(back->project.k5Shots);
    const K5ReferenceOrigin &record = *back->project.k5Shots->at(3).referenceReview;
    EXPECT_EQ(record.source.sha256, scan.value().source.sha256);
    EXPECT_EQ(record.source.modified, scan.value().source.modified) << "full precision";
    EXPECT_EQ(record.end, scan.value().duration);

    // Reopened, the same file's scan gives rows pointing at the saved shots.
    QList<K5Shot> reopenedShots;
    // Copied into a plain list, because drafts() takes a QList while the project holds a
    // SharedList.
    for (const K5Shot &shot : *back->project.k5Shots)
        reopenedShots.append(shot);
    const QList<K5ReferenceDraft> rows = reopenedRows(scan.value(), reopenedShots);
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[3].target, shots[3].id);
    EXPECT_EQ(rows[3].baseline, shots[3]);
}
