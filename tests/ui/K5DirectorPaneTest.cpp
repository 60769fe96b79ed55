// The director sheet and the shot version history in a test window on a real editor model with
// a saved document: Escape through the window (the close confirmation while dirty, closing
// when clean), pictures of the empty sheet, a draft with its suggestion box and critique, a
// draft set aside while editing, and of the history; a run with the fake ACP agent that
// connects, shows its option pickers, drafts, and leaves no process behind when the sheet
// closes.
#include "ScreensFolder.h"

#include "../editor/EditorFixtures.h"

#include "k5/K5Jobs.h"
#include "k5/K5Network.h"
#include "k5/acp/K5AnalysisACP.h"
#include "k5/analysis/K5AnalysisViewModel.h"
#include "k5/director/K5DirectorSession.h"
#include "platform/sandbox/ProcessGroup.h"
#include "ui/k5/K5DirectorPane.h"
#include "ui/k5/K5ShotVersionHistory.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <qcoro/qcorosignal.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Stands in for the director's writer in the pane tests. Each call replies with the same model
// name, which the critique label later shows after the "·". Without json the reply is free text.
// With json it is a shots document of two rows: the first has slot 1 and 3.5 seconds, the second
// has no slot and a whole 4 seconds.
QCoro::Task<K5Result<K5DirectorCommands::WriterReply>> paneFakeAsk(std::shared_ptr<K5Wake> gate,
                                                                   bool held, bool json) {
    // `held` arrives by value at call time, so setting the test's flag to true affects only later
    // asks. Those wait on the gate's woken signal until the test calls wake(). With held false the
    // coroutine never suspends.
    if (held)
        co_await qCoro(gate.get(), &K5Wake::woken);
    if (!json)
        co_return K5DirectorCommands::WriterReply{
            u"节奏稳定，第二镜可再慢一些；品牌字样保持清晰。"_s, u"qwen3.8-27b"_s};
    // The second shot leaves out "slot", so parsing sees a slotted row and an unslotted one, and
    // seconds written both as a fraction and as an integer.
    const QByteArray reply = R"({"shots": [
        {"slot": 1, "title": "清晨街道", "prompt": "清晨的街道，薄雾里行人走过。", "seconds": 3.5},
        {"title": "夜晚灯火", "prompt": "夜晚的灯火，镜头缓缓推近。", "seconds": 4}]})";
    co_return K5DirectorCommands::WriterReply{QString::fromUtf8(reply), u"qwen3.8-27b"_s};
}

// Returns the first push button under root whose text matches exactly, visible or not, and nullptr
// when none does. EXPECT_TRUE or EXPECT_FALSE on the result therefore checks whether such a button
// exists.
QPushButton *paneButton(QWidget *root, const QString &text) {
    for (QPushButton *button : root->findChildren<QPushButton *>())
        if (button->text() == text)
            return button;
    return nullptr;
}

// The middle of `widget` in `picture` (a grab of `root` at device pixel ratio 1).
QColor paneProbe(const QImage &picture, QWidget *root, QWidget *widget, QPoint offset = {}) {
    // The offset is in the widget's own coordinates. An offset of (0,0) counts as none and falls
    // back to the centre.
    const QPoint at = widget->mapTo(root, offset.isNull() ? widget->rect().center() : offset);
    // Widget coordinates equal pixel coordinates only because the picture is a grab of root at
    // ratio 1.
    return picture.pixelColor(at);
}

// Gives each pane test an empty API key, the dark theme with its palette, a pinned font, a
// restored editor model, a jobs runner and a shown 900x700 parent window. The destructor undoes
// the font and key changes.
struct PaneFixture {
    EditorFixture f;
    std::unique_ptr<EditorModel> model;
    std::unique_ptr<K5Jobs> jobs;
    std::unique_ptr<QWidget> window;
    QFont savedFont = QApplication::font();
    // Captured during member initialisation, before the constructor body unsets the variable, so
    // the destructor can put back whatever the caller had.
    QByteArray savedKey = qgetenv("TRIVO_API_KEY");
    QString wick;

    PaneFixture() {
        // With no key in the environment the session starts on the local writer, as the picture
        // test checks.
        qunsetenv("TRIVO_API_KEY");
        Theme::setCurrent(AppTheme::dark);
        QApplication::setPalette(ThemeStore::widgetPalette());
        // DejaVu Sans with a CJK family as fallback keeps the Latin and Chinese text in the screen
        // pictures drawn in the same families wherever the tests run.
        QFont pinned(u"DejaVu Sans"_s);
        pinned.setFamilies({u"DejaVu Sans"_s, u"Noto Sans CJK SC"_s});
        QApplication::setFont(pinned);
        model = f.makeModel();
        // Restore is switched off and the pending loop work is run before any jobs or panes exist,
        // so nothing queued by the model's creation lands in the middle of a test.
        model->setNeedsRestore(false);
        f.loop.runPending();
        jobs = std::make_unique<K5Jobs>();
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
    }
    ~PaneFixture() {
        // The window goes first because panes left parented to it hold references to the model and
        // jobs. Deleting it while both still exist keeps those references valid during teardown.
        window.reset();
        model.reset();
        jobs.reset();
        QApplication::setFont(savedFont);
        // An empty saved value is treated as "was unset", so the variable stays unset in that
        // case.
        if (!savedKey.isEmpty())
            qputenv("TRIVO_API_KEY", savedKey);
    }
    // Sets the project and writes it to Film.wick in the fixture folder, keeping the path in
    // `wick`. The ASSERT here only returns from this helper, so a failed save does not stop the
    // calling test by itself.
    void save(const Project &project) {
        model->setProject(project);
        wick = f.dir.filePath(u"Film.wick"_s);
        ASSERT_TRUE(model->save(wick));
    }
    // Builds a new window-modal sheet each call, parented to the test window and sharing the
    // fixture's model and jobs. The tests delete each one themselves before making the next.
    K5DirectorPane *pane() {
        auto *pane = new K5DirectorPane(*model, window.get(), jobs.get());
        pane->setWindowModality(Qt::WindowModal);
        return pane;
    }
    // Saves the widget's grab under the given name in the screens folder and asserts that the
    // write succeeded.
    static void picture(QWidget *widget, const QString &name) {
        ASSERT_TRUE(widget->grab().save(screensFolder() + u'/' + name));
    }
};

} // namespace

// The pickers' pop-up lists are windows of their own: each is named after its picker.
TEST(K5DirectorPane, EveryPickersListNamesItself) {
    PaneFixture p;
    p.save(withClips(1));
    K5DirectorPane *pane = p.pane();
    // Even a one-clip project with nothing drafted shows at least two pickers, and every one is
    // checked.
    const QList<QComboBox *> pickers = pane->findChildren<QComboBox *>();
    ASSERT_GE(pickers.size(), 2);
    for (QComboBox *picker : pickers)
        EXPECT_FALSE(picker->view()->window()->windowTitle().isEmpty())
            << picker->objectName().toStdString();
    auto *writer = pane->findChild<QComboBox *>(u"directorWriter"_s);
    ASSERT_TRUE(writer);
    // The writer picker's list carries a fixed title of its own rather than a shared one.
    EXPECT_EQ(writer->view()->window()->windowTitle(), u"导演"_s);
    delete pane;
}

TEST(K5DirectorPane, EscapeAsksWhileDirtyAndClosesWhenClean) {
    PaneFixture p;
    p.save(withClips(1));
    K5DirectorPane *pane = p.pane();
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
    EXPECT_GE(pane->minimumWidth(), 535);
    EXPECT_GE(pane->minimumHeight(), 420);
    auto *brief = pane->findChild<QPlainTextEdit *>(u"directorBrief"_s);
    ASSERT_TRUE(brief);
    brief->setFocus();
    // Typing into the brief is enough to mark the session dirty.
    QTest::keyClicks(brief, u"dawn"_s);
    ASSERT_TRUE(pane->session().dirty());

    // While dirty, Escape opens a confirmation instead of closing, and the sheet stays visible
    // behind it.
    QTest::keyClick(brief, Qt::Key_Escape);
    QMessageBox *check = pane->confirmation();
    ASSERT_TRUE(check);
    EXPECT_TRUE(pane->isVisible());
    EXPECT_EQ(check->text(), u"关闭这份尚未保存的草稿？"_s);
    EXPECT_TRUE(paneButton(check, u"保存草稿并关闭"_s));
    EXPECT_TRUE(paneButton(check, u"放弃本次修改"_s));
    // This button dismisses the confirmation and keeps the sheet open. The wait is needed because
    // the dialog goes away after the click, not during it.
    paneButton(check, u"继续编辑"_s)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->confirmation(); }, 5000));
    EXPECT_TRUE(pane->isVisible());

    // A brief of only spaces: no "save and close".
    brief->selectAll();
    // selectAll followed by typing replaces the brief with three spaces, which is still a change.
    // A blank brief counts as empty, so the save-and-close choice disappears and the draft button
    // is disabled.
    QTest::keyClicks(brief, u"   "_s);
    QTest::keyClick(brief, Qt::Key_Escape);
    ASSERT_TRUE(pane->confirmation());
    EXPECT_FALSE(paneButton(pane->confirmation(), u"保存草稿并关闭"_s));
    EXPECT_FALSE(pane->findChild<QPushButton *>(u"directorDraft"_s)->isEnabled());
    // Discarding closes the sheet and writes no director plan into the project.
    paneButton(pane->confirmation(), u"放弃本次修改"_s)->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !pane->isVisible(); }, 5000));
    EXPECT_FALSE(p.model->project().k5DirectorPlan);
    delete pane;

    // A clean sheet closes at once.
    pane = p.pane();
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
    ASSERT_FALSE(pane->session().dirty());
    // A freshly opened sheet has nothing to lose, so Escape hides it at once and no confirmation
    // is created.
    QTest::keyClick(pane, Qt::Key_Escape);
    EXPECT_FALSE(pane->confirmation());
    EXPECT_FALSE(pane->isVisible());
    delete pane;
}

TEST(K5DirectorPane, PicturesOfTheEmptySheetADraftAndAnAlternate) {
    PaneFixture p;
    p.save(withClips(1));
    K5DirectorPane *pane = p.pane();
    pane->resize(685, 580);
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
    // The fixture unset the key, so the session falls back to the local writer.
    EXPECT_EQ(pane->session().writer(), K5DirectorSession::Writer::local) << "no member key";
    p.picture(pane, u"k5-director-empty.png"_s);

    // An adopted one-row plan, then a rewritten paragraph: the row suggests the old shot.
    K5DirectorSession &session = pane->session();
    session.setBrief(u"清晨的街道"_s);
    // The local writer drafts from the brief. save(true, false) then adopts the result into the
    // project's shots, giving the next sheet an old shot to suggest. The session note explains a
    // failure.
    session.askDirector(false);
    session.save(true, false);
    ASSERT_TRUE(p.model->project().k5Shots) << session.note().toStdString();
    // A new sheet starts a new session over the saved project that now holds that shot.
    delete pane;
    pane = p.pane();
    pane->resize(685, 900);
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
    K5DirectorSession &fresh = pane->session();
    // The gate is shared by every writer the factory hands out, and `held` is read through a
    // reference. Flipping it later in the test changes only the asks made after that.
    auto gate = std::make_shared<K5Wake>();
    bool held = false;
    // The factory ignores which writer is chosen, so local, qwen and any other choice all answer
    // through paneFakeAsk.
    fresh.setWriterFactory([gate, &held](K5DirectorSession::Writer, K5DirectorSession &) {
        return [gate, &held](QString, QString, bool json) { return paneFakeAsk(gate, held, json); };
    });
    fresh.setBrief(u"清晨的街道，雾散开"_s);
    // With held false the reply is complete when askDirector returns, so the draft is checked
    // without waiting. Its first row is matched to the previously adopted shot.
    fresh.askDirector(false);
    ASSERT_TRUE(fresh.draft());
    ASSERT_TRUE(fresh.draft()->shots.first().suggestedShot);
    auto *reuse = pane->findChild<QCheckBox *>(u"directorReuse"_s);
    ASSERT_TRUE(reuse && reuse->isVisible());
    EXPECT_EQ(reuse->text(), u"沿用旧镜「清晨的街道」的剪辑和候选"_s);
    // Reusing the old shot's cuts and candidates is offered but starts unchecked.
    EXPECT_FALSE(reuse->isChecked());
    fresh.setWriter(K5DirectorSession::Writer::qwen);
    // The critique ask runs through the task, so the test waits until working() clears before
    // reading the label.
    fresh.askDirector(true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fresh.working(); }, 5000));
    auto *critique = pane->findChild<QLabel *>(u"directorCritiqueLabel"_s);
    ASSERT_TRUE(critique && critique->isVisible());
    EXPECT_EQ(critique->text(), u"当前稿评语 · qwen3.8-27b"_s);
    // Plain text format makes the label show the writer's text literally, never as rich text.
    EXPECT_EQ(critique->textFormat(), Qt::PlainText);
    auto *seconds = pane->findChild<QLineEdit *>(u"directorRowSeconds"_s);
    // A comma decimal is accepted: "2,5" becomes 2.5 in the draft and is written back as "2.5".
    // Changing the draft also turns the critique into one about an earlier draft.
    seconds->setText(u"2,5"_s);
    emit seconds->editingFinished();
    EXPECT_EQ(fresh.draft()->shots.first().seconds, 2.5);
    EXPECT_EQ(seconds->text(), u"2.5"_s);
    EXPECT_EQ(critique->text(), u"较早稿件评语 · qwen3.8-27b"_s);
    // An empty field clears the row's seconds to no value, instead of setting them to zero.
    seconds->setText(QString());
    emit seconds->editingFinished();
    EXPECT_FALSE(fresh.draft()->shots.first().seconds);
    QApplication::processEvents();
    // The grab below is only meaningful if the critique is actually scrolled into view, so this is
    // checked first.
    ASSERT_FALSE(critique->visibleRegion().isEmpty()) << "the critique is in view";
    const QImage draft = pane->grab().toImage();
    draft.save(screensFolder() + u"/k5-director-draft.png"_s);
    // The critique label is secondary text on the sheet's background; the row picker is a
    // control lighter than that background.
    auto *rows = pane->findChild<QComboBox *>(u"directorRows"_s);
    // A pixel 4 px from the right edge at mid-height is taken as the sheet's bare background.
    const QColor background = draft.pixelColor(pane->width() - 4, pane->height() / 2);
    // The row picker is probed 12 px in from its right end and 4 px down, where its frame is drawn
    // rather than its text.
    const QColor picker = paneProbe(draft, pane, rows, QPoint(rows->width() - 12, 4));
    EXPECT_NE(picker, background) << "the row picker is drawn";
    // Every pixel of the critique label is scanned for one more than 60 lightness units above the
    // background. On the dark theme that means light text was drawn.
    bool inked = false;
    for (int x = 0; x < critique->width() && !inked; ++x)
        for (int y = 0; y < critique->height() && !inked; ++y)
            inked = draft.pixelColor(critique->mapTo(pane, QPoint(x, y))).lightness() >
                    background.lightness() + 60;
    EXPECT_TRUE(inked) << "the critique label has text";

    // A reply that comes back after the prompt was edited waits in the alternate.
    held = true;
    // This ask now waits on the gate. The prompt edit lands while it is pending, and wake() lets
    // the reply arrive after the edit, so the reply is parked as an alternate instead of
    // overwriting the edited draft.
    fresh.askDirector(false);
    auto *prompt = pane->findChild<QPlainTextEdit *>(u"directorRowPrompt"_s);
    prompt->moveCursor(QTextCursor::End);
    QTest::keyClicks(prompt, u", slower"_s);
    gate->wake();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !fresh.working(); }, 5000));
    ASSERT_TRUE(fresh.alternate());
    auto *toggle = pane->findChild<QToolButton *>(u"directorAlternateToggle"_s);
    ASSERT_TRUE(toggle && toggle->isVisible());
    // The toggle counts the alternate's rows: the two shots of the JSON reply.
    EXPECT_EQ(toggle->text(), u"导演刚返回的另一稿 · 2 镜"_s);
    toggle->click();
    QApplication::processEvents();
    p.picture(pane, u"k5-director-alternate.png"_s);
    // Using the alternate asks first. Confirming replaces the whole working draft, clears the
    // alternate and refills the row picker with both shots.
    pane->findChild<QPushButton *>(u"directorUseAlternate"_s)->click();
    ASSERT_TRUE(pane->confirmation());
    EXPECT_EQ(pane->confirmation()->text(), u"使用导演返回的整组稿替换当前工作稿？"_s);
    paneButton(pane->confirmation(), u"使用返回稿"_s)->click();
    EXPECT_FALSE(fresh.alternate());
    EXPECT_EQ(fresh.draft()->shots.size(), 2);
    EXPECT_EQ(rows->count(), 2);
    delete pane;
}

TEST(K5DirectorPane, TheFakeAgentConnectsDraftsAndIsStoppedWithTheSheet) {
    PaneFixture p;
    // The agent script writes its log into the fixture folder.
    const QString log = p.f.dir.filePath(u"agent.log"_s);
    // A shell script named codex-acp is written into the data Tools folder. It execs the Python
    // agent from the test directory with the log path and forwards every argument it was given.
    const QString tool = AppPaths::folder(AppPaths::Kind::data, u"Tools"_s) + u"/codex-acp"_s;
    QDir().mkpath(QFileInfo(tool).path());
    {
        QFile script(tool);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write((u"#!/bin/sh\nexec /usr/bin/python3 '"_s +
                      QStringLiteral(LUMO_K5_TESTS_DIR "/fake_acp_agent.py") + u"' --log '"_s +
                      log + u"' \"$@\"\n"_s)
                         .toUtf8());
    }
    // Only owner read, write and execute are set; without the execute bit the script could not be
    // started.
    QFile::setPermissions(tool, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    p.save(withClips(1));
    K5DirectorPane *pane = p.pane();
    pane->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(pane));
    auto *writer = pane->findChild<QComboBox *>(u"directorWriter"_s);
    writer->setCurrentIndex(2);
    // setCurrentIndex does not emit activated, which is Qt's signal for user choices, so it is
    // emitted by hand to make the pane switch writers.
    emit writer->activated(2);
    K5DirectorSession &session = pane->session();
    ASSERT_EQ(session.writer(), K5DirectorSession::Writer::codex);
    // Connecting starts the agent process and completes asynchronously. The wait allows 20 s and
    // prints the connection status if it never becomes ready.
    ASSERT_TRUE(QTest::qWaitFor([&] { return session.connection().acpReady().has_value(); }, 20000))
        << session.connection().status().toStdString();
    QApplication::processEvents();
    // Option pickers are named after the agent's option ids. The mode option is filtered out,
    // while the model and thought_level options are shown.
    auto *model = pane->findChild<QComboBox *>(u"directorOption-model"_s);
    ASSERT_TRUE(model && model->isVisible());
    EXPECT_TRUE(pane->findChild<QComboBox *>(u"directorOption-thought_level"_s));
    EXPECT_FALSE(pane->findChild<QComboBox *>(u"directorOption-mode"_s))
        << "the agent's permission mode is never offered";
    // The model picker starts on the value "small".
    EXPECT_EQ(model->currentData().toString(), u"small"_s);
    // The agent's process group id is kept so the test can check after closing that no member of
    // the group is still alive.
    const qint64 group = session.connection().agentGroup();
    ASSERT_GT(group, 0);

    // Setting the brief programmatically still enables the draft button.
    pane->findChild<QPlainTextEdit *>(u"directorBrief"_s)->setPlainText(u"开场 #json-shots"_s);
    auto *draft = pane->findChild<QPushButton *>(u"directorDraft"_s);
    ASSERT_TRUE(draft->isEnabled());
    draft->click();
    // The click only starts the ask, so the session reports working right after it and the result
    // is awaited for up to 20 s.
    EXPECT_TRUE(session.working());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !session.working(); }, 20000));
    ASSERT_TRUE(session.draft()) << session.note().toStdString();
    EXPECT_EQ(session.draft()->shots.first().title, u"开场"_s);
    // The draft records its writer as the agent name followed by the chosen model option.
    EXPECT_TRUE(session.draft()->writer.startsWith(u"Codex ACP · Model=small"_s))
        << session.draft()->writer.toStdString();
    EXPECT_EQ(pane->findChild<QComboBox *>(u"directorRows"_s)->currentText(), u"开场"_s);

    // Closing the sheet (after discarding) stops the agent's whole group.
    QTest::keyClick(pane, Qt::Key_Escape);
    ASSERT_TRUE(pane->confirmation());
    paneButton(pane->confirmation(), u"放弃本次修改"_s)->click();
    // The sheet hides immediately after the discard, without waiting for the agent to stop.
    EXPECT_FALSE(pane->isVisible());
    // The stop finishes off the main thread: the sheet closed at once, the group ends after.
    ASSERT_TRUE(K5AnalysisACP::awaitStopped(20000));
    // Every process in the recorded group has exited by the time the stop completes.
    EXPECT_TRUE(ProcessGroup::liveMembers(pid_t(group)).isEmpty());
    delete pane;
}

TEST(K5ShotVersionHistory, PicksFollowTheVersionsOfTheShot) {
    // Builds an archived version with a fresh id, the given number and a title made from it.
    const auto version = [](qint64 number) {
        K5DraftVersion v;
        v.id = QUuid::createUuid();
        v.number = number;
        v.title = u"稿 %1"_s.arg(number);
        return v;
    };
    const K5DraftVersion v1 = version(1), v2 = version(2), v3 = version(3);
    struct Case {
        const char *name;
        QList<K5DraftVersion> archive;
        std::optional<QUuid> head;
        std::optional<QUuid> left, right;
        qint64 current, shownLeft, shownRight;
    };
    // An id that no version carries, used both as a head and as picks that name nothing.
    const QUuid gone = QUuid::createUuid();
    // The expected numbers follow from these cases. With no archive, the shot counts as a single
    // v1. Without picks, the right side shows the current version and the left side the latest
    // other one: v1 for {v1, v2} and v3 for {v1, v2, v3}. An unknown head still gives current 2.
    // Identical picks both show v1. Picks that name nothing fall back to 1 and 2.
    const QList<Case> cases{
        {"no saved versions", {}, std::nullopt, std::nullopt, std::nullopt, 1, 1, 1},
        {"v2 current", {v1, v2}, v2.id, std::nullopt, std::nullopt, 2, 1, 2},
        {"v2 current of 1-3", {v1, v2, v3}, v2.id, std::nullopt, std::nullopt, 2, 3, 2},
        {"head names nothing", {v1, v2}, gone, std::nullopt, std::nullopt, 2, 1, 2},
        {"same version twice", {v1, v2}, v2.id, v1.id, v1.id, 2, 1, 1},
        {"picks gone", {v1, v2}, v2.id, gone, gone, 2, 1, 2},
    };
    for (const Case &c : cases) {
        K5Shot shot;
        shot.id = QUuid::createUuid();
        shot.title = u"镜"_s;
        // An empty archive is left unset, so the shot's default archive is what gets tested.
        if (!c.archive.isEmpty())
            shot.draftArchive = c.archive;
        shot.draftHead = c.head;
        const K5VersionPicks picks = K5VersionPicks::derive(shot, c.left, c.right);
        EXPECT_EQ(picks.current.number, c.current) << c.name;
        EXPECT_EQ(picks.left.number, c.shownLeft) << c.name;
        EXPECT_EQ(picks.right.number, c.shownRight) << c.name;
    }
    EXPECT_EQ(K5ShotVersionHistory::plannedText(4), u"计划剪入 4.00 秒"_s);
    // The planned seconds always show two decimals, and 0.125 comes out as 0.12, not 0.13.
    EXPECT_EQ(K5ShotVersionHistory::plannedText(0.125), u"计划剪入 0.12 秒"_s);
    EXPECT_EQ(K5ShotVersionHistory::versionText(12), u"v12"_s);
}

TEST(K5ShotVersionHistory, RestoresAnOlderVersionAndGoesStaleWhenTheDraftMoves) {
    PaneFixture p;
    Project project = withClips(1);
    K5Shot shot;
    shot.id = QUuid::createUuid();
    shot.title = u"雨夜"_s;
    shot.prompt = u"雨夜的街口"_s;
    shot.plannedSeconds = 4;
    project.k5Shots = SharedList<K5Shot>();
    project.k5Shots->append(shot);
    p.save(project);
    // Reads the shot from the model on each call, so it always sees the latest revision.
    const auto live = [&] { return p.model->project().k5Shots->at(0); };
    // The history section watches one shot by id. It is declared after the fixture, so it is
    // destroyed before the model it reads.
    K5ShotVersionHistory history(*p.model, shot.id, p.window.get());
    history.resize(320, 420);
    history.show();
    auto *toggle = history.findChild<QToolButton *>(u"historyToggle"_s);
    EXPECT_EQ(toggle->text(), u"稿件版本 · 当前 v1"_s);
    toggle->click();
    EXPECT_TRUE(history.expanded());
    auto *restore = history.findChild<QPushButton *>(u"historyRestore"_s);
    // A single version leaves nothing to compare, so the restore button stays hidden.
    EXPECT_FALSE(restore->isVisible()) << "one version: only the note";

    // editK5Shot needs the current draft revision. Passing it creates v2, and the toggle follows
    // the model at once.
    ASSERT_TRUE(
        p.model->editK5Shot(shot.id, u"雨夜"_s, u"雨夜的街口，伞"_s, live().draftRevision()));
    EXPECT_EQ(toggle->text(), u"稿件版本 · 当前 v2"_s);
    auto *reread = history.findChild<QPushButton *>(u"historyReread"_s);
    // The section had not reviewed v2 yet, so it offers a reread and hides restore until that
    // happens.
    EXPECT_TRUE(reread->isVisible()) << "saved elsewhere while open: stale";
    EXPECT_FALSE(restore->isVisible());
    reread->click();
    EXPECT_FALSE(reread->isVisible());
    ASSERT_TRUE(restore->isVisible());
    // After the reread the left side holds v1 against the current v2, and restore offers to bring
    // v1 back.
    EXPECT_EQ(restore->text(), u"将 v1 恢复为新稿"_s);
    auto *right = history.findChild<QComboBox *>(u"historyRight"_s);
    EXPECT_EQ(right->currentText(), u"v2（当前）"_s);
    auto *leftTitle = history.findChild<QLabel *>(u"historyLeftTitle"_s);
    EXPECT_EQ(leftTitle->text(), u"v1  雨夜"_s);
    QApplication::processEvents();
    history.layout()->activate();
    // Each visible wrapping label must be at least as tall as its text needs at its current width,
    // otherwise the last line is clipped in the picture.
    for (QLabel *label : history.findChildren<QLabel *>())
        if (label->isVisible() && label->wordWrap())
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->text().toStdString() << ": the bottom of its line is cut off";
    p.picture(&history, u"k5-shot-history.png"_s);

    // Restoring writes v1's content as a new revision, v3, instead of rewinding. The prompt goes
    // back to v1's text and the right side moves to v3.
    restore->click();
    EXPECT_EQ(history.message(), u"已保存为新修订，可撤销。"_s);
    EXPECT_EQ(live().prompt, u"雨夜的街口"_s);
    EXPECT_EQ(toggle->text(), u"稿件版本 · 当前 v3"_s);
    EXPECT_EQ(right->currentText(), u"v3（当前）"_s);
    EXPECT_EQ(history.findChild<QComboBox *>(u"historyLeft"_s)->currentText(), u"v1"_s)
        << "the left pick stays on the restored version";
    EXPECT_TRUE(restore->isVisible());

    // Choosing the current version on the left removes the restore button.
    history.chooseLeft(live().currentVersionID());
    EXPECT_FALSE(restore->isVisible());
    EXPECT_FALSE(history.findChild<QLabel *>(u"historyLeftTitle"_s)->isVisible());

    // A stale expected revision is refused by the restore and shown.
    history.chooseLeft(live().draftVersions().first().id);
    ASSERT_TRUE(p.model->editK5Shot(shot.id, u"雨夜"_s, u"又改"_s, live().draftRevision()));
    history.reread();
    const QString before = live().draftRevision();
    // A second edit happens behind the section's back, using the revision captured just before it.
    // This makes the section's reviewed revision out of date.
    ASSERT_TRUE(p.model->editK5Shot(shot.id, u"雨夜"_s, u"再改"_s, before));
    history.restore(); // nothing shown as stale yet from the section's own state
    EXPECT_EQ(history.message(), u"镜头稿已更新，请重新比较再恢复。"_s);
    // The refused restore leaves the latest edit in place.
    EXPECT_EQ(live().prompt, u"再改"_s);

    // Closing and opening again re-reads and clears the outcome; the picks stay.
    const std::optional<QUuid> left = history.left();
    // Collapsing and expanding rereads the shot: the message clears and the reviewed revision
    // matches the live one, while the left pick is kept.
    toggle->click();
    toggle->click();
    EXPECT_TRUE(history.message().isEmpty());
    EXPECT_EQ(history.reviewedRevision(), live().draftRevision());
    EXPECT_EQ(history.left(), left);
}
