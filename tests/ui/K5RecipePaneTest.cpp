// The recipe pane and its review sheet in a window of their own over a real editor model, a
// saved document, a job store and the loopback member fake: keys and clicks choose the mode,
// the open panel adds files, the row's button removes one, the check opens the sheet, "取消"
// closes it and "确认提交一次" submits once. Pictures of both go to build/screens/.
#include "KitFixtures.h"
#include "ScreensFolder.h"

#include "../k5/K5RecipeFixtures.h"

#include "k5/orlo/K5OrloWorkflow.h"
#include "model/K5ShotProject.h"
#include "ui/k5/K5OrloReviewSheet.h"
#include "ui/k5/K5OrloWorkflowPane.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/ThemeStore.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace k5recipe;

namespace k5recipepane {

// Pictures use one CJK face whatever the machine has, with the program's widget palette.
struct PaneFont {
    // Builds the workflow pane in a plain 380×520 window over a recipe test tab, then drives it
    // with keys, clicks and the real file dialog, reading back the session's state and the labels.
    // The helpers find visible labels by exact text and removal buttons by accessible name, and
    // they answer the pane's open panel by setting its folder and selection and pressing Return.
    // Order matters: the mode and files are set before the check, the check must finish before a
    // review sheet exists, and two sheets are dismissed before the third is confirmed so that the
    // single create can be counted. PaneFont keeps the previous application font and palette and
    // restores them on destruction. The second test puts markup in a recipe name and expects every
    // label to show it as plain text.
    QFont before = QApplication::font();
    QPalette palette = QApplication::palette();
    PaneFont() {
        QApplication::setFont(QFont(u"Noto Sans CJK SC"_s));
        QApplication::setPalette(ThemeStore::widgetPalette());
    }
    ~PaneFont() {
        QApplication::setFont(before);
        QApplication::setPalette(palette);
    }
};

// Unlike the substring search in the sheets test, this needs the whole text to match.
bool paneShows(QWidget *root, const QString &text) {
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root) && label->text() == text)
            return true;
    return false;
}

// Returns the first visible label with exactly this text, or null when none matches.
QLabel *paneLabel(QWidget *root, const QString &text) {
    for (QLabel *label : root->findChildren<QLabel *>())
        if (label->isVisibleTo(root) && label->text() == text)
            return label;
    return nullptr;
}

// A file row's remove button is known only by its accessible name, "移除 " followed by the file
// name.
IconButton *removeButton(QWidget *root, const QString &name) {
    for (IconButton *button : root->findChildren<IconButton *>())
        if (button->isVisibleTo(root) && button->accessibleName() == u"移除 "_s + name)
            return button;
    return nullptr;
}

// Answers the pane's open panel with files of one folder, as a person picking them would.
void answerPanel(K5OrloWorkflowPane *pane, const QStringList &names, const QString &folder) {
    // Polls up to 10 s for a visible panel; in a void helper a failed ASSERT only leaves the
    // helper, so the caller's next assertions report the failure.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->filePanel() && pane->filePanel()->isVisible(); },
                                10000));
    QFileDialog *panel = pane->filePanel();
    panel->setDirectory(folder);
    QStringList quoted;
    for (const QString &name : names)
        quoted.append(u'"' + name + u'"');
    // A single name is selected as is; several are each quoted and joined by spaces, e.g. "a.png"
    // "b.png", the form the dialog's name field takes for many files.
    panel->selectFile(names.size() == 1 ? names.first() : quoted.join(u' '));
    QTest::keyClick(panel, Qt::Key_Return);
}

} // namespace k5recipepane

using namespace k5recipepane;

class K5RecipePaneView : public KitTest {};

TEST_F(K5RecipePaneView, PaneAndReviewDrivenThroughTheWindow) {
    // Every test here needs the shared loopback member fake to be running.
    ASSERT_TRUE(K5MemberFake::shared().ready());
    PaneFont font;
    RecipeTab t;
    const QString folder = t.f.dir.filePath(u"素材"_s);
    QDir().mkpath(folder);
    // The names cover a space, markup-like text and a long name; each picture is 640×360.
    for (const QString &name :
         {u"雨夜 街头.png"_s, u"<b>x.png"_s, u"尾帧-霓虹灯下的长镜头结尾.jpg"_s})
        ASSERT_TRUE(k5Picture(folder + u'/' + name, 640, 360)) << qPrintable(name);

    QWidget window;
    window.resize(380, 520);
    auto *column = new QVBoxLayout(&window);
    column->setContentsMargins(16, 16, 16, 16);
    // The pane is parented to the window, so it is destroyed with it.
    auto *pane = new K5OrloWorkflowPane(*t.m, t.shot(), *t.jobs, &window);
    column->addWidget(pane);
    column->addStretch(1);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // The member catalogue loads before any picker holds entries.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->session().loading(); }, 30000));

    EXPECT_TRUE(paneShows(pane, u"ORLO-PC 成员目录"_s));
    // A build naming none of the maker's recipe ids says why their versions never show.
    const QString makerNote = u"此版本未配置作者的四个配方编号（构建设置 LUMO_K5_MAKER_RECIPES），"
                              u"作者的四个 1.3.0 配方版本无法核验成片节点，一律不予列出和执行。"_s;
    // The maker note shows exactly when the build names no maker recipes.
    EXPECT_EQ(paneShows(pane, makerNote), makerRecipeCount() == 0);
    EXPECT_EQ(pane->catalogueNote()->isVisible(), makerRecipeCount() == 0);
    EXPECT_FALSE(pane->progressRow()->isVisible());
    ASSERT_TRUE(pane->recipePicker()->isVisible());
    EXPECT_EQ(pane->recipePicker()->currentText(), u"参考生视频 · 2.4.0"_s);
    EXPECT_EQ(pane->modePicker()->currentText(), u"纯文字 · T2VA"_s);
    EXPECT_EQ(pane->modePicker()->count(), 5);
    EXPECT_EQ(pane->secondsStepper()->text(), u"时长 6 秒"_s);
    EXPECT_EQ(pane->secondsStepper()->maximum(), 10);
    EXPECT_EQ(pane->ratioPicker()->currentText(), u"16:9"_s);
    EXPECT_TRUE(pane->hintLabel()->isVisible()) << "text mode";
    EXPECT_TRUE(pane->checkButton()->isEnabled());

    // The last mode by key: references, whose image slot takes up to three files.
    pane->modePicker()->setFocus();
    // End picks the last of the five modes, which must be references.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);
    EXPECT_EQ(pane->session().mode(), K5OrloMode::references);
    EXPECT_FALSE(pane->hintLabel()->isVisible());
    QPushButton *images = pane->chooseButton(K5OrloRole::images);
    ASSERT_TRUE(images && images->isVisible());
    EXPECT_EQ(images->text(), u"选择参考图"_s);
    QTest::mouseClick(images, Qt::LeftButton);
    ASSERT_TRUE(pane->filePanel());
    EXPECT_EQ(pane->filePanel()->fileMode(), QFileDialog::ExistingFiles);
    EXPECT_EQ(pane->filePanel()->nameFilters(),
              QStringList{u"参考图 (*.png *.jpg *.jpeg *.webp)"_s});
    // Two files are picked in one go, which the ExistingFiles mode allows.
    answerPanel(pane, {u"雨夜 街头.png"_s, u"<b>x.png"_s}, folder);
    ASSERT_EQ(pane->session().files(K5OrloRole::images).size(), 2);
    QLabel *plain = paneLabel(pane, u"<b>x.png"_s);
    ASSERT_TRUE(plain) << "the file name is shown as it is";
    // Plain text keeps "<b>" literal instead of rendering it as bold markup.
    EXPECT_EQ(plain->textFormat(), Qt::PlainText);
    IconButton *remove = removeButton(pane, u"<b>x.png"_s);
    ASSERT_TRUE(remove);
    QTest::mouseClick(remove, Qt::LeftButton);
    // Removing one file keeps the other, as a local file URL.
    EXPECT_EQ(pane->session().files(K5OrloRole::images),
              QList<QUrl>{QUrl::fromLocalFile(folder + u"/雨夜 街头.png"_s)});
    EXPECT_FALSE(paneShows(pane, u"<b>x.png"_s));

    // The last-frame mode shows the hint; its slot takes one file.
    pane->modePicker()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    // Two steps up from references land on the last-frame mode.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    ASSERT_EQ(pane->session().mode(), K5OrloMode::last);
    // The image slot filled under references is empty after the mode changes.
    EXPECT_TRUE(pane->session().files().value(K5OrloRole::images).isEmpty());
    EXPECT_TRUE(pane->hintLabel()->isVisible());
    QPushButton *last = pane->chooseButton(K5OrloRole::last);
    ASSERT_TRUE(last);
    QTest::mouseClick(last, Qt::LeftButton);
    ASSERT_TRUE(pane->filePanel());
    EXPECT_EQ(pane->filePanel()->fileMode(), QFileDialog::ExistingFile);
    answerPanel(pane, {u"尾帧-霓虹灯下的长镜头结尾.jpg"_s}, folder);
    ASSERT_EQ(pane->session().files(K5OrloRole::last).size(), 1);
    ASSERT_TRUE(removeButton(pane, u"尾帧-霓虹灯下的长镜头结尾.jpg"_s));
    pane->secondsStepper()->setFocus();
    // One step up moves the length from 6 to 7 seconds.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
    EXPECT_EQ(pane->session().seconds(), 7);

    QTest::qWait(30);
    ASSERT_TRUE(window.grab().save(screensFolder() + u"/k5-recipe-pane.png"_s));

    // The check opens the review sheet.
    QTest::mouseClick(pane->checkButton(), Qt::LeftButton);
    // While checking, the button text changes and refresh is disabled.
    EXPECT_EQ(pane->checkButton()->text(), u"正在核对…"_s);
    EXPECT_FALSE(pane->refreshButton()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->reviewSheet() != nullptr; }, 60000))
        << qPrintable(pane->session().message());
    K5OrloReviewSheet *sheet = pane->reviewSheet();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    EXPECT_EQ(sheet->width(), 410);
    // The sheet is fixed at 410 wide and its scroll area stays at or below 170 high.
    EXPECT_LE(sheet->scrollArea()->height(), 170);
    const QStringList rows = sheet->rowTexts();
    ASSERT_GE(rows.size(), 7);
    EXPECT_EQ(rows[0], u"确认投递到 ORLO-PC"_s);
    EXPECT_EQ(rows[1], u"参考生视频 · minimax-k5-r2v-optimized@2.4.0"_s);
    EXPECT_EQ(rows[2], u"尾帧 · 请求生成 7 秒 · 16:9"_s);
    // The cut-in row and the prompt row are computed from the same shot and project the pane was
    // given.
    EXPECT_EQ(rows[3], cutInSummary(t.shot(), t.m->project()));
    EXPECT_EQ(rows[4], t.shot().prompt);
    EXPECT_EQ(rows[5], u"尾帧 · 尾帧-霓虹灯下的长镜头结尾.jpg"_s);
    EXPECT_EQ(rows.last(), u"其余采样参数沿用该配方版本的默认值。"_s);
    QTest::qWait(30);
    ASSERT_TRUE(sheet->grab().save(screensFolder() + u"/k5-recipe-review.png"_s));

    // "取消" closes it and keeps everything else.
    QTest::mouseClick(sheet->cancelButton(), Qt::LeftButton);
    // Cancel clears the pending review but keeps the chosen file and shows no message.
    EXPECT_FALSE(pane->session().review());
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->reviewSheet() == nullptr; }, 5000));
    EXPECT_EQ(pane->session().files(K5OrloRole::last).size(), 1);
    EXPECT_FALSE(pane->messageLabel()->isVisible());

    // Escape dismisses a second sheet the same way; a third is confirmed.
    QTest::mouseClick(pane->checkButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->reviewSheet() != nullptr; }, 60000));
    // Escape sent to the sheet has the same effect as "取消".
    QTest::keyClick(pane->reviewSheet(), Qt::Key_Escape);
    EXPECT_FALSE(pane->session().review());
    QTest::mouseClick(pane->checkButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane->reviewSheet() != nullptr; }, 60000));
    // The intent id and the create count are read before confirming so the single submit can be
    // checked.
    const QUuid intent = pane->session().review()->id;
    const qsizetype creates = t.creates();
    QTest::mouseClick(pane->reviewSheet()->confirmButton(), Qt::LeftButton);
    EXPECT_FALSE(pane->session().review());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->session().busy(); }, 60000));
    EXPECT_TRUE(pane->messageLabel()->isVisible());
    EXPECT_EQ(pane->messageLabel()->text(), K5RecipeSession::registeredText);
    // Exactly one create reaches the fake, and the ledger holds a job file under the intent's id.
    EXPECT_EQ(t.creates(), creates + 1);
    EXPECT_TRUE(QFileInfo::exists(K5Ledger::jobURL(intent)));
    // While the shot's job is in flight the check cannot start another one.
    EXPECT_FALSE(pane->checkButton()->isEnabled()) << "the shot's job is in flight";
}

TEST_F(K5RecipePaneView, OutsideTextsArePlain) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    RecipeTab t;
    t.setCatalogue({recipeContract(u"<b>粗</b>配方"_s)});
    // Both the catalogue and the detail answer serve the recipe with the markup name.
    t.send(u"/_control/detail"_s, recipeContract(u"<b>粗</b>配方"_s));
    K5OrloWorkflowPane pane(*t.m, t.shot(), *t.jobs);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane.session().loading(); }, 30000));
    // The picker shows the name with its tags unrendered.
    EXPECT_EQ(pane.recipePicker()->currentText(), u"<b>粗</b>配方 · 2.4.0"_s);
    for (QLabel *label : pane.findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << qPrintable(label->text());
    // The check is started on the session directly, with no click.
    pane.session().check();
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.reviewSheet() != nullptr; }, 60000))
        << qPrintable(pane.session().message());
    for (QLabel *label : pane.reviewSheet()->findChildren<QLabel *>())
        EXPECT_EQ(label->textFormat(), Qt::PlainText) << qPrintable(label->text());
    EXPECT_EQ(pane.reviewSheet()->rowTexts().value(1),
              u"<b>粗</b>配方 · minimax-k5-r2v-optimized@2.4.0"_s);
    // Rejecting dismisses the sheet before the test ends.
    pane.reviewSheet()->reject();
}
