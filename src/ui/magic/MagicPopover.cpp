/*
 * Builds the Magic popover: a tab strip painted by MagicPopoverTabs above a page area that sync()
 * fills. Signals from the runner, the connections, the server and the project all call sync().
 * sync() derives a PageKey from the tab, the agent page rule, whether the project holds an edit
 * and any failure text, and rebuilds the page only when that key differs. build() makes either the
 * prompt form (local, or rule 4 for an agent) or an AgentPageView, whose buttons come back through
 * pagePressed. Sends record the request, close the popover and clear the shared prompt.
 */
#include "MagicPopover.h"

#include "AgentPage.h"
#include "AppLogo.h"
#include "MagicChips.h"
#include "MagicPopoverMenus.h"
#include "MagicPopoverPromptBox.h"
#include "editor/EditorModel.h"
#include "magic/LocalMagic.h"
#include "mcp/AgentConnect.h"
#include "mcp/MCPServer.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/PlainLabel.h"
#include "ui/kit/SheetControls.h"
#include "ui/kit/Theme.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The order here fixes the tab positions: index i is drawn in column i.
const QList<MagicAgent::Tab> allTabs{MagicAgent::Tab::claude, MagicAgent::Tab::chatgpt,
                                     MagicAgent::Tab::local};

// Linux has no Claude desktop app: Claude is connected through Claude Code.
AgentApp connectionApp(AgentKind kind) {
    // Every kind other than chatgpt maps to claudeCode.
    return kind == AgentKind::chatgpt ? AgentApp::chatgpt : AgentApp::claudeCode;
}

} // namespace

// The three tabs on a rounded well, the chosen one raised.
class MagicPopoverTabs : public QWidget {
  public:
    explicit MagicPopoverTabs(MagicAgent &ai, QWidget *parent) : QWidget(parent), m_ai(ai) {
        // A 26 px tab with a 3 px margin above and below.
        setFixedHeight(26 + 6);
        setMouseTracking(true);
        setCursor(Qt::PointingHandCursor);
    }
    QRect tabRect(MagicAgent::Tab tab) const {
        // The width less 6 px of outer margin and two 2 px gaps, split in three; at 352 px that
        // gives (352 - 6 - 4) / 3 = 114 per tab, and the third tab starts at 3 + 2 * 116 = 235.
        const double cell = (width() - 6 - 2 * 2) / 3.0;
        const int i = int(allTabs.indexOf(tab));
        return QRectF(3 + i * (cell + 2), 3, cell, 26).toAlignedRect();
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::bg());
        p.drawRoundedRect(QRectF(rect()), 9, 9);
        for (const MagicAgent::Tab tab : allTabs) {
            const QRectF r = tabRect(tab);
            // Only the chosen tab gets the raised rounded plate.
            const bool on = m_ai.tab() == tab;
            if (on) {
                p.setPen(QPen(Theme::ink(0.1), 1));
                p.setBrush(Theme::raised());
                p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
            }
            // Full text colour marks the chosen or hovered tab; the others are dimmed.
            const QColor color = on || m_hover == tab ? Theme::text() : Theme::textDim();
            const QString name = MagicAgent::name(tab);
            const QFont font = Theme::semibold(11.5);
            const double textWidth = QFontMetricsF(font).horizontalAdvance(name);
            // The 15 px icon, a 6 px gap and the name are centred as one group in the cell.
            const double x = r.center().x() - (15 + 6 + textWidth) / 2;
            const QRectF icon(x, r.center().y() - 7.5, 15, 15);
            // Agent tabs draw their app logo at 0.8 opacity unless chosen; the local tab draws the
            // icon-set glyph in the text colour, inset 1 px and raised 1.5 px.
            if (const auto kind = MagicAgent::kindOf(tab)) {
                p.setOpacity(on ? 1 : 0.8);
                AppLogo::paint(p, icon, *kind);
                p.setOpacity(1);
            } else {
                IconSet::paint(p, icon.translated(0, -1.5).adjusted(1, 1, -1, -1),
                               QStringLiteral("apple.logo"), color);
            }
            p.setPen(color);
            p.setFont(font);
            p.drawText(QRectF(icon.right() + 6, r.top(), textWidth + 2, r.height()),
                       Qt::AlignVCenter | Qt::AlignLeft, name);
        }
    }
    void mouseMoveEvent(QMouseEvent *event) override {
        // The last tab under the pointer wins, and none leaves the hover cleared.
        std::optional<MagicAgent::Tab> over;
        for (const MagicAgent::Tab tab : allTabs)
            if (tabRect(tab).contains(event->position().toPoint()))
                over = tab;
        // Repaints only when the hovered tab actually changes.
        if (over != m_hover) {
            m_hover = over;
            update();
        }
    }
    void leaveEvent(QEvent *) override {
        m_hover.reset();
        update();
    }
    // Releasing over the already chosen tab does nothing.
    void mouseReleaseEvent(QMouseEvent *event) override {
        for (const MagicAgent::Tab tab : allTabs)
            if (tabRect(tab).contains(event->position().toPoint()) && m_ai.tab() != tab)
                m_ai.setTab(tab);
    }

  private:
    MagicAgent &m_ai;
    std::optional<MagicAgent::Tab> m_hover;
};

MagicPopover::MagicPopover(EditorModel &model, MagicAgent &ai, AgentConnect &connections,
                           MCPServer &server, QWidget *parent)
    : QWidget(parent), m_model(model), m_ai(ai), m_connections(connections), m_server(server) {
    setFixedWidth(popoverWidth);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    m_tabs = new MagicPopoverTabs(ai, this);
    column->addWidget(m_tabs);
    m_pageLayout = new QVBoxLayout;
    m_pageLayout->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_pageLayout);
    // All four sources funnel into sync(), which keeps the page unless its key changed.
    connect(&ai, &MagicAgent::changed, this, &MagicPopover::sync);
    connect(&connections, &AgentConnect::statesChanged, this, &MagicPopover::sync);
    connect(&server, &MCPServer::changed, this, &MagicPopover::sync);
    connect(&model, &EditorModel::projectChanged, this, &MagicPopover::sync);
    // The first page is built right away, before the popover is shown.
    sync();
}

namespace {
// Function-local statics hold the test overrides for the whole process; nullopt means the real
// program arguments.
std::optional<QStringList> &argumentsForTesting() {
    static std::optional<QStringList> arguments;
    return arguments;
}
// An empty opener means install pages go to QDesktopServices.
std::function<void(const QUrl &)> &urlOpener() {
    static std::function<void(const QUrl &)> opener;
    return opener;
}
} // namespace

void MagicPopover::setUrlOpenerForTesting(std::function<void(const QUrl &)> opener) {
    urlOpener() = std::move(opener);
}

QStringList MagicPopover::launchArguments() {
    return argumentsForTesting().value_or(QCoreApplication::arguments());
}

void MagicPopover::setLaunchArgumentsForTesting(std::optional<QStringList> arguments) {
    argumentsForTesting() = std::move(arguments);
}

// A project with no clips, or only audio clips, has no edit; music alone therefore gets the "What
// should it make?" title.
bool MagicPopover::hasEdit(const Project &project) {
    for (const Clip &c : project.clips)
        if (c.kind != ClipKind::audio)
            return true;
    return false;
}

QString MagicPopover::title(bool edit) {
    return edit ? QStringLiteral("What should change?") : QStringLiteral("What should it make?");
}

QString MagicPopover::agentPlaceholder(AgentKind kind, bool edit) {
    const QString name = AgentModels::name(kind);
    return edit ? QStringLiteral("Describe what to change, or leave this empty and ") + name +
                      QStringLiteral(" will make the best video it can from your Media.")
                : QStringLiteral("Describe the video you want, or leave this empty and ") + name +
                      QStringLiteral(" will make the best video it can from the clips and music "
                                     "in your Media.");
}

QString MagicPopover::localPlaceholder(bool edit) {
    return edit ? QStringLiteral("Describe what to change (length, pace, look, music, vertical), "
                                 "or leave this empty to improve the edit.")
                : QStringLiteral("Describe the video you want (length, pace, look, music, "
                                 "vertical), or leave this empty for the best cut.");
}

QRect MagicPopover::tabRect(MagicAgent::Tab tab) const {
    return m_tabs->tabRect(tab).translated(m_tabs->pos());
}

// claudeWaiting always reads the claude kind's app, whatever kind is asked about; failure is set
// only in the failed state.
AgentPage::Facts MagicPopover::facts(AgentKind kind) const {
    AgentPage::Facts f;
    f.justConnected = m_justConnected;
    f.installed = m_ai.isInstalled(kind);
    f.claudeWaiting =
        m_connections.state(connectionApp(AgentKind::claude)).kind == AgentState::Kind::waiting;
    f.connected = m_ai.isConnected(kind);
    f.hasTool = m_ai.hasTool(kind);
    const AgentState state = m_connections.state(connectionApp(kind));
    if (state.kind == AgentState::Kind::failed)
        f.failure = state.message;
    return f;
}

// Marks a connection as just made when the connected kinds change between syncs and now include
// the kind being connected. The first call only records the list. For example, connecting chatgpt
// while the list goes from [] to [chatgpt] sets justConnected and clears connecting.
void MagicPopover::watchReady() {
    const QList<AgentKind> ready = m_ai.connectedKinds();
    if (m_ready && *m_ready != ready && m_connecting && ready.contains(*m_connecting)) {
        m_justConnected = m_connecting;
        m_connecting.reset();
    }
    m_ready = ready;
}

void MagicPopover::sync() {
    watchReady();
    // The local tab keeps rule 0.
    PageKey key{m_ai.tab(), 0, hasEdit(m_model.project()), std::nullopt};
    if (const auto kind = MagicAgent::kindOf(key.tab)) {
        const AgentPage::Facts f = facts(*kind);
        key.rule = AgentPage::rule(*kind, f);
        // Only rule 6 carries the failure text into the key, so a new message rebuilds just that
        // page.
        if (key.rule == 6)
            key.failure = f.failure;
    }
    // The tabs repaint on every sync, even when the page is kept.
    m_tabs->update();
    // The prompt is compared first so an unchanged prompt is not rewritten into the box.
    if (m_box && m_box->text() != m_ai.prompt())
        m_box->setText(m_ai.prompt());
    // An equal key keeps the current widgets, so a half-typed prompt and its cursor survive.
    if (m_key == key)
        return;
    m_key = key;
    build(key);
}

void MagicPopover::build(const PageKey &key) {
    // The old page is deleted later, not at once, because build can run from that page's own
    // pressed signal.
    if (m_page) {
        m_page->hide();
        m_page->deleteLater();
    }
    // The page pointers are reset; only buildForm sets them again, so an agent page leaves box,
    // Make it and title null.
    m_box = nullptr;
    m_agentPage = nullptr;
    m_makeIt = nullptr;
    m_title = nullptr;
    m_pageRule = key.rule;
    const auto kind = MagicAgent::kindOf(key.tab);
    if (!kind || key.rule == 4) {
        m_page = buildForm(kind, key.hasEdit);
    } else {
        auto *page = new AgentPageView(*kind, key.rule, key.failure, this);
        connect(page, &AgentPageView::pressed, this,
                [this, k = *kind](const QString &title) { pagePressed(k, title); });
        m_agentPage = page;
        m_page = page;
    }
    m_pageLayout->addWidget(m_page);
    // Shown now, not on the layout's queued show, so the popup below sizes itself to the page.
    m_page->show();
    // After the first show, a rebuilt box gets appeared() with no arguments; the launch arguments
    // reach only the box present at the first show.
    if (m_appeared && m_box)
        m_box->appeared({});
    // When hosted in a popup, the popup resizes to the new page.
    if (QWidget *w = window(); w != this && w->windowFlags() & Qt::Popup)
        w->adjustSize();
}

QWidget *MagicPopover::buildForm(std::optional<AgentKind> kind, bool edit) {
    auto *form = new QWidget(this);
    auto *column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QHBoxLayout;
    m_title = plainLabel(title(edit), Theme::semibold(13), Theme::text(), form);
    header->addWidget(m_title);
    header->addStretch();
    header->setSpacing(5);
    // Both menus write a chosen idea or history entry into the shared prompt through this
    // callback.
    const auto use = [this](const QString &text) { m_ai.setPrompt(text); };
    const QList<MagicPopoverMenus::IdeaSection> ideas =
        kind ? MagicPopoverMenus::agentIdeaSections(edit)
             : MagicPopoverMenus::localIdeaSections(edit);
    auto *ideasButton = new MenuIconButton(
        QStringLiteral("lightbulb"), QStringLiteral("Ideas"),
        [ideas, use](QMenu &menu) { MagicPopoverMenus::fillIdeas(menu, ideas, use); }, form);
    ideasButton->setObjectName(QStringLiteral("ideas"));
    auto *historyButton = new MenuIconButton(
        QStringLiteral("clock.arrow.circlepath"), QStringLiteral("History"),
        [model = QPointer(&m_model), use](QMenu &menu) {
            MagicPopoverMenus::fillHistory(
                menu, model ? model->magicHistory() : QList<MagicHistory::Entry>{}, use);
        },
        form);
    historyButton->setObjectName(QStringLiteral("history"));
    // Under the launch switch, the history menu opens itself historyMenuDelayMs after the form
    // appears.
    if (launchArguments().contains(QStringLiteral("--magic-history-menu")))
        historyButton->openWhenShown(historyMenuDelayMs);
    header->addWidget(ideasButton);
    header->addWidget(historyButton);
    column->addLayout(header);
    column->addSpacing(8);

    m_box = new PromptBox(m_model, m_ai.prompt(),
                          kind ? agentPlaceholder(*kind, edit) : localPlaceholder(edit), form);
    // An unchanged text is not written back to the runner.
    connect(m_box, &PromptBox::textEdited, this, [this](const QString &text) {
        if (text != m_ai.prompt())
            m_ai.setPrompt(text);
    });
    // Return in the box and Make it take the same send path.
    connect(m_box, &PromptBox::submitted, this, [this, kind] {
        if (kind)
            sendAgent(*kind);
        else
            sendLocal();
    });
    column->addWidget(m_box);
    column->addSpacing(11);

    auto *footer = new QHBoxLayout;
    footer->setSpacing(5);
    auto *notes = new QVBoxLayout;
    notes->setSpacing(5);
    if (kind) {
        auto *chips = new QHBoxLayout;
        chips->setSpacing(5);
        auto *model = new ChipButton(ChipButton::Role::model, *kind, form);
        auto *effort = new ChipButton(ChipButton::Role::effort, *kind, form);
        // The two chips resync each other after either choice.
        connect(model, &ChipButton::chosen, effort, &ChipButton::sync);
        connect(effort, &ChipButton::chosen, model, &ChipButton::sync);
        chips->addWidget(model);
        chips->addWidget(effort);
        chips->addStretch();
        notes->addLayout(chips);
        notes->addWidget(new PlanNote(QStringLiteral("Uses your ") + AgentModels::name(*kind) +
                                          QStringLiteral(" plan"),
                                      form));
    } else {
        notes->addWidget(new PlanNote(QStringLiteral("On this computer"), form));
    }
    footer->addLayout(notes);
    footer->addStretch();
    m_makeIt = new PillButton(QStringLiteral("Make it"), true, false, form);
    connect(m_makeIt, &QAbstractButton::clicked, this, [this, kind] {
        if (kind)
            sendAgent(*kind);
        else
            sendLocal();
    });
    footer->addWidget(m_makeIt, 0, Qt::AlignBottom);
    column->addLayout(footer);
    return form;
}

void MagicPopover::sendAgent(AgentKind kind) {
    // The agent prompt is sent as typed; only the local send trims it.
    const QString prompt = m_ai.prompt();
    emit closeRequested();
    m_model.recordMagicRequest(prompt, AgentModels::rawValue(kind));
    m_ai.ask(prompt, kind, &m_model);
    // Cleared whether or not the runner took it: the history keeps it.
    m_ai.setPrompt(QString());
}

void MagicPopover::sendLocal() {
    // Trimmed, so a prompt of spaces becomes an empty request.
    const QString text = m_ai.prompt().trimmed();
    emit closeRequested();
    m_ai.setPrompt(QString());
    m_model.recordMagicRequest(text, QStringLiteral("local"));
    LocalMagic::start(text, &m_model);
}

void MagicPopover::pagePressed(AgentKind kind, const QString &title) {
    const QString name = AgentModels::name(kind);
    // Presses are told apart by their button titles; Continue dismisses the just-connected page.
    if (title == u"Continue") {
        m_justConnected.reset();
    } else if (title == AgentPage::installButton(kind)) {
        // The tool's own install page: the desktop apps have no Linux builds.
        const QUrl page = AgentConnect::downloadPage(connectionApp(kind));
        // A test opener takes priority over the desktop; an invalid page opens nothing.
        if (page.isValid() && urlOpener())
            urlOpener()(page);
        else if (page.isValid())
            QDesktopServices::openUrl(page);
    } else if (title == AgentPage::checkAgainButton) {
        m_connections.refresh();
    } else if (title == u"Cancel") {
        m_connecting.reset();
        m_connections.stopWatching();
    } else if (title == AgentPage::tryAgainButton) {
        // Try again marks the kind as connecting and starts a fresh connection.
        m_connecting = kind;
        m_connections.connect(connectionApp(kind));
    } else if (title == QStringLiteral("Connect ") + name) {
        m_connecting = kind;
        // The server is switched on before any connection is made.
        if (!m_server.enabled())
            m_server.setEnabled(true);
        const AgentApp app = connectionApp(kind);
        // An app already connected skips the connection: it refreshes and marks the kind just
        // connected at once.
        if (m_connections.state(app).kind == AgentState::Kind::connected) {
            m_connections.refresh();
            m_justConnected = kind;
            m_connecting.reset();
        } else {
            m_connections.connect(app);
        }
    }
    // Every press re-runs sync so the page follows the new state.
    sync();
}

void MagicPopover::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // Only the first show refreshes the connections and hands the launch arguments to the box.
    if (m_appeared)
        return;
    m_appeared = true;
    m_connections.refresh();
    if (m_box)
        m_box->appeared(launchArguments());
    sync();
}

void MagicPopover::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), Theme::panel());
}
