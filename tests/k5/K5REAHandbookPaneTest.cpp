/*
 * Tests K5REAHandbookPane: its summary and export name taken from the source path, one method mark
 * per row, a single expanded row, and background runs of the rule measurement and the export, each
 * reporting through note(). setRunForTesting and setExportForTesting swap in runners, so a stopped
 * or failed run can be checked to keep the earlier findings. One test uses the real runner under
 * /usr/bin/python3 and the real export. The interpreter path is stored in UserDefaults under
 * K5REABook::pythonKey, and tests remove it afterwards so later tests start from the default.
 */
#include "K5ReferenceFixtures.h"

#include "k5/rea/K5REAHandbookPane.h"
#include "k5/rea/K5REARun.h"
#include "platform/UserDefaults.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

K5ReferenceScan handbookPaneScan() {
    const auto scanned = K5ReferenceScan::scan(QUrl::fromLocalFile(k5FourShots()));
    EXPECT_TRUE(scanned.ok()) << scanned.message().toStdString();
    return scanned.ok() ? scanned.value() : K5ReferenceScan();
}

// The rows tile the scan, from each start to the next and the last one to scan.duration, so
// checkPlan accepts them. Only the title and one text field are set.
QList<K5REAShot> handbookPanePlan(const K5ReferenceScan &scan) {
    QList<K5REAShot> shots;
    for (qsizetype i = 0; i < scan.starts.size(); ++i) {
        const double end = i + 1 < scan.starts.size() ? scan.starts[i + 1] : scan.duration;
        shots.append({QUuid::createUuid(),
                      scan.starts[i],
                      end,
                      u"镜头 %1"_s.arg(i + 1),
                      {},
                      {},
                      {},
                      u"本地模板"_s,
                      std::nullopt});
    }
    return shots;
}

// QTest::qWaitFor processes events while it waits, up to 180 s, for the task to finish. It returns
// false on timeout, and the callers assert on that.
bool handbookPaneSettles(const K5REAHandbookPane &pane) {
    return QTest::qWaitFor([&] { return !pane.busy(); }, 180000);
}

} // namespace

// The summary counts the rows and names the file. The export name drops the extension. Before any
// run, every row's methodText is notRun.
TEST(K5REAHandbookPane, SummaryAndExportNameNameTheFile) {
    K5ReferenceScan scan;
    scan.source.path = u"/片库/广告.mp4"_s;
    QList<K5REAShot> rows;
    for (int i = 0; i < 12; ++i)
        rows.append({QUuid::createUuid(), double(i), double(i + 1), {}, {}, {}, {}, {}, {}});
    const K5REAHandbookPane pane(scan, rows);
    EXPECT_EQ(pane.summary(), u"12 个已审片段 · 广告.mp4"_s);
    EXPECT_EQ(pane.proposedExportName(), u"广告-制作手册"_s);
    EXPECT_EQ(pane.methodText(rows[0].id), K5REAHandbookPane::notRun);
    EXPECT_EQ(K5REAHandbookPane::methods, (QStringList{u"实拍"_s, u"AI 生成"_s, u"代码／模板"_s,
                                                       u"3D／动画"_s, u"混合制作"_s, u"其他"_s}));
}

TEST(K5REAHandbookPane, MarksAndTheOneOpenGroup) {
    K5ReferenceScan scan;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    K5REAHandbookPane pane(scan,
                           {{a, 0, 1, {}, {}, {}, {}, {}, {}}, {b, 1, 2, {}, {}, {}, {}, {}, {}}});
    pane.setReview(a, u"实拍"_s);
    EXPECT_EQ(pane.review(a), u"实拍"_s);
    // Marking a row unmarked clears it: review() returns empty and reviews() no longer holds the
    // id.
    pane.setReview(a, K5REAHandbookPane::unmarked);
    EXPECT_EQ(pane.review(a), u""_s);
    EXPECT_FALSE(pane.reviews().contains(a));
    pane.setExpanded(a, true);
    // Only one row can be open, so opening b closes a.
    pane.setExpanded(b, true);
    EXPECT_EQ(pane.expanded(), b);
    pane.setExpanded(a, false); // a is already closed: b stays open
    EXPECT_EQ(pane.expanded(), b);
    pane.setExpanded(b, false);
    EXPECT_FALSE(pane.expanded().has_value());
    pane.stop(); // no task: nothing happens
    EXPECT_EQ(pane.note(), u""_s);
}

TEST(K5REAHandbookPane, AFakeCoreRunsAndAStopKeepsTheFindings) {
    K5ReferenceScan scan;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    K5REAHandbookPane pane(scan,
                           {{a, 0, 1, {}, {}, {}, {}, {}, {}}, {b, 1, 2, {}, {}, {}, {}, {}, {}}});
    QString seenPython;
    // This runner labels the first row and leaves the second bare, and records which interpreter
    // it was given.
    pane.setRunForTesting([&](const K5ReferenceScan &, const QList<K5REAShot> &rows,
                              const QString &python, const K5ReferenceCancelPtr &) {
        seenPython = python;
        K5REAFinding labelled;
        labelled.id = rows[0].id;
        labelled.label = u"实拍"_s;
        K5REAFinding bare;
        bare.id = rows[1].id;
        return K5ReferenceOutcome<QList<K5REAFinding>>(QList<K5REAFinding>{labelled, bare});
    });
    pane.choosePython(u"/opt/py/bin/python3"_s);
    EXPECT_EQ(pane.note(), u"已选 python3，点击运行后才读取视频。"_s);
    // runRules turns busy on and sets the measuring note at once, before the runner finishes.
    pane.runRules();
    EXPECT_TRUE(pane.busy());
    EXPECT_EQ(pane.note(), K5REAHandbookPane::measuring);
    ASSERT_TRUE(handbookPaneSettles(pane));
    EXPECT_EQ(seenPython, u"/opt/py/bin/python3"_s);
    EXPECT_EQ(pane.note(), u"已完成 2 段测量，请复核制作方式。"_s);
    EXPECT_EQ(pane.methodText(a), *pane.finding(a)->productionMethodText());
    // The labelled row shows its finding's sentence. The bare row, which has no label, shows
    // tooFewFrames.
    EXPECT_EQ(pane.methodText(b), K5REAHandbookPane::tooFewFrames);

    // A run that waits until it is stopped: the earlier findings stay.
    const QList<K5REAFinding> before = pane.findings();
    // The runner polls the cancel flag every 5 ms and returns Cancelled once stop() sets it.
    pane.setRunForTesting([](const K5ReferenceScan &, const QList<K5REAShot> &, const QString &,
                             const K5ReferenceCancelPtr &cancel) {
        while (!cancel->isCancelled())
            QThread::msleep(5);
        return K5ReferenceOutcome<QList<K5REAFinding>>(K5Cancelled{});
    });
    pane.runRules();
    // Marks are refused while a task is busy, so the row stays unmarked.
    pane.setReview(a, u"其他"_s); // ignored while busy
    EXPECT_EQ(pane.review(a), u""_s);
    pane.stop();
    ASSERT_TRUE(handbookPaneSettles(pane));
    EXPECT_EQ(pane.note(), K5REAHandbookPane::runStopped);
    EXPECT_EQ(pane.findings(), before);

    // A failed run shows its sentence and keeps them too.
    pane.setRunForTesting([](const K5ReferenceScan &, const QList<K5REAShot> &, const QString &,
                             const K5ReferenceCancelPtr &) {
        // The problem's sentence becomes the note word for word.
        return K5ReferenceOutcome<QList<K5REAFinding>>(K5Problem{K5REABook::measurementFailed});
    });
    pane.runRules();
    ASSERT_TRUE(handbookPaneSettles(pane));
    EXPECT_EQ(pane.note(), K5REABook::measurementFailed);
    EXPECT_EQ(pane.findings(), before);
    // Removes the interpreter path chosen above so later tests see the default.
    UserDefaults::remove(K5REABook::pythonKey);
}

TEST(K5REAHandbookPane, TheRealCoreRunsAndTheRealExportWritesWithTheMarks) {
    const K5ReferenceScan scan = handbookPaneScan();
    const QList<K5REAShot> rows = handbookPanePlan(scan);
    ASSERT_EQ(rows.size(), 4);
    K5REAHandbookPane pane(scan, rows);

    // The real runner with an interpreter that is not there: its own sentence, no findings.
    UserDefaults::setValue(K5REABook::pythonKey, u"/nonexistent/python3"_s);
    // The real runner with an interpreter that does not exist ends with noPython and produces no
    // findings.
    pane.runRules();
    ASSERT_TRUE(handbookPaneSettles(pane));
    EXPECT_EQ(pane.note(), K5REABook::noPython);
    EXPECT_TRUE(pane.findings().isEmpty());

    // The real core under the system's Python, which has NumPy and OpenCV.
    UserDefaults::setValue(K5REABook::pythonKey, u"/usr/bin/python3"_s);
    pane.runRules();
    ASSERT_TRUE(handbookPaneSettles(pane));
    EXPECT_EQ(pane.note(), u"已完成 4 段测量，请复核制作方式。"_s);
    ASSERT_EQ(pane.findings().size(), 4);
    EXPECT_NE(pane.methodText(rows[0].id), K5REAHandbookPane::notRun);
    UserDefaults::remove(K5REABook::pythonKey);
    // With the key removed, pythonPath falls back to defaultPython.
    EXPECT_EQ(K5REAHandbookPane::pythonPath(), K5REABook::defaultPython());

    pane.setReview(rows[1].id, u"AI 生成"_s);
    QTemporaryDir out;
    const QString destination = out.filePath(pane.proposedExportName());
    pane.exportHandbook(destination);
    // The exporting note is set as soon as the export starts. The final note counts the four
    // keyframes, one per row.
    EXPECT_EQ(pane.note(), K5REAHandbookPane::exporting);
    ASSERT_TRUE(handbookPaneSettles(pane));
    EXPECT_EQ(pane.note(), u"已导出制作手册和 4 张原片关键帧。"_s);
    EXPECT_EQ(pane.lastExport(), destination);
    QFile handbook(destination + u"/handbook.json"_s);
    ASSERT_TRUE(handbook.open(QIODevice::ReadOnly));
    const QByteArray written = handbook.readAll();
    EXPECT_TRUE(written.contains(u"AI 生成"_s.toUtf8()));
    // The exact spacing after the colon shows that handbook.json is written in indented form.
    EXPECT_TRUE(written.contains("\"localRuleAnalysisRan\": true"));

    // The same folder again: refused, the last export kept.
    pane.exportHandbook(destination);
    ASSERT_TRUE(handbookPaneSettles(pane));
    EXPECT_EQ(pane.note(), K5REABook::destinationExists);
    EXPECT_EQ(pane.lastExport(), destination);

    // A stopped export says so.
    pane.setExportForTesting([](const K5ReferenceScan &, const QList<K5REAShot> &,
                                const QList<K5REAFinding> &, const QHash<QUuid, QString> &,
                                const QString &, const K5ReferenceCancelPtr &cancel) {
        while (!cancel->isCancelled())
            QThread::msleep(5);
        return K5ReferenceOutcome<K5Done>(K5Cancelled{});
    });
    // Stopping a running export gives exportCancelled and leaves lastExport unchanged.
    pane.exportHandbook(out.filePath(u"other"_s));
    pane.stop();
    ASSERT_TRUE(handbookPaneSettles(pane));
    EXPECT_EQ(pane.note(), K5REAHandbookPane::exportCancelled);
    EXPECT_EQ(pane.lastExport(), destination);
}

// An empty plan fails checkPlan, so both the run and the export end with planChanged and nothing
// is written.
TEST(K5REAHandbookPane, NoRowsGiveThePlanSentenceForBothActions) {
    const K5ReferenceScan scan = handbookPaneScan();
    K5REAHandbookPane pane(scan, {});
    EXPECT_TRUE(pane.summary().startsWith(u"0 个已审片段 · "_s));
    pane.runRules();
    ASSERT_TRUE(handbookPaneSettles(pane));
    EXPECT_EQ(pane.note(), K5REABook::planChanged);
    QTemporaryDir out;
    pane.exportHandbook(out.filePath(u"x"_s));
    ASSERT_TRUE(handbookPaneSettles(pane));
    EXPECT_EQ(pane.note(), K5REABook::planChanged);
    EXPECT_FALSE(QFileInfo::exists(out.filePath(u"x"_s)));
}
