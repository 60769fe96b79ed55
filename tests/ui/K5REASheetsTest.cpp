// The reference review's two side sheets with real media: the handbook (findings from a fake
// core, one evidence group open, a mark, the setup sheet) and the Renoise sheet against the
// fake command-line tool (a result, then the tab switched to another project). Pictures are
// checked by pixels at computed places and written under build/screens.
#include "ScreensFolder.h"

#include "../k5/K5ReferenceFixtures.h"

#include "editor/EditorModel.h"
#include "k5/rea/K5REARun.h"
#include "ui/k5/K5LocalShotEvidenceView.h"
#include "ui/k5/K5REAHandbookSheet.h"
#include "ui/k5/K5REASetupSheet.h"
#include "ui/k5/K5RenoiseSheet.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUrl>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Drives the reference review's handbook sheet and Renoise sheet through real widgets, checking
// both their state and the pixels they draw. The helpers scan the four-shot fixture clip, cut it
// into one plan row per detected start, find visible labels by substring, and sample grabbed
// pixels at places mapped from child widgets into the sheet's coordinates. The handbook test swaps
// the pane's run for canned findings, then runs it, marks a row, opens evidence groups and opens
// the setup sheet, in that order because each later step needs the findings. The Renoise test
// points the client at temporary folders, a narrow environment and a fake script, gets a result
// and saves a report, then renames the project and watches the pane reset. Each test-only static
// it sets is set back before the test ends.
K5ReferenceScan reaSheetsScan() {
    const auto scanned = K5ReferenceScan::scan(QUrl::fromLocalFile(k5FourShots()));
    EXPECT_TRUE(scanned.ok()) << scanned.message().toStdString();
    // A failed scan is reported but still hands back an empty default scan, so the handbook test's
    // row-count assertion stops the test instead of going on with no shots.
    return scanned.ok() ? scanned.value() : K5ReferenceScan();
}

QList<K5REAShot> reaSheetsPlan(const K5ReferenceScan &scan) {
    QList<K5REAShot> shots;
    for (qsizetype i = 0; i < scan.starts.size(); ++i) {
        // Each shot ends where the next one starts, and the last ends at the clip's duration;
        // starts {0, 1.5, 3, 4.5} with duration 6 would give 0–1.5, 1.5–3, 3–4.5 and 4.5–6. No
        // starts gives no rows.
        const double end = i + 1 < scan.starts.size() ? scan.starts[i + 1] : scan.duration;
        // Every row gets a fresh id, which later keys the findings, the marks and the evidence
        // lookups; titles count from 1.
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

// Matches by substring and only among labels visible relative to root, so text inside collapsed or
// hidden parts does not count.
bool reaSheetsShows(QWidget *root, const QString &text) {
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root) && label->text().contains(text))
            return true;
    return false;
}

// The picture's pixel at the middle of `widget`, as the sheet's grab shows it.
QColor reaSheetsPixel(const QImage &picture, QWidget *sheet, QWidget *widget, QPoint offset = {}) {
    // The centre is mapped into the sheet's coordinates because the picture is the sheet's grab,
    // not the widget's own.
    const QPoint at = widget->mapTo(sheet, widget->rect().center() + offset);
    const double ratio = picture.devicePixelRatio();
    // The grab is in device pixels, so logical coordinates are scaled; at ratio 2 the point (100,
    // 40) reads pixel (200, 80).
    return picture.pixelColor(int(at.x() * ratio), int(at.y() * ratio));
}

int reaSheetsInk(const QImage &picture, QWidget *sheet, QWidget *label) {
    // Pixels clearly darker than the background inside the label: its text was drawn.
    const QRect box(label->mapTo(sheet, QPoint(0, 0)), label->size());
    // The background is taken one pixel inside the label's bottom-right corner, on the assumption
    // that no text reaches it.
    const QColor background = picture.pixelColor(box.right() - 1, box.bottom() - 1);
    int ink = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
        for (int x = box.left(); x <= box.right(); ++x)
            if (std::abs(picture.pixelColor(x, y).lightness() - background.lightness()) > 60)
                ++ink;
    return ink;
}

} // namespace

TEST(K5REAHandbookSheetView, FindingsOneEvidenceGroupOpenAndTheSetupSheet) {
    const K5ReferenceScan scan = reaSheetsScan();
    const QList<K5REAShot> rows = reaSheetsPlan(scan);
    ASSERT_EQ(rows.size(), 4);
    K5REAHandbookSheet sheet(scan, rows);
    // The run ignores the scan, the text argument and the cancel pointer and returns one finding
    // per row, with that row's id and span and the same two evidence lines, so no real core is
    // needed.
    sheet.pane().setRunForTesting([](const K5ReferenceScan &, const QList<K5REAShot> &rows,
                                     const QString &, const K5ReferenceCancelPtr &) {
        QList<K5REAFinding> findings;
        for (const K5REAShot &row : rows) {
            K5REAFinding f;
            f.id = row.id;
            f.start = row.start;
            f.end = row.end;
            f.label = u"实拍"_s;
            f.evidence = QStringList{u"调色板 95% 覆盖 41 色"_s, u"相邻帧变化 0.12"_s};
            findings.append(f);
        }
        return K5ReferenceOutcome<QList<K5REAFinding>>(findings);
    });
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_GE(sheet.width(), 650);
    // Before any run the header already shows the row count and the clip's file name, and the
    // status reads notRun.
    EXPECT_TRUE(reaSheetsShows(&sheet, u"4 个已审片段 · four-shots.mp4"_s));
    EXPECT_TRUE(reaSheetsShows(&sheet, K5REAHandbookPane::notRun));

    QTest::mouseClick(sheet.runButton(), Qt::LeftButton);
    // While the run is busy, Run is disabled and Stop is visible.
    EXPECT_FALSE(sheet.runButton()->isEnabled());
    EXPECT_TRUE(sheet.stopButton()->isVisible());
    // Escape does nothing while busy.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.pane().busy(); }, 60000));
    // The sheet is still visible after up to 60 s of waiting, which shows the earlier Escape was
    // ignored.
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_EQ(sheet.noteLabel()->text(), u"已完成 4 段测量，请复核制作方式。"_s);
    // Both optionals are dereferenced, so the first row must have a finding that carries a
    // production method text.
    EXPECT_TRUE(reaSheetsShows(&sheet, *sheet.pane().finding(rows[0].id)->productionMethodText()));

    sheet.markPicker(1)->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, so the signal is emitted by hand as a person's
    // choice would; index 2 of the second row's picker must store "AI 生成".
    emit sheet.markPicker(1)->activated(2);
    EXPECT_EQ(sheet.pane().review(rows[1].id), u"AI 生成"_s);

    QTest::mouseClick(sheet.evidenceToggle(0), Qt::LeftButton);
    ASSERT_TRUE(sheet.evidenceView(0));
    QTest::mouseClick(sheet.evidenceToggle(1), Qt::LeftButton);
    // Opening the second group closes the first.
    EXPECT_FALSE(sheet.evidenceView(0)) << "one group open at a time";
    K5LocalShotEvidenceView *view = sheet.evidenceView(1);
    ASSERT_TRUE(view);
    // Evidence is built from the real media and can take up to 120 s.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !view->evidence().loading(); }, 120000));
    EXPECT_TRUE(view->shownTexts().contains(u"原片无容器字幕轨。"_s));
    EXPECT_TRUE(reaSheetsShows(&sheet, u"相邻帧变化 0.12"_s));
    // A short wait lets pending paints finish before the grab.
    QTest::qWait(50);
    const QImage picture = sheet.grab().toImage();
    ASSERT_TRUE(picture.save(screensFolder() + u"/k5-handbook.png"_s));
    // Shot 2 is flat blue (0x3050a0): the keyframe's middle shows it.
    const QColor middle = reaSheetsPixel(picture, &sheet, view->picture());
    // A tolerance of 24 per channel absorbs scaling and encoding drift; green is not checked.
    EXPECT_LT(std::abs(middle.red() - 0x30), 24);
    EXPECT_LT(std::abs(middle.blue() - 0xa0), 24);
    ASSERT_TRUE(view->grab().toImage().save(screensFolder() + u"/k5-evidence.png"_s));

    // The setup sheet from the menu, without touching the note or busy.
    const QString note = sheet.noteLabel()->text();
    sheet.showSetup();
    K5REASetupSheet *setup = sheet.findChild<K5REASetupSheet *>();
    ASSERT_TRUE(setup);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(setup));
    // Opening the setup sheet must leave the handbook's note untouched.
    EXPECT_EQ(sheet.noteLabel()->text(), note);
    ASSERT_TRUE(setup->copyButton());
    QTest::mouseClick(setup->copyButton(), Qt::LeftButton);
    // After a second click the button still reads "命令已复制".
    QTest::mouseClick(setup->copyButton(), Qt::LeftButton);
    EXPECT_EQ(setup->copyButton()->text(), u"命令已复制"_s);
    QLabel *command = setup->findChild<QLabel *>(u"setupCommand"_s);
    ASSERT_TRUE(command);
    // The shown command runs a single-quoted path through /bin/bash.
    EXPECT_TRUE(command->text().startsWith(u"/bin/bash '"_s));
    const QImage setupPicture = setup->grab().toImage();
    ASSERT_TRUE(setupPicture.save(screensFolder() + u"/k5-rea-setup.png"_s));
    // More than 50 ink pixels means the command label really drew its text rather than staying
    // blank.
    EXPECT_GT(reaSheetsInk(setupPicture, setup, command), 50);
    QTest::keyClick(setup, Qt::Key_Return);
    // Return closes the setup sheet; the wait allows the hide to take effect.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !setup->isVisible(); }, 5000));

    // Without the core folder only the texts and "完成" remain.
    K5REASetupSheet::setCoreFolderForTesting(u"/nonexistent"_s);
    K5REASetupSheet bare;
    EXPECT_FALSE(bare.copyButton());
    // Set back to an empty string so the override does not carry into later setup sheets.
    K5REASetupSheet::setCoreFolderForTesting(QString());
}

TEST(K5RenoiseSheetView, AResultThenTheProjectSwitched) {
    QTemporaryDir config;
    QTemporaryDir temporary;
    QTemporaryDir projects;
    QDir(config.path()).mkpath(u"fake-renoise"_s);
    K5RenoiseClient::setTemporaryForTesting(temporary.path());
    // The tool sees only PATH and an XDG_CONFIG_HOME pointing at the temporary config folder,
    // where the fake reads its mode file.
    K5RenoiseClient::setEnvironmentForTesting(
        {u"PATH=/usr/bin:/bin"_s, u"XDG_CONFIG_HOME="_s + config.path()});
    {
        QFile mode(config.filePath(u"fake-renoise/mode"_s));
        ASSERT_TRUE(mode.open(QIODevice::WriteOnly));
        // The block ends before the sheet starts, so the file is closed and written by the time
        // the fake tool reads it.
        mode.write("account=signed-in\n");
    }
    const QString project = projects.filePath(u"甲.lumo"_s);
    // An empty project file gives the model a real path to follow.
    QFile(project).open(QIODevice::WriteOnly);
    EditorModel model{QString()};
    model.setFileURL(project);

    // The span 1.5 to 4 s should be shown as 1.500–4.000 with length 4 − 1.5 = 2.500 s.
    K5RenoiseSheet sheet(model, k5FourShots(), 1.5, 4, u"慢推，保留构图"_s, std::nullopt);
    sheet.pane().setLocatorForTesting([] {
        // The locator returns the fake script from the tests folder instead of searching for the
        // real tool.
        return std::optional<QString>(QStringLiteral(LUMO_K5_TESTS_DIR "/fake_renoise.py"));
    });
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    EXPECT_TRUE(reaSheetsShows(&sheet, u"原片 1.500–4.000 秒 · 2.500 秒"_s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.pane().checked(); }, 60000));
    // With the signed-in mode the key field stays hidden.
    EXPECT_FALSE(sheet.keyField()->isVisible());
    EXPECT_FALSE(sheet.analyzeButton()->isEnabled());
    QTest::mouseClick(sheet.consentToggle(), Qt::LeftButton);
    // Analyze is only enabled once consent is ticked.
    EXPECT_TRUE(sheet.analyzeButton()->isEnabled());
    QTest::mouseClick(sheet.analyzeButton(), Qt::LeftButton);
    // Consent is cleared as soon as analysis starts, so another run needs it ticked again.
    EXPECT_FALSE(sheet.consentToggle()->isChecked());
    // On timeout the pane's status is printed to explain the failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.pane().output().has_value(); }, 180000))
        << sheet.pane().status().toStdString();
    EXPECT_TRUE(reaSheetsShows(&sheet, u"云端分析 · renoise-fake-1"_s));
    EXPECT_TRUE(reaSheetsShows(&sheet, u"1.500–3.000 s  彩条"_s));
    QTest::qWait(50);
    const QImage result = sheet.grab().toImage();
    ASSERT_TRUE(result.save(screensFolder() + u"/k5-renoise.png"_s));
    // Over 30 ink pixels shows the status label actually drew text.
    EXPECT_GT(reaSheetsInk(result, &sheet, sheet.statusLabel()), 30);
    QTemporaryDir out;
    K5RenoiseSheet::setSaveChooserForTesting(
        [&](const QString &proposed) { return std::optional<QString>(out.filePath(proposed)); });
    sheet.saveReport();
    // Cleared right after use so later saves do not write into a folder that is about to be
    // removed.
    K5RenoiseSheet::setSaveChooserForTesting({});
    EXPECT_TRUE(QFile::exists(out.filePath(u"Renoise-片段分析.json"_s)));

    // The tab saves under another name: the result, the key and the check go.
    const QString other = projects.filePath(u"乙.lumo"_s);
    QFile(other).open(QIODevice::WriteOnly);
    // Saving the tab under another name must drop the result, the key and the check.
    model.setFileURL(other);
    EXPECT_EQ(sheet.pane().status(), K5RenoisePane::switched);
    EXPECT_FALSE(sheet.resultBox()->isVisible());
    EXPECT_TRUE(sheet.keyField()->isVisible());
    EXPECT_TRUE(sheet.keyField()->text().isEmpty());
    QTest::qWait(50);
    const QImage switched = sheet.grab().toImage();
    ASSERT_TRUE(switched.save(screensFolder() + u"/k5-renoise-switched.png"_s));
    EXPECT_GT(reaSheetsInk(switched, &sheet, sheet.statusLabel()), 30);
    K5RenoiseClient::setTemporaryForTesting({});
    // Both client overrides are cleared so later tests use the default temporary folder and
    // environment.
    K5RenoiseClient::setEnvironmentForTesting({});
}
