/*
 * Tests the list helpers the self-test uses: measuring lags between two level curves at given
 * fractions, turning clip indices and assets into ids, checking that asset files exist, and
 * checking that assets are loaded in an editor model. Each test builds small inputs and compares
 * results, so the rows also record edge cases: empty input, indices out of range, moved files and
 * fractions outside 0–1.
 */
#include "diagnostics/selftest/ListUtil.h"
#include "editor/EditorModel.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A level curve with a bump every 100 windows, so any 600-window stretch can be aligned.
QList<double> listUtilCurve(qsizetype count, int delay = 0) {
    // Every window sits at the -70 floor except a six-window bump, for example with delay 3
    // windows 3..8 get -12 down to -17.
    QList<double> levels(count, -70.0);
    for (qsizetype i = 0; i < count; ++i)
        if ((i - delay) % 100 >= 0 && (i - delay) % 100 < 6)
            levels[i] = -12.0 - double((i - delay) % 100);
    return levels;
}

TEST(ListUtil, LagsOnlyWhereSixHundredWindowsFit) {
    const struct {
        const char *name;
        QList<double> fractions;
        qsizetype countA, countB;
        int delay;
        // The rows expect 99 wherever no lag can be taken: exactly 600 windows, a too-short second
        // curve, or a fraction outside 0–1; 601 windows is already enough.
        QList<int> expected;
    } rows[] = {
        {"no fractions", {}, 2000, 2000, 0, {}},
        {"600 values", {0, 0.5}, 600, 600, 0, {99, 99}},
        {"601 values at 0", {0}, 601, 601, 0, {0}},
        {"identical", {0, 0.25, 0.5}, 2000, 2000, 0, {0, 0, 0}},
        {"b three later", {0, 0.3}, 2000, 2000, 3, {3, 3}},
        {"b too short", {0.5}, 2000, 1200, 0, {99}},
        {"a fraction past the end", {1.0}, 2000, 2000, 0, {99}},
        {"a negative fraction", {-0.5}, 2000, 2000, 0, {99}},
    };
    for (const auto &row : rows) {
        const QList<int> got = SelfTest::lags(row.fractions, listUtilCurve(row.countA),
                                              listUtilCurve(row.countB, row.delay));
        EXPECT_EQ(got, row.expected) << row.name;
    }
}

TEST(ListUtil, IdsAndFiles) {
    const Clip a(QUuid::createUuid(), ClipKind::video, 0, 1);
    const Clip b(QUuid::createUuid(), ClipKind::video, 1, 1);
    EXPECT_EQ(SelfTest::clipIDs({1, 0}, {a, b}), (QList<QUuid>{b.id, a.id}));
    // Indices out of range give a null id in their place, so the result keeps one entry per index.
    EXPECT_EQ(SelfTest::clipIDs({2, -1}, {a, b}), (QList<QUuid>{QUuid(), QUuid()}));
    EXPECT_TRUE(SelfTest::clipIDs({}, {a}).isEmpty());

    QTemporaryDir dir;
    MediaAsset here, moved;
    here.path = dir.filePath(u"here.wav"_s);
    moved.path = dir.filePath(u"moved.wav"_s);
    for (const QString &path : {here.path, moved.path}) {
        QFile file(path);
        // Opening for writing creates each file empty, and the QFile closes as the loop body ends.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(SelfTest::assetIDs({here, moved}), (QList<QUuid>{here.id, moved.id}));
    EXPECT_TRUE(SelfTest::allFilesExist({here, moved}));
    ASSERT_TRUE(QFile::rename(moved.path, dir.filePath(u"elsewhere.wav"_s)));
    EXPECT_FALSE(SelfTest::allFilesExist({here, moved}));
    EXPECT_TRUE(SelfTest::allFilesExist({}));
}

TEST(ListUtil, LoadedMeansNotWaitingForAFirstRead) {
    EditorModel model(QString(), false);
    // An empty list counts as loaded.
    EXPECT_TRUE(SelfTest::allLoaded({}, model));
    MediaAsset unread;
    unread.path = u"/nonexistent/never-read.mp4"_s;
    // A model that never opened the asset still waits for its first read.
    EXPECT_FALSE(SelfTest::allLoaded({unread}, model));
}

} // namespace
