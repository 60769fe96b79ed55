/*
 * Chooses and builds the page shown for an agent's connection state. rule reduces the facts to a
 * number from 1 to 6 by priority, text turns kind and number into a title, a body and button
 * titles, and AgentPageView lays them out under the agent's logo. A button press is emitted as the
 * button's title, so callers tell buttons apart by their text, and button looks one up the same
 * way. Only rule 6 adds the note and the failure line.
 */
#include "AgentPage.h"

#include "AppLogo.h"
#include "ui/kit/PlainLabel.h"
#include "ui/kit/SheetControls.h"
#include "ui/kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace AgentPage {

// The first test that holds wins. Example: justConnected equal to kind gives 1 even when the tool
// is not installed; installed, not waiting, connected with the tool gives 4. The waiting check
// applies only to the Claude kind.
int rule(AgentKind kind, const Facts &f) {
    if (f.justConnected == kind)
        return 1;
    if (!f.installed)
        return 2;
    if (kind == AgentKind::claude && f.claudeWaiting)
        return 3;
    if (f.connected && f.hasTool)
        return 4;
    if (f.connected)
        return 5;
    return 6;
}

// Claude and ChatGPT have no desktop apps here: each tab runs its command-line tool (Claude Code,
// Codex), so every page speaks of the tool, whether it was found and how it is installed.
QString toolName(AgentKind kind) {
    // Used in the titles and bodies of rules 2, 3, 5 and 6.
    return kind == AgentKind::claude ? QStringLiteral("Claude Code") : QStringLiteral("Codex");
}

QString installCommand(AgentKind kind) {
    return kind == AgentKind::claude ? QStringLiteral("npm install -g @anthropic-ai/claude-code")
                                     : QStringLiteral("npm install -g @openai/codex");
}

// Button titles are what pressed emits, so callers compare against this exact string.
QString installButton(AgentKind kind) { return QStringLiteral("Install ") + toolName(kind); }

Text text(AgentKind kind, int rule) {
    const bool claude = kind == AgentKind::claude;
    const QString name = AgentModels::name(kind);
    const QString tool = toolName(kind);
    switch (rule) {
    case 1:
        // Only rule 1's body differs by kind; its one button is titled Continue.
        return {name + QStringLiteral(" is connected"),
                claude ? QStringLiteral("Tell it what to make. You can disconnect any time in "
                                        "Settings, under Magic.")
                       : QStringLiteral("Tell it what to make. Codex sessions you start in a "
                                        "terminal from now on can edit too."),
                {QStringLiteral("Continue")}};
    case 2:
        return {QStringLiteral("Get ") + tool,
                name + QStringLiteral(" edits for you through ") + tool +
                    QStringLiteral(", which isn't on this computer yet. Install it (") +
                    installCommand(kind) + QStringLiteral("), then come back to connect."),
                {installButton(kind), checkAgainButton}};
    case 3:
        return {QStringLiteral("Finish in ") + tool,
                tool + QStringLiteral(" is adding lumo-k5. This updates by itself when it's done."),
                {QStringLiteral("Cancel"), tryAgainButton}};
    case 5:
        return {tool + QStringLiteral(" wasn't found"),
                QStringLiteral("Magic uses ") + tool +
                    QStringLiteral(", which isn't on this computer. Install it (") +
                    installCommand(kind) + QStringLiteral("), then come back."),
                {installButton(kind), checkAgainButton}};
    case 6:
        return {QStringLiteral("Connect ") + name,
                tool + QStringLiteral(" is on this computer. ") +
                    (claude ? QStringLiteral("Let Claude edit for you through it, with your "
                                             "Claude plan. Nothing is shared until you ask it to "
                                             "make an edit.")
                            : QStringLiteral("Let ChatGPT edit for you through it, with your "
                                             "ChatGPT plan.")),
                {QStringLiteral("Connect ") + name}};
    default:
        // Any rule without a case here, 4 included, gives an empty Text: no title, body or
        // buttons.
        return {};
    }
}

} // namespace AgentPage

namespace {
QLabel *agentPageLabel(const QString &text, const QFont &font, const QColor &color,
                       QWidget *parent) {
    QLabel *l = plainLabel(text, font, color, parent);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return l;
}
} // namespace

AgentPageView::AgentPageView(AgentKind kind, int rule, const std::optional<QString> &failure,
                             QWidget *parent)
    : QWidget(parent), m_rule(rule) {
    const AgentPage::Text t = AgentPage::text(kind, rule);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 10, 6);
    column->setSpacing(0);
    column->addWidget(new AppLogo(kind, 36, this), 0, Qt::AlignHCenter);
    column->addSpacing(9);
    column->addWidget(agentPageLabel(t.title, Theme::semibold(13), Theme::text(), this));
    column->addSpacing(4);
    QLabel *body = agentPageLabel(t.text, Theme::font(11.5), Theme::textDim(), this);
    column->addWidget(body);
    column->addSpacing(12);
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addStretch();
    for (qsizetype i = 0; i < t.buttons.size(); ++i) {
        // The second argument is true only for the first button, and never under rule 3.
        auto *b = new PillButton(t.buttons[i], rule != 3 && i == 0, false, this);
        connect(b, &QAbstractButton::clicked, this,
                [this, title = t.buttons[i]] { emit pressed(title); });
        m_buttons.append(b);
        row->addWidget(b);
    }
    row->addStretch();
    column->addLayout(row);
    // A failure passed for any other rule is not shown.
    if (rule == 6) {
        column->addSpacing(7);
        column->addWidget(agentPageLabel(QStringLiteral("No API key needed"), Theme::font(10.5),
                                         Theme::textFaint(), this));
        if (failure) {
            column->addSpacing(18);
            column->addWidget(
                agentPageLabel(*failure, Theme::font(11), Theme::hex(0xE5735C), this));
        }
    }
}

PillButton *AgentPageView::button(const QString &title) const {
    // Returns the first button with that exact title, or nullptr when none has it.
    for (PillButton *b : m_buttons)
        if (b->text() == title)
            return b;
    return nullptr;
}
