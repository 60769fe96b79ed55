#include "AgentPage.h"

#include "AppLogo.h"
#include "ui/export/SheetControls.h"
#include "ui/kit/Theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace AgentPage {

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

Text text(AgentKind kind, int rule) {
    const bool claude = kind == AgentKind::claude;
    const QString name = AgentModels::name(kind);
    switch (rule) {
    case 1:
        return {name + QStringLiteral(" is connected"),
                claude ? QStringLiteral(
                             "Tell it what to make. You can disconnect any time in AI Agents.")
                       : QStringLiteral("Tell it what to make. To edit from the ChatGPT app as "
                                        "well, quit and reopen it once."),
                {QStringLiteral("Continue")}};
    case 2:
        return {QStringLiteral("Get the ") + name + QStringLiteral(" app"),
                claude ? QStringLiteral("Claude edits for you through Claude Code on this "
                                        "computer. Install it, then come back to connect.")
                       : QStringLiteral("ChatGPT edits for you through Codex on this computer. "
                                        "Install it, then come back to connect."),
                {QStringLiteral("Download ") + name}};
    case 3:
        return {QStringLiteral("Finish in the Claude app"),
                QStringLiteral("Claude is asking whether to add lumo-k5. Click Install there and "
                               "this updates by itself."),
                {QStringLiteral("Cancel"), QStringLiteral("Open Claude again")}};
    case 5:
        // No desktop app to open here: the command-line tool has to be run once by hand.
        return claude ? Text{QStringLiteral("Open Claude Code once"),
                             QStringLiteral("Magic uses Claude Code. Run Claude Code once in a "
                                            "terminal, then come back."),
                             {}}
                      : Text{QStringLiteral("Codex is missing"),
                             QStringLiteral("Magic uses the Codex command-line tool, which "
                                            "wasn't found. Install Codex, then come back."),
                             {}};
    case 6:
        return {QStringLiteral("Connect ") + name,
                claude ? QStringLiteral("Let Claude edit for you, with your Claude plan. Nothing "
                                        "is shared until you ask it to make an edit.")
                       : QStringLiteral("Let ChatGPT edit for you, with your ChatGPT plan. It "
                                        "works through Codex."),
                {QStringLiteral("Connect ") + name}};
    default:
        return {};
    }
}

} // namespace AgentPage

namespace {
QLabel *agentPageLabel(const QString &text, const QFont &font, const QColor &color,
                       QWidget *parent) {
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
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
        auto *b = new PillButton(t.buttons[i], rule != 3 && i == 0, false, this);
        connect(b, &QAbstractButton::clicked, this,
                [this, title = t.buttons[i]] { emit pressed(title); });
        m_buttons.append(b);
        row->addWidget(b);
    }
    row->addStretch();
    column->addLayout(row);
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
    for (PillButton *b : m_buttons)
        if (b->text() == title)
            return b;
    return nullptr;
}
