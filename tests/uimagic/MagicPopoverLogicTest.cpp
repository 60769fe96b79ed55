// The popover's pure parts: which connection page shows, the idea and history menus as they pop
// up, the shortened history rows, the effort kept across a model change and the stored tab.
#include "magic/AgentRun.h"
#include "platform/UserDefaults.h"
#include "ui/magic/AgentPage.h"
#include "ui/magic/MagicChips.h"
#include "ui/magic/MagicPopoverMenus.h"

#include <QAction>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QWidgetAction>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(MagicPopoverLogic, PageRules) {
    using F = AgentPage::Facts;
    const auto claude = AgentKind::claude;
    const auto chatgpt = AgentKind::chatgpt;
    // The same facts can pick different pages per tab: with all four flags true Claude gets 3 but
    // ChatGPT gets 4, while the facts true, false, true, false give 5 on either tab.
    const struct {
        AgentKind kind;
        F facts;
        int want;
    } cases[] = {
        {claude, F{claude, false, false, false, false, {}}, 1},
        // Claude just connected: the ChatGPT tab still shows its own page.
        {chatgpt, F{claude, true, false, false, false, {}}, 6},
        {claude, F{{}, false, true, true, true, {}}, 2},
        {claude, F{{}, true, true, true, true, {}}, 3},
        // Waiting is the Claude app's alone: ChatGPT falls through.
        {chatgpt, F{{}, true, true, true, true, {}}, 4},
        {claude, F{{}, true, false, true, true, {}}, 4},
        {claude, F{{}, true, false, true, false, {}}, 5},
        {chatgpt, F{{}, true, false, true, false, {}}, 5},
        {chatgpt, F{{}, true, false, false, true, u"Codex said no"_s}, 6},
    };
    // Each row gives the shown tab and its Facts, built positionally, to AgentPage::rule and
    // expects that page number; the message names the kind so a failing row is easy to find.
    for (const auto &c : cases)
        EXPECT_EQ(AgentPage::rule(c.kind, c.facts), c.want)
            << AgentModels::rawValue(c.kind).toStdString() << " want " << c.want;
}

// Every page speaks of what exists on this computer: the command-line tools, never a desktop
// app, a Mac or a download of the agent's app.
TEST(MagicPopoverLogic, PageTextsNameTheToolsOfThisComputer) {
    const auto claude = AgentKind::claude;
    const auto chatgpt = AgentKind::chatgpt;
    const struct {
        AgentKind kind;
        int rule;
        const char *title;
        const char *textHas;
        QStringList buttons;
    } cases[] = {
        {claude, 1, "Claude is connected", "in Settings, under Magic", {u"Continue"_s}},
        {chatgpt, 1, "ChatGPT is connected", "Codex sessions", {u"Continue"_s}},
        {claude,
         2,
         "Get Claude Code",
         "npm install -g @anthropic-ai/claude-code",
         {u"Install Claude Code"_s, u"Check again"_s}},
        {chatgpt,
         2,
         "Get Codex",
         "npm install -g @openai/codex",
         {u"Install Codex"_s, u"Check again"_s}},
        {claude, 3, "Finish in Claude Code", "is adding lumo-k5", {u"Cancel"_s, u"Try again"_s}},
        {claude,
         5,
         "Claude Code wasn't found",
         "npm install -g @anthropic-ai/claude-code",
         {u"Install Claude Code"_s, u"Check again"_s}},
        {chatgpt,
         5,
         "Codex wasn't found",
         "npm install -g @openai/codex",
         {u"Install Codex"_s, u"Check again"_s}},
        {claude, 6, "Connect Claude", "Claude Code is on this computer.", {u"Connect Claude"_s}},
        {chatgpt, 6, "Connect ChatGPT", "Codex is on this computer.", {u"Connect ChatGPT"_s}},
    };
    // Failures are labelled with the rule number and kind. Titles must match exactly, the body
    // only needs to contain the quoted fragment, and the buttons must match as a full ordered
    // list.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.rule) + " " + AgentModels::rawValue(c.kind).toStdString());
        const AgentPage::Text t = AgentPage::text(c.kind, c.rule);
        EXPECT_EQ(t.title, QString::fromUtf8(c.title));
        EXPECT_TRUE(t.text.contains(QString::fromUtf8(c.textHas))) << t.text.toStdString();
        EXPECT_EQ(t.buttons, c.buttons);
        // Title, body and the space-joined buttons are each checked against every banned fragment,
        // so a banned word in a button label fails the case too.
        for (const QString &words : QStringList{t.title, t.text, t.buttons.join(u' ')})
            for (const char *foreign : {" app", "Mac", "Download", "Open Claude"})
                EXPECT_FALSE(words.contains(QString::fromUtf8(foreign))) << words.toStdString();
    }
}

TEST(MagicPopoverLogic, IdeaMenusHaveTheirSections) {
    // Both idea menus are built, for an edit (true) and without one (false), and each is checked
    // the same way.
    for (const bool edit : {false, true}) {
        QMenu menu;
        QString used;
        MagicPopoverMenus::fillIdeas(menu, MagicPopoverMenus::localIdeaSections(edit),
                                     [&used](const QString &p) { used = p; });
        QStringList headers;
        int separators = 0;
        // Separators that carry text count as section headers; blank ones count as the rules
        // between sections. The edit menu gives three headers and two rules; the other gives two
        // and one.
        for (QAction *a : menu.actions()) {
            if (a->isSeparator() && !a->text().isEmpty())
                headers.append(a->text());
            else if (a->isSeparator())
                ++separators;
        }
        EXPECT_EQ(headers, edit ? QStringList({u"Improve"_s, u"Create"_s, u"Sound"_s})
                                : QStringList({u"Create"_s, u"Sound"_s}));
        EXPECT_EQ(separators, edit ? 2 : 1);
        // Triggering the "Vertical reel" action must hand its prompt to the callback. That prompt
        // is expected in both menus, so the idea must stay in a section they share.
        for (QAction *a : menu.actions())
            if (a->text() == u"Vertical reel")
                a->trigger();
        EXPECT_EQ(used, u"Make a 20 second vertical video, fast."_s);
    }
    const auto agent = MagicPopoverMenus::agentIdeaSections(false);
    EXPECT_EQ(agent.first().title, u"Create"_s);
    // Reading ideas[4] needs at least five ideas in the first agent section.
    EXPECT_TRUE(agent.first().ideas[4].prompt.startsWith(u"Make a fast, punchy 15 to 30"_s));
}

TEST(MagicPopoverLogic, HistoryRowsAreShortened) {
    const QString longWord(100, u'x');
    // A single word longer than a line is cut to exactly 34 characters with no ellipsis: 100 x's
    // become 34.
    EXPECT_EQ(MagicPopoverMenus::displayText(longWord), QString(34, u'x'));
    EXPECT_EQ(MagicPopoverMenus::displayText(u" \n\t "_s), QString());
    // Whitespace-only text becomes empty, and newlines and runs of spaces collapse to single
    // spaces.
    EXPECT_EQ(MagicPopoverMenus::displayText(u"Cut\nit  short"_s), u"Cut it short"_s);
    const QString words = u"make it shorter and faster with cuts on beats and a fade at the end "
                          "of every shot in the whole timeline please"_s;
    const QStringList lines = MagicPopoverMenus::displayText(words).split(u'\n');
    // The long sentence wraps to exactly two lines. The second ends with an ellipsis, and neither
    // line is longer than 34 characters.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(u"\u2026"_s));
    for (const QString &line : lines)
        EXPECT_LE(line.size(), 34) << line.toStdString();
    EXPECT_EQ(MagicPopoverMenus::badge(u"chatgpt"_s), u"ChatGPT"_s);
    // Only a known tab name gets a badge: "chatgpt" shows as ChatGPT, while "codex" gets none.
    EXPECT_EQ(MagicPopoverMenus::badge(u"codex"_s), QString());
}

TEST(MagicPopoverLogic, HistoryMenuShowsEightRowsThenScrolls) {
    {
        QMenu menu;
        MagicPopoverMenus::fillHistory(menu, {}, [](const QString &) {});
        // An empty history gives two actions, the second a disabled placeholder row.
        ASSERT_EQ(menu.actions().size(), 2);
        EXPECT_EQ(menu.actions()[1]->text(), u"Prompts you send show up here."_s);
        EXPECT_FALSE(menu.actions()[1]->isEnabled());
    }
    // Eight and nine entries are both tried, so the visible height is the same at the limit and
    // just past it.
    for (const int count : {8, 9}) {
        QList<MagicHistory::Entry> entries;
        for (int i = 0; i < count; ++i)
            entries.append({u"Prompt number "_s + QString::number(i), u"local"_s, 0});
        QMenu menu;
        QString used;
        MagicPopoverMenus::fillHistory(menu, entries, [&used](const QString &t) { used = t; });
        // The rows live in a scroll area inside the menu's last action, a QWidgetAction.
        auto *action = qobject_cast<QWidgetAction *>(menu.actions().last());
        ASSERT_NE(action, nullptr);
        auto *scroll = qobject_cast<QScrollArea *>(action->defaultWidget());
        ASSERT_NE(scroll, nullptr);
        const QList<QWidget *> rows = scroll->widget()->findChildren<QWidget *>(u"historyRow"_s);
        ASSERT_EQ(rows.size(), count);
        int eight = 0;
        for (int i = 0; i < 8; ++i)
            eight += rows[i]->height();
        // The scroll area is exactly as tall as the first eight rows together. A scroll bar
        // appears only when there are more than eight rows.
        EXPECT_EQ(scroll->height(), eight);
        EXPECT_EQ(scroll->verticalScrollBarPolicy(),
                  count > 8 ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        EXPECT_EQ(rows[0]->toolTip(), u"Prompt number 0"_s);
    }
}

TEST(MagicPopoverLogic, EffortIsKeptWhenTheNewModelOffersIt) {
    // Each option lists an id, a label, an empty field, the efforts it offers and its default
    // effort.
    const QList<AgentModels::ModelOption> options{
        {u"big"_s, u"Big"_s, {}, {u"low"_s, u"medium"_s, u"xhigh"_s}, u"medium"_s},
        {u"small"_s, u"Small"_s, {}, {u"low"_s, u"medium"_s}, u"low"_s},
    };
    EXPECT_EQ(MagicChips::effortAfterModel(options, u"big"_s, u"xhigh"_s), u"xhigh"_s);
    // Small does not offer xhigh, so its default low is used. An unknown model id leaves the
    // effort unchanged.
    EXPECT_EQ(MagicChips::effortAfterModel(options, u"small"_s, u"xhigh"_s), u"low"_s);
    EXPECT_EQ(MagicChips::effortAfterModel(options, u"gone"_s, u"xhigh"_s), u"xhigh"_s);
}

TEST(MagicPopoverLogic, StoredTabIsReadWhenTheRunnerIsMade) {
    QTemporaryDir dir;
    // Settings go to a temporary file so the user's own settings stay untouched. They are reset
    // with an empty path at the end.
    UserDefaults::setFileForTesting(dir.filePath(u"settings.json"_s));
    const struct {
        std::optional<QString> stored;
        MagicAgent::Tab want;
    } cases[] = {
        {std::nullopt, MagicAgent::Tab::claude},  {u"local"_s, MagicAgent::Tab::local},
        {u"chatgpt"_s, MagicAgent::Tab::chatgpt}, {u"Local"_s, MagicAgent::Tab::claude},
        {u"codex"_s, MagicAgent::Tab::claude},
    };
    for (const auto &c : cases) {
        if (c.stored)
            UserDefaults::setValue(u"magicTab"_s, *c.stored);
        else
            UserDefaults::remove(u"magicTab"_s);
        // A fresh runner is made for each case because the stored tab is read when the runner is
        // constructed.
        MagicAgent agent;
        EXPECT_EQ(agent.tab(), c.want) << c.stored.value_or(u"(none)"_s).toStdString();
    }
    MagicAgent agent;
    agent.setTab(MagicAgent::Tab::local);
    // setTab writes the lowercase name back under the same key.
    EXPECT_EQ(UserDefaults::value(u"magicTab"_s).toString(), u"local"_s);
    UserDefaults::setFileForTesting(QString());
}
