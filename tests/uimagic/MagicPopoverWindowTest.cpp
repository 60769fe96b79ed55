// The Magic popover over the real main window and its tab of ffmpeg-made clips: opening from the
// button on the stored tab, the forms, the prompt box's keys and heights, sends that are refused,
// the agent pages on a fake connection, and the note after a run with its Undo.
#include "../platform/MediaFixtures.h"
#include "MagicWindowFixture.h"

#include "app/MagicButton.h"
#include "magic/MagicOutcome.h"
#include "mcp/AgentConnect.h"
#include "mcp/MCPServer.h"
#include "ui/kit/SheetControls.h"
#include "ui/magic/AgentPage.h"
#include "ui/magic/MagicNoteText.h"
#include "ui/magic/MagicNoteView.h"
#include "ui/magic/MagicPopover.h"
#include "ui/magic/MagicPopoverHost.h"
#include "ui/magic/MagicPopoverPromptBox.h"
#include "ui/magic/MentionFieldEdit.h"
#include "ui/magic/MentionList.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

QString mpwScreens() {
    const QString dir = QStringLiteral(LUMO_SCREENS_DIR);
    QDir().mkpath(dir);
    return dir;
}

// What the runner is told about the tool server and the agents.
class MpwServices final : public MagicAgent::Services {
  public:
    bool serverRunning() const override { return false; }
    bool serverEnabled() const override { return true; }
    void listen(quint16) override {}
    void stopListening() override {}
    std::optional<QString> endpoint() const override { return std::nullopt; }
    void refreshAgents() override {}
    bool appConnected(AgentKind kind) const override { return connected.contains(kind); }
    std::optional<QString> tool(AgentKind kind) const override {
        return tools.contains(kind) ? std::optional(u"/usr/bin/true"_s) : std::nullopt;
    }
    bool appInstalled(AgentKind kind) const override { return installed.contains(kind); }
    QList<AgentKind> connected, tools, installed;
};

} // namespace

class MagicPopoverWindow : public MagicWindowTest {
  protected:
    void SetUp() override {
        MagicWindowTest::SetUp();
        QStringList paths;
        for (const auto &[name, hue] : {std::pair(u"sea.mp4"_s, u"0"_s), {u"hill.mp4"_s, u"140"_s}})
            paths.append(makeMedia(name, {u"-f"_s, u"lavfi"_s, u"-i"_s,
                                          u"testsrc2=size=320x180:rate=25:duration=2"_s, u"-vf"_s,
                                          u"hue=h="_s + hue, u"-pix_fmt"_s, u"yuv420p"_s}));
        ASSERT_FALSE(paths.contains(QString())) << "ffmpeg made no clips";
        bool imported = false;
        model().importFiles(paths, false,
                            [&imported](const QList<MediaAsset> &) { imported = true; });
        ASSERT_TRUE(QTest::qWaitFor([&imported] { return imported; }, 30000));
        model().commitEdit([](Project &p) {
            double at = 0;
            p.clips.clear();
            for (const MediaAsset &asset : p.assets) {
                Clip c(p.videoTracks[0].id, ClipKind::video, at, 2.0);
                c.assetID = asset.id;
                p.clips.append(c);
                at += 2;
            }
        });
        QTest::qWait(30);
        agent = std::make_unique<MagicAgent>(&services);
        connections = std::make_unique<AgentConnect>(dir.filePath(u"home"_s));
        connections->searchFolders = {dir.filePath(u"nowhere"_s)};
    }
    void TearDown() override {
        MagicPopover::setLaunchArgumentsForTesting(std::nullopt);
        shown.reset();
        agent.reset();
        connections.reset();
        MagicOutcome::shared().clearNote();
        MagicAgent::shared().setAsking(false);
        MagicWindowTest::TearDown();
    }

    // A popover of the test's runner in a plain window of its own.
    MagicPopover *popover(MagicAgent::Tab tab) {
        shown.reset();
        agent->setTab(tab);
        shown = std::make_unique<QWidget>();
        auto *layout = new QVBoxLayout(shown.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        auto *p = new MagicPopover(model(), *agent, *connections, server, shown.get());
        layout->addWidget(p);
        shown->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(shown.get()));
        return p;
    }

    void keyInto(QWidget *w, Qt::Key key, Qt::KeyboardModifiers mods = {}) {
        QTest::keyClick(w, key, mods);
        QTest::qWait(5);
    }

    MpwServices services;
    std::unique_ptr<MagicAgent> agent;
    std::unique_ptr<AgentConnect> connections;
    MCPServer server;
    std::unique_ptr<QWidget> shown;
};

// The popover as a real pop-up window under Xvfb, where keys reach it through the window
// system: started by the parent test below, skipped anywhere else.
class MagicPopoverRealWindow : public MagicPopoverWindow {
  protected:
    void SetUp() override {
        if (!RealWindow::isChild())
            GTEST_SKIP() << "runs in a real X window, started by its parent test";
        MagicPopoverWindow::SetUp();
    }
    void TearDown() override {
        if (RealWindow::isChild())
            MagicPopoverWindow::TearDown();
    }
    // Escape as the user presses it: to the pop-up's window, which hands it to its focus.
    void escapeToPopup(QWidget *popup) {
        QTest::keyClick(popup->windowHandle(), Qt::Key_Escape);
        QTest::qWait(30);
    }
};

TEST_F(MagicPopoverRealWindow, ButtonOpensThePopoverOnTheStoredTab) {
    MagicAgent::shared().setTab(MagicAgent::Tab::local);
    auto *button = window->findChild<MagicButton *>();
    auto *popHost = window->findChild<MagicPopoverHost *>();
    ASSERT_NE(button, nullptr);
    ASSERT_NE(popHost, nullptr);
    const QRectF face = anchorRect(u"magicButton"_s);
    QTest::mouseClick(button, Qt::LeftButton, {},
                      button->mapFrom(window.get(), face.center().toPoint()));
    ASSERT_TRUE(QTest::qWaitFor(
        [popHost] { return popHost->popup() && popHost->popup()->isVisible(); }, 2000));
    QWidget *popup = popHost->popup();
    MagicPopover *p = popHost->popover();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(QApplication::activePopupWidget(), popup);
    EXPECT_TRUE(MagicAgent::shared().asking());
    EXPECT_EQ(p->page(), 0);
    EXPECT_EQ(p->width(), MagicPopover::popoverWidth);
    EXPECT_EQ(p->titleLabel()->text(), u"What should change?"_s);
    EXPECT_EQ(p->titleLabel()->textFormat(), Qt::PlainText);

    // Typing an "@" lists the pointers and the categories under the box.
    p->promptBox()->field()->setFocus();
    p->promptBox()->field()->type(u"Make it calm @"_s);
    QTest::qWait(30);
    EXPECT_TRUE(p->promptBox()->list()->isVisibleTo(popup));
    EXPECT_EQ(MagicAgent::shared().prompt(), u"Make it calm @"_s);
    const QImage shot = popup->grab().toImage();
    EXPECT_TRUE(shot.save(mpwScreens() + u"/magic-popover-local.png"_s));
    EXPECT_EQ(QColor(shot.pixel(4, shot.height() - 4)).rgb(), Theme::panel().rgb());

    // Switching the tab elsewhere changes the page at once. Back on Local, the new box takes
    // the kept text with its caret at the end: the "@" there opens the list again and the
    // field has the keys.
    MagicAgent::shared().setTab(MagicAgent::Tab::claude);
    EXPECT_NE(p->page(), 0);
    MagicAgent::shared().setTab(MagicAgent::Tab::local);
    QTest::qWait(30);
    PromptBox *box = p->promptBox();
    EXPECT_EQ(box->text(), u"Make it calm @"_s);
    EXPECT_TRUE(box->list()->isVisibleTo(popup));
    EXPECT_EQ(QApplication::focusWidget(), box->field());

    // Escape on the open list closes only the list and keeps the text; a second one closes
    // the popover, and the request stays for the next time.
    escapeToPopup(popup);
    EXPECT_FALSE(box->list()->isVisibleTo(popup));
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(box->text(), u"Make it calm @"_s);
    escapeToPopup(popup);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_FALSE(MagicAgent::shared().asking());
    EXPECT_EQ(MagicAgent::shared().prompt(), u"Make it calm @"_s);
    MagicAgent::shared().setPrompt(QString());
}

// Every opening of the popover puts the cursor in its prompt: words typed at once land there,
// after the first opening, after a reopening and with a request kept from last time.
TEST_F(MagicPopoverRealWindow, EveryOpeningPutsTheCursorInThePrompt) {
    MagicAgent::shared().setTab(MagicAgent::Tab::local);
    auto *button = window->findChild<MagicButton *>();
    auto *popHost = window->findChild<MagicPopoverHost *>();
    ASSERT_TRUE(button && popHost);
    const QPoint face =
        button->mapFrom(window.get(), anchorRect(u"magicButton"_s).center().toPoint());
    for (const QString &kept : {QString(), QString(), u"Make it calm "_s}) {
        SCOPED_TRACE(kept.toStdString());
        MagicAgent::shared().setPrompt(kept);
        QTest::mouseClick(button, Qt::LeftButton, {}, face);
        ASSERT_TRUE(QTest::qWaitFor(
            [popHost] { return popHost->popup() && popHost->popup()->isVisible(); }, 2000));
        QWidget *popup = popHost->popup();
        ASSERT_TRUE(popHost->popover());
        PromptBox *box = popHost->popover()->promptBox();
        ASSERT_TRUE(box);
        ASSERT_TRUE(QTest::qWaitFor([box] { return box->field()->hasFocus(); }, 2000))
            << "focus is on "
            << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className()
                                            : "nothing");
        for (const char key : QByteArray("warm"))
            QTest::keyClick(popup->windowHandle(), key);
        EXPECT_TRUE(QTest::qWaitFor([box, kept] { return box->text() == kept + u"warm"_s; }, 2000))
            << box->text().toStdString();
        EXPECT_EQ(MagicAgent::shared().prompt(), kept + u"warm"_s);
        if (kept.isEmpty())
            EXPECT_TRUE(popup->grab().save(mpwScreens() + u"/magic-popover-reopened.png"_s));
        QTest::keyClick(popup->windowHandle(), Qt::Key_Escape);
        ASSERT_TRUE(QTest::qWaitFor([popup] { return !popup->isVisible(); }, 2000));
    }
    MagicAgent::shared().setPrompt(QString());
}

// What a newcomer on this computer is offered on the agent tabs, in a real window: the
// command-line tool each agent runs, its install page, and Connect once the tool is found.
TEST_F(MagicPopoverRealWindow, AgentPagesOfferTheToolsOfThisComputer) {
    QList<QUrl> opened;
    MagicPopover::setUrlOpenerForTesting([&opened](const QUrl &url) { opened.append(url); });
    const auto words = [](QWidget *page) {
        QStringList out;
        for (QLabel *l : page->findChildren<QLabel *>())
            out.append(l->text());
        return out.join(u'\n');
    };
    services.installed = {};
    MagicPopover *p = popover(MagicAgent::Tab::claude);
    EXPECT_EQ(p->page(), 2);
    ASSERT_NE(p->agentPage(), nullptr);
    QString said = words(p->agentPage());
    EXPECT_TRUE(said.contains(u"Get Claude Code"_s)) << said.toStdString();
    EXPECT_TRUE(said.contains(u"npm install -g @anthropic-ai/claude-code"_s)) << said.toStdString();
    EXPECT_FALSE(said.contains(u" app"_s)) << said.toStdString();
    shown->adjustSize();
    QTest::qWait(30);
    EXPECT_TRUE(shown->grab().save(mpwScreens() + u"/magic-popover-get-claude-code.png"_s));
    PillButton *install = p->agentPage()->button(u"Install Claude Code"_s);
    ASSERT_NE(install, nullptr);
    QTest::mouseClick(install, Qt::LeftButton);
    EXPECT_EQ(opened, (QList<QUrl>{AgentConnect::downloadPage(AgentApp::claudeCode)}));

    // Claude Code installed meanwhile: "Check again" moves on to Connect.
    services.installed = services.tools = {AgentKind::claude};
    QTest::mouseClick(p->agentPage()->button(u"Check again"_s), Qt::LeftButton);
    EXPECT_EQ(p->page(), 6);
    said = words(p->agentPage());
    EXPECT_TRUE(said.contains(u"Claude Code is on this computer."_s)) << said.toStdString();
    EXPECT_NE(p->agentPage()->button(u"Connect Claude"_s), nullptr);

    // The ChatGPT tab runs Codex.
    agent->setTab(MagicAgent::Tab::chatgpt);
    EXPECT_EQ(p->page(), 2);
    said = words(p->agentPage());
    EXPECT_TRUE(said.contains(u"Get Codex"_s)) << said.toStdString();
    EXPECT_TRUE(said.contains(u"npm install -g @openai/codex"_s)) << said.toStdString();
    shown->adjustSize();
    QTest::qWait(30);
    EXPECT_TRUE(shown->grab().save(mpwScreens() + u"/magic-popover-get-codex.png"_s));
    QTest::mouseClick(p->agentPage()->button(u"Install Codex"_s), Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], AgentConnect::downloadPage(AgentApp::chatgpt));
    MagicPopover::setUrlOpenerForTesting({});
}

// The cases above in a child of this program under Xvfb.
TEST(MagicPopoverUnderXvfb, EscapeClosesTheMentionListBeforeThePopover) {
    RealWindow::runCases(u"MagicPopoverRealWindow.*"_s, 3);
}

TEST_F(MagicPopoverWindow, AgentFormAndConnectPage) {
    services.installed = {AgentKind::claude, AgentKind::chatgpt};
    services.connected = {AgentKind::claude};
    services.tools = {AgentKind::claude};
    MagicPopover *claude = popover(MagicAgent::Tab::claude);
    EXPECT_EQ(claude->page(), 4);
    ASSERT_NE(claude->promptBox(), nullptr);
    EXPECT_EQ(claude->promptBox()->findChild<QLabel *>()->text(),
              MagicPopover::agentPlaceholder(AgentKind::claude, true));
    EXPECT_TRUE(shown->grab().save(mpwScreens() + u"/magic-popover-claude.png"_s));

    // Text typed on Claude is there on ChatGPT, whose page asks to connect.
    claude->promptBox()->field()->type(u"Tighten the middle"_s);
    agent->setTab(MagicAgent::Tab::chatgpt);
    EXPECT_EQ(claude->page(), 6);
    ASSERT_NE(claude->agentPage(), nullptr);
    EXPECT_NE(claude->agentPage()->button(u"Connect ChatGPT"_s), nullptr);
    shown->adjustSize();
    EXPECT_TRUE(shown->grab().save(mpwScreens() + u"/magic-popover-chatgpt.png"_s));
    EXPECT_EQ(agent->prompt(), u"Tighten the middle"_s);

    // An agent send that the runner refuses (ChatGPT isn't ready) still clears the prompt and
    // keeps it in the history.
    int closed = 0;
    QObject::connect(claude, &MagicPopover::closeRequested, [&closed] { ++closed; });
    claude->sendAgent(AgentKind::chatgpt);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(agent->prompt(), QString());
    EXPECT_FALSE(agent->running());
    ASSERT_FALSE(model().magicHistory().isEmpty());
    EXPECT_EQ(model().magicHistory()[0].text, u"Tighten the middle"_s);
    EXPECT_EQ(model().magicHistory()[0].tab, u"chatgpt"_s);
}

TEST_F(MagicPopoverWindow, PromptBoxKeysListAndHeights) {
    MagicPopover *p = popover(MagicAgent::Tab::local);
    PromptBox *box = p->promptBox();
    MentionFieldEdit *field = box->field();
    field->setFocus();
    EXPECT_EQ(box->box()->height(), PromptBox::minHeight);

    // "@" lists the top rows; "selected" is disabled, so "playhead" is highlighted and Return
    // writes it instead of sending.
    int closed = 0;
    QObject::connect(p, &MagicPopover::closeRequested, [&closed] { ++closed; });
    field->type(u"@"_s);
    ASSERT_FALSE(box->currentOptions().isEmpty());
    EXPECT_EQ(box->currentOptions()[box->picked()].name, u"playhead"_s);
    keyInto(field, Qt::Key_Return);
    EXPECT_EQ(box->text(), u"@playhead "_s);
    EXPECT_FALSE(box->query().has_value());
    EXPECT_EQ(closed, 0);

    // "media:" keeps the list open on the files; a file is written with a space and closes it.
    field->type(u"@med"_s);
    keyInto(field, Qt::Key_Tab);
    EXPECT_EQ(box->text(), u"@playhead @media:"_s);
    ASSERT_EQ(box->currentOptions().size(), 2);
    keyInto(field, Qt::Key_Down);
    keyInto(field, Qt::Key_Return);
    EXPECT_EQ(box->text(), u"@playhead @hill "_s);
    EXPECT_TRUE(box->currentOptions().isEmpty());

    // Shift+Return breaks the line; Escape without a list is not the box's.
    keyInto(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_TRUE(box->text().endsWith(u'\n'));
    EXPECT_FALSE(box->handleKey(MentionField::Key::escape));

    // A long request stops the box at its highest and scrolls inside.
    field->type(QString(40, u'x') + u" more words"_s.repeated(40));
    QTest::qWait(10);
    EXPECT_EQ(box->box()->height(), PromptBox::maxHeight);

    // Return with no list sends: refused while Magic is busy, yet the prompt is cleared and kept
    // in the history.
    agent->setPrompt(u"  Make it shorter and faster.  "_s);
    EXPECT_EQ(box->text(), u"  Make it shorter and faster.  "_s);
    MagicState::shared().setBusy(true);
    const qsizetype undoBefore = model().undoStack().size();
    keyInto(field, Qt::Key_Return);
    EXPECT_EQ(closed, 1);
    EXPECT_EQ(agent->prompt(), QString());
    EXPECT_EQ(box->text(), QString());
    EXPECT_EQ(model().magicHistory()[0].text, u"Make it shorter and faster."_s);
    EXPECT_EQ(model().magicHistory()[0].tab, u"local"_s);
    EXPECT_EQ(model().undoStack().size(), undoBefore);
    MagicState::shared().reset();

    // Up and Down walk the history from an empty request.
    model().recordMagicRequest(u"Newest"_s, u"claude"_s);
    keyInto(field, Qt::Key_Up);
    EXPECT_EQ(box->text(), u"Newest"_s);
    keyInto(field, Qt::Key_Up);
    EXPECT_EQ(box->text(), u"Make it shorter and faster."_s);
    keyInto(field, Qt::Key_Up);
    EXPECT_EQ(box->text(), u"Make it shorter and faster."_s);
    keyInto(field, Qt::Key_Down);
    keyInto(field, Qt::Key_Down);
    EXPECT_EQ(box->text(), QString());
    EXPECT_EQ(box->box()->height(), PromptBox::minHeight);

    // Shown with a clip selected, an empty request starts as "@selected "; a leftover one goes
    // when nothing is selected.
    model().setSelection({model().project().clips[0].id});
    box->appeared({});
    EXPECT_EQ(box->text(), u"@selected "_s);
    model().setSelection({});
    box->appeared({});
    EXPECT_EQ(box->text(), QString());
}

TEST_F(MagicPopoverWindow, NoteShowsTextLiterallyAndUndoesItsStep) {
    // Markup from names is escaped by whoever writes the note; the view honours the escapes.
    const struct {
        QString markdown;
        QString plain;
        bool link;
    } rows[] = {
        {u"Cut `<b>x</b>*y*.mov` in"_s, u"Cut <b>x</b>*y*.mov in"_s, false},
        {u"Made a <b>x</b>\\*y\\*.mov cut"_s, u"Made a <b>x</b>*y*.mov cut"_s, false},
        {u"See [it](file:///etc/passwd)"_s, u"See it"_s, false},
        {u"See [site](https://example.com/a)"_s, u"See site"_s, true},
        {u"**Bold** and *open"_s, u"Bold and *open"_s, false},
        {u"two\nlines"_s, u"two\nlines"_s, false},
    };
    for (const auto &r : rows) {
        const QString html = MagicNoteText::html(r.markdown);
        QTextDocument doc;
        doc.setHtml(html);
        EXPECT_EQ(doc.toPlainText(), r.plain) << r.markdown.toStdString();
        EXPECT_EQ(html.contains(u"<a "_s), r.link) << r.markdown.toStdString();
    }
    EXPECT_FALSE(MagicNoteText::opensLink(u"file:///etc/passwd"_s));
    EXPECT_FALSE(MagicNoteText::opensLink(u"javascript:alert(1)"_s));
    EXPECT_EQ(MagicNoteView::summaryText(QString()), u"Done."_s);
    {
        MagicNoteView plain({AgentKind::claude, QString(), false, QString()}, &model());
        EXPECT_EQ(plain.undoButton(), nullptr);
        EXPECT_EQ(plain.detailLabel(), nullptr);
        QTextDocument doc;
        doc.setHtml(plain.summary()->text());
        EXPECT_EQ(doc.toPlainText(), u"Done."_s);
        int done = 0;
        QObject::connect(&plain, &MagicNoteView::doneRequested, [&done] { ++done; });
        QTest::keyClick(&plain, Qt::Key_Return);
        EXPECT_EQ(done, 1);
    }

    // A local run's note on the real window: Undo takes back exactly its step.
    const qsizetype depth = model().undoStack().size();
    model().commitEdit([](Project &p) { p.clips.removeAt(1); });
    MagicOutcome::shared().setLocalNote(u"Made a **4-second** cut of `sea.mp4`."_s, true,
                                        u"On this computer \u00b7 3s"_s, &model());
    auto *popHost = window->findChild<MagicPopoverHost *>();
    ASSERT_TRUE(QTest::qWaitFor(
        [popHost] { return popHost->noteView() && popHost->popup()->isVisible(); }, 2000));
    MagicNoteView *view = popHost->noteView();
    ASSERT_NE(view->undoButton(), nullptr);
    EXPECT_EQ(view->detailLabel()->text(), u"On this computer \u00b7 3s"_s);
    EXPECT_TRUE(popHost->popup()->grab().save(mpwScreens() + u"/magic-note.png"_s));

    // Space plays and pauses the tab with the note left open.
    const bool playing = model().isPlaying();
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_NE(model().isPlaying(), playing);
    QTest::keyClick(view, Qt::Key_Space);
    EXPECT_TRUE(popHost->popup()->isVisible());

    QTest::mouseClick(view->undoButton(), Qt::LeftButton);
    EXPECT_FALSE(MagicOutcome::shared().note().has_value());
    EXPECT_EQ(model().undoStack().size(), depth);
    EXPECT_EQ(model().project().clips.size(), 2);
    EXPECT_FALSE(popHost->popup()->isVisible());
}

// Started with "--magic-history-menu", the history menu opens by itself after the form appears
// (and again each time a form appears); picking a row hands its full text to the form.
TEST_F(MagicPopoverWindow, HistoryMenuOpensByItselfUnderTheLaunchSwitch) {
    model().recordMagicRequest(u"Make it a calm sixty second cut with the Film print look"_s,
                               u"local"_s);
    model().recordMagicRequest(u"Add captions"_s, u"claude"_s);
    // Watches for the menu from inside its own event loop, picks the newest row and grabs it.
    QStringList rows;
    QImage picture;
    QTimer watch;
    watch.setInterval(20);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!menu)
            return;
        const QList<QWidget *> found = menu->findChildren<QWidget *>(u"historyRow"_s);
        if (found.isEmpty())
            return;
        picture = menu->grab().toImage();
        for (QWidget *row : found)
            rows.append(row->toolTip());
        QTest::mouseClick(found.first(), Qt::LeftButton);
    });
    watch.start();

    MagicPopover::setLaunchArgumentsForTesting(QStringList{u"lumo-k5"_s});
    MagicPopover *quiet = popover(MagicAgent::Tab::local);
    ASSERT_NE(quiet->promptBox(), nullptr);
    QTest::qWait(MagicPopover::historyMenuDelayMs + 800);
    EXPECT_TRUE(rows.isEmpty()) << "no switch, no menu";

    MagicPopover::setLaunchArgumentsForTesting(
        QStringList{u"lumo-k5"_s, u"--magic-history-menu"_s});
    MagicPopover *p = popover(MagicAgent::Tab::local);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rows.isEmpty(); }, 10000));
    EXPECT_EQ(rows, (QStringList{u"Add captions"_s,
                                 u"Make it a calm sixty second cut with the Film print look"_s}));
    ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, 5000));
    EXPECT_EQ(agent->prompt(), u"Add captions"_s);
    EXPECT_EQ(p->promptBox()->text(), u"Add captions"_s);
    EXPECT_TRUE(picture.save(mpwScreens() + u"/magic-history-menu.png"_s));

    // A new form (another tab) opens it again.
    rows.clear();
    services.installed = services.connected = services.tools = {AgentKind::claude};
    agent->setTab(MagicAgent::Tab::claude);
    ASSERT_EQ(p->page(), 4);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !rows.isEmpty(); }, 10000));
    ASSERT_TRUE(QTest::qWaitFor([] { return !QApplication::activePopupWidget(); }, 5000));
    watch.stop();
}
