/*
 * Tests how reference draft rows are built. The local prompt template is checked, as are fresh
 * rows cut at the scan's start times. Rows are rebuilt from the latest complete write recorded in
 * the shots' referenceReview. If no complete write matches the scanned file, fresh rows are used
 * instead. Helpers build a scan, plain shots and the shots of a single write sharing one batch and
 * one time.
 */
#include "k5/reference/K5ReferenceDraft.h"
#include "k5/reference/K5ReferenceWriter.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

K5ReferenceFile scannedFile() {
    return {u"/films/ref.mp4"_s, 5000, 800000000.5, QString(64, u'c')};
}

// A scan of the fixed file with a 0.2 step, 25 fps, 60 samples and a default duration of 12
// seconds.
K5ReferenceScan scanOf(QList<double> starts, double duration = 12) {
    K5ReferenceScan scan;
    scan.source = scannedFile();
    scan.duration = duration;
    scan.step = 0.2;
    scan.fps = 25;
    scan.starts = std::move(starts);
    scan.samples = 60;
    return scan;
}

K5Shot shotOf(const QString &title, const QString &prompt,
              std::optional<K5ReferenceOrigin> origin = std::nullopt) {
    K5Shot shot;
    shot.id = QUuid::createUuid();
    shot.title = title;
    shot.prompt = prompt;
    shot.referenceReview = std::move(origin);
    return shot;
}

// The shots of one write: segments cut at `cuts` up to `end`, one batch and time.
QList<K5Shot> written(const QList<double> &cuts, double end, std::optional<double> at,
                      K5ReferenceFile source = scannedFile()) {
    // Shared by every shot of this write, as is `at`. Segment i runs from cuts[i] to the next cut,
    // or to `end` for the last one.
    const QUuid batch = QUuid::createUuid();
    QList<K5Shot> shots;
    for (qsizetype i = 0; i < cuts.size(); ++i) {
        K5ReferenceOrigin origin{source,
                                 cuts[i],
                                 i + 1 < cuts.size() ? cuts[i + 1] : end,
                                 0.2,
                                 u"keep %1"_s.arg(i),
                                 u"replace %1"_s.arg(i),
                                 u"成员模型"_s,
                                 batch,
                                 at};
        shots.append(shotOf(u"shot %1"_s.arg(i), u"prompt %1"_s.arg(i), origin));
    }
    return shots;
}

// Rows without a target contribute a null QUuid, so fresh rows never compare equal to real shot
// ids.
QList<QUuid> targets(const QList<K5ReferenceDraft> &rows) {
    QList<QUuid> ids;
    for (const K5ReferenceDraft &row : rows)
        ids.append(row.target.value_or(QUuid()));
    return ids;
}

QList<QUuid> idsOf(const QList<K5Shot> &shots) {
    QList<QUuid> ids;
    for (const auto &shot : shots)
        ids.append(shot.id);
    return ids;
}

} // namespace

// Seconds are formatted with two decimals: 1.234 gives "1.23" and 0.005 gives "0.01". A keep or
// replace line appears only when its text is not blank, and then it is inserted unchanged, spaces
// included. Keep always comes before replace.
TEST(K5ReferenceWriterTest, LocalTemplate) {
    struct Row {
        QString keep, replace;
        double seconds;
        QString prompt;
    };
    const QString first = u"在 %1 秒内完成本镜头，按参考段落组织动作节奏。"_s;
    const Row rows[] = {
        {u"  "_s, {}, 2.5, first.arg(u"2.50"_s)},
        {u"节奏"_s, {}, 5, first.arg(u"5.00"_s) + u"\n保留：节奏"_s},
        {u"\n"_s, u" 人物 "_s, 1.234, first.arg(u"1.23"_s) + u"\n替换： 人物 "_s},
        {u"a"_s, u"b"_s, 0.005, first.arg(u"0.01"_s) + u"\n保留：a\n替换：b"_s},
    };
    for (const Row &row : rows)
        EXPECT_EQ(K5ReferenceWriter::localPrompt(row.keep, row.replace, row.seconds), row.prompt);
}

TEST(K5ReferenceDraftTest, FreshRowsFromTheCuts) {
    // Starts {0, 2.5, 7} with a duration of 12 give lengths of 2.5, 4.5 and 5. Titles are numbered
    // from 01 and padded to two digits, so 9 becomes 09 while 100 stays 100.
    const QList<K5ReferenceDraft> rows =
        K5ReferenceDraft::drafts(scanOf({0, 2.5, 7}), {}, u"节奏"_s, u""_s);
    ASSERT_EQ(rows.size(), 3);
    const double lengths[] = {2.5, 4.5, 5};
    for (qsizetype i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].title, u"参考镜头 0%1"_s.arg(i + 1));
        EXPECT_EQ(rows[i].prompt, K5ReferenceWriter::localPrompt(u"节奏"_s, {}, lengths[i]));
        EXPECT_EQ(rows[i].method, u"本地模板"_s);
        EXPECT_EQ(rows[i].keep, u"节奏"_s);
        EXPECT_FALSE(rows[i].target);
        EXPECT_FALSE(rows[i].baseline);
        EXPECT_FALSE(rows[i].id.isNull());
    }
    EXPECT_EQ(rows[1].start, 2.5);
    EXPECT_NE(rows[0].id, rows[1].id);
    EXPECT_TRUE(K5ReferenceDraft::drafts(scanOf({}), {}, {}, {}).isEmpty());
    EXPECT_EQ(K5ReferenceDraft::freshTitle(9), u"参考镜头 09"_s);
    EXPECT_EQ(K5ReferenceDraft::freshTitle(100), u"参考镜头 100"_s);
}

TEST(K5ReferenceDraftTest, RebuildsTheLastCompleteWrite) {
    // The older write is at time 100 and the newer one at 200. Rows follow the newer write's
    // segment order even though its shots are scattered. The keep and replace arguments and the
    // scan's starts are ignored.
    QList<K5Shot> older = written({0, 6}, 12, 100);
    QList<K5Shot> newer = written({0, 4, 8}, 12, 200);
    // Edited after the write: the row shows the current texts with the record's intents.
    newer[1].title = u"renamed"_s;
    newer[1].prompt = u"rewritten"_s;
    const K5Shot unrelated = shotOf(u"x"_s, u"y"_s);
    // Shots in project order, the newer write's segments out of order.
    const QList<K5Shot> shots{newer[2], older[0], unrelated, newer[0], older[1], newer[1]};
    const QList<K5ReferenceDraft> rows =
        K5ReferenceDraft::drafts(scanOf({0, 5}), shots, u"ignored"_s, u"ignored"_s);
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(targets(rows), idsOf(newer));
    // The row keeps the shot exactly as it was passed in, edits included.
    EXPECT_EQ(rows[1].baseline, newer[1]) << "the shot as passed in";
    EXPECT_EQ(rows[1].title, u"renamed"_s);
    EXPECT_EQ(rows[1].prompt, u"rewritten"_s);
    EXPECT_EQ(rows[1].keep, u"keep 1"_s);
    EXPECT_EQ(rows[1].replace, u"replace 1"_s);
    EXPECT_EQ(rows[1].method, u"成员模型"_s);
    EXPECT_EQ(rows[2].start, 8.0);
    EXPECT_NE(rows[0].id, newer[0].id) << "rows get ids of their own";
}

TEST(K5ReferenceDraftTest, FallsBackToFreshRows) {
    struct Row {
        const char *name;
        QList<K5Shot> shots;
        bool rebuilt;
    };
    // Each of these breaks the match with the scan, so fresh rows are expected instead. A write
    // with its middle shot missing has a gap. A changed byte count or digest points to another
    // file. An end 0.0011 short of the duration or a start at 0.001 falls outside the tolerance,
    // while 0.0009 short is still accepted. A zero-length segment also fails.
    QList<K5Shot> gap = written({0, 4, 8}, 12, 100);
    gap.removeAt(1);
    K5ReferenceFile reencoded = scannedFile();
    reencoded.bytes += 1;
    K5ReferenceFile edited = scannedFile();
    edited.sha256 = QString(64, u'd');
    QList<K5Shot> empty = written({0, 4}, 12, 100);
    // The first segment becomes 0 to 0 and the second covers 0 to 12.
    empty[0].referenceReview->end = 0;
    empty[1].referenceReview->start = 0;
    const Row rows[] = {
        {"complete", written({0, 4}, 12, 100), true},
        {"middle shot deleted", gap, false},
        {"other size", written({0, 4}, 12, 100, reencoded), false},
        {"other digest", written({0, 4}, 12, 100, edited), false},
        {"ends just short of the duration", written({0, 4}, 11.9991, 100), true},
        {"ends 0.0011 short", written({0, 4}, 11.9989, 100), false},
        {"starts late", written({0.001, 4}, 12, 100), false},
        {"an empty segment", empty, false},
    };
    for (const Row &row : rows) {
        const QList<K5ReferenceDraft> drafts =
            K5ReferenceDraft::drafts(scanOf({0, 3, 9}), row.shots, u"k"_s, u"r"_s);
        if (row.rebuilt) {
            EXPECT_EQ(targets(drafts), idsOf(row.shots)) << row.name;
        } else {
            // Fresh rows come from the scan's starts {0, 3, 9}, so there are three of them, made
            // with the local template and with no target.
            ASSERT_EQ(drafts.size(), 3) << row.name;
            EXPECT_EQ(drafts[0].method, u"本地模板"_s) << row.name;
            EXPECT_FALSE(drafts[0].target) << row.name;
        }
    }
}

TEST(K5ReferenceDraftTest, LatestWriteByTime) {
    // A timed write beats untimed ones. If none is timed, the first candidate in the shot list
    // decides the write. On equal times, the first in project order decides the batch.
    const QList<K5Shot> untimed = written({0, 6}, 12, std::nullopt);
    const QList<K5Shot> untimedToo = written({0}, 12, std::nullopt);
    const QList<K5Shot> timed = written({0, 3, 9}, 12, 5);
    struct Row {
        const char *name;
        QList<K5Shot> shots;
        QList<QUuid> expected;
    };
    const Row rows[] = {
        {"a time beats none", untimed + timed, idsOf(timed)},
        {"none timed: the first candidate's write", untimedToo + untimed, idsOf(untimedToo)},
        {"none timed, other order", untimed + untimedToo, idsOf(untimed)},
    };
    for (const Row &row : rows)
        EXPECT_EQ(targets(K5ReferenceDraft::drafts(scanOf({0}), row.shots, {}, {})), row.expected)
            << row.name;
    // Equal times: the first in project order decides the batch.
    QList<K5Shot> tieA = written({0}, 12, 7);
    QList<K5Shot> tieB = written({0, 6}, 12, 7);
    EXPECT_EQ(targets(K5ReferenceDraft::drafts(scanOf({0}), tieB + tieA, {}, {})), idsOf(tieB));
}
