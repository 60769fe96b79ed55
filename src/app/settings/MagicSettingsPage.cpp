/*
 * Builds the Magic settings page and its per-app rows, tying the controls to AgentConnect,
 * MCPServer and stored user defaults. The pure functions in MagicPane turn an app's AgentState
 * into row text and an action, choose which apps are listed, filter recently seen clients and
 * compose the copy prompt; the widgets only apply their results. AgentConnect::statesChanged
 * drives syncRows, which re-syncs each visible MagicAppRow. MCPServer::changed drives syncServer,
 * which ends in syncWorking. A five-second timer also redraws the "Working now" line, and showing
 * the page or reactivating the application asks AgentConnect to refresh.
 */
#include "app/settings/MagicSettingsPage.h"

#include "app/settings/SettingsPieces.h"
#include "mcp/MCPReaders.h"
#include "platform/UserDefaults.h"
#include "ui/kit/SheetControls.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

QColor failureColor() { return Theme::hex(0xE5735C); }

void setOpacity(QWidget *widget, double opacity) {
    // Reuses an opacity effect already on the widget so repeated calls do not pile up effects; a
    // widget holding another kind of graphics effect has it replaced.
    auto *effect = qobject_cast<QGraphicsOpacityEffect *>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(opacity);
}

// The stand-in for an app's icon: none of these apps has a Linux build to take one from.
class MagicIconSquare : public QWidget {
  public:
    explicit MagicIconSquare(QWidget *parent) : QWidget(parent) { setFixedSize(32, 32); }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::raised());
        p.drawRoundedRect(QRectF(rect()), 7, 7);
    }
};

class MagicDot : public QWidget {
  public:
    MagicDot(QColor color, QWidget *parent) : QWidget(parent), m_color(color) {
        setFixedSize(7, 7);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(QRectF(rect()));
    }

  private:
    QColor m_color;
};

ToggleRow *magicToggle(const QString &title, const QString &note, bool boxed, QWidget *parent) {
    return new ToggleRow(title, note, boxed, parent);
}

// Returns the second QLabel child found, which this file treats as the note under a ToggleRow's
// title; null when fewer than two labels are found.
QLabel *noteOf(ToggleRow *row) {
    const QList<QLabel *> labels = row->findChildren<QLabel *>();
    return labels.size() >= 2 ? labels[1] : nullptr;
}

} // namespace

namespace MagicPane {

// A ready AgentApp::claude row changes its detail when that app was disconnected while the
// extension stays installed, but still offers connect. Waiting shows a detail only for
// AgentApp::claude. Failed shows the state's own message with the failure flag, which colours the
// detail.
RowText rowText(AgentApp app, const AgentState &state, bool disconnectedWithExtension) {
    using Kind = AgentState::Kind;
    switch (state.kind) {
    case Kind::missing:
        return {u"Not on this computer."_s, Action::get};
    case Kind::ready:
        switch (app) {
        case AgentApp::claude:
            return {disconnectedWithExtension
                        ? u"Disconnected. To remove lumo-k5 from Claude too, use Claude's "
                          "Settings > Extensions."_s
                        : u"Adds lumo-k5 to the Claude app as an extension."_s,
                    Action::connect};
        case AgentApp::chatgpt:
            return {u"Adds lumo-k5 to Codex."_s, Action::connect};
        case AgentApp::claudeCode:
            return {u"Adds lumo-k5 to Claude Code for all your projects."_s, Action::connect};
        }
        break;
    case Kind::waiting:
        return {app == AgentApp::claude ? u"Click Install in the Claude app to finish."_s
                                        : QString(),
                Action::cancelAndReopen};
    case Kind::connected:
        switch (app) {
        case AgentApp::claude:
            return {u"Connected. Claude can edit here, and Magic can use it."_s,
                    Action::disconnect};
        case AgentApp::chatgpt:
            return {u"Connected. Codex can edit here, and Magic can use it."_s, Action::disconnect};
        case AgentApp::claudeCode:
            return {u"Connected. New Claude Code sessions can edit here."_s, Action::disconnect};
        }
        break;
    case Kind::working:
        return {u"One moment…"_s, Action::spinner};
    case Kind::failed:
        return {state.message, Action::tryAgain, true};
    }
    return {};
}

// chatgpt and claude are listed in every state, including missing, where their rows offer Get;
// claudeCode is appended only when its state is not missing.
QList<AgentApp> listedApps(const AgentConnect &connect) {
    QList<AgentApp> apps{AgentApp::chatgpt, AgentApp::claude};
    if (connect.state(AgentApp::claudeCode).kind != AgentState::Kind::missing)
        apps.append(AgentApp::claudeCode);
    return apps;
}

// Keeps clients whose lastSeen is valid and less than 60 000 ms before now: seen 59 s earlier is
// kept, 60 s earlier is dropped, and a time after now gives a negative gap and is kept. The sort
// puts the latest first.
QList<MCPServer::Client> workingNow(const QList<MCPServer::Client> &clients, const QDateTime &now) {
    QList<MCPServer::Client> recent;
    for (const MCPServer::Client &client : clients)
        if (client.lastSeen.isValid() && client.lastSeen.msecsTo(now) < 60'000)
            recent.append(client);
    std::sort(recent.begin(), recent.end(),
              [](const auto &a, const auto &b) { return a.lastSeen > b.lastSeen; });
    return recent;
}

// An empty executable path falls back to a fixed install path; the HTTP address comes from
// MCPServer::url() at call time.
QString copyPrompt(const QString &executable) {
    return u"Connect to lumo-k5, the video editor on my computer, and edit only through its MCP "
           "tools (never screenshots or clicks). Its MCP server runs as the command \""_s +
           (executable.isEmpty() ? u"/usr/local/bin/lumo-k5"_s : executable) +
           u"\" with the argument --mcp (stdio; it opens lumo-k5 when needed), or at "_s +
           MCPServer::url() +
           u" (Streamable HTTP) while lumo-k5 is open. Add it to your MCP settings as \"lumo-k5\" "
           "(or use the entry if it's already there). Until its tools appear in a new session, "
           "call the address directly. Then call get_project and list_media, and follow the "
           "instructions lumo-k5 sends when you connect."_s;
}

} // namespace MagicPane

// The row starts with no action widgets; the closing sync fills in the detail and the buttons from
// the current state.
MagicAppRow::MagicAppRow(AgentApp app, AgentConnect &agents, MCPServer &server, QWidget *parent)
    : QWidget(parent), m_app(app), m_connect(agents), m_server(server) {
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 12, 14, 12);
    row->setSpacing(12);
    m_icon = new MagicIconSquare(this);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(
        SettingsPieces::label(AgentConnect::title(app), Theme::semibold(13), Theme::text(), this));
    m_detail = SettingsPieces::label({}, Theme::font(11.5), Theme::textDim(), this, true);
    texts->addWidget(m_detail);
    row->addLayout(texts, 1);
    row->addSpacing(12);
    m_actionBox = new QWidget(this);
    m_actions = new QHBoxLayout(m_actionBox);
    m_actions->setContentsMargins(0, 0, 0, 0);
    m_actions->setSpacing(6);
    row->addWidget(m_actionBox, 0, Qt::AlignVCenter);
    sync();
}

QString MagicAppRow::detail() const { return m_detail->text(); }

QList<QAbstractButton *> MagicAppRow::buttons() const {
    return m_actionBox->findChildren<QAbstractButton *>();
}

void MagicAppRow::sync() {
    const AgentState state = m_connect.state(m_app);
    // `gone` can hold only for AgentApp::claude, and only while that app is disconnected and the
    // extension is still installed.
    const bool gone = m_app == AgentApp::claude && m_connect.claudeAppDisconnected() &&
                      m_connect.claudeExtensionInstalled();
    const MagicPane::RowText text = MagicPane::rowText(m_app, state, gone);
    m_detail->setText(text.detail);
    QPalette palette = m_detail->palette();
    // The colour is set on every sync, so a row leaving the failed state goes back to the dim
    // colour.
    palette.setColor(QPalette::WindowText, text.failure ? failureColor() : Theme::textDim());
    m_detail->setPalette(palette);
    m_detail->setVisible(!text.detail.isEmpty());
    setOpacity(m_icon, state.kind == AgentState::Kind::missing ? 0.5 : 1.0);
    // Detail, colour and icon are refreshed on every sync, but the action widgets are rebuilt only
    // when the action changes, so buttons are not recreated while it stays the same.
    if (m_shown == text.action)
        return;
    m_shown = text.action;
    // Deleting the action box's direct children also removes them from m_actions.
    for (QWidget *old : m_actionBox->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        delete old;
    // Each click handler is connected with this row as context, so it is dropped when the row is
    // destroyed.
    const auto pill = [this](const QString &title, bool prominent, auto action) {
        auto *button = new PillButton(title, prominent, false, m_actionBox);
        QObject::connect(button, &QAbstractButton::clicked, this, action);
        m_actions->addWidget(button);
    };
    const AgentApp app = m_app;
    switch (text.action) {
    case MagicPane::Action::get:
        pill(u"Get "_s + AgentConnect::title(app), false,
             [app] { QDesktopServices::openUrl(AgentConnect::downloadPage(app)); });
        break;
    case MagicPane::Action::connect:
        // Connect first turns the server on when it is off, then asks AgentConnect to connect the
        // app.
        pill(u"Connect"_s, true, [this, app] {
            if (!m_server.enabled())
                m_server.setEnabled(true);
            m_connect.connect(app);
        });
        break;
    case MagicPane::Action::cancelAndReopen:
        pill(u"Cancel"_s, false, [this] { m_connect.stopWatching(); });
        pill(u"Open Claude Again"_s, false, [this] { m_connect.reopenClaudeExtension(); });
        break;
    case MagicPane::Action::disconnect:
        pill(u"Disconnect"_s, false, [this, app] { m_connect.disconnect(app); });
        break;
    case MagicPane::Action::spinner: {
        auto *spinner = new QProgressBar(m_actionBox);
        // A 0 to 0 range makes the progress bar show a busy indicator instead of a fraction.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setFixedSize(60, 6);
        m_actions->addWidget(spinner);
        break;
    }
    case MagicPane::Action::tryAgain:
        pill(u"Try Again"_s, true, [this, app] { m_connect.connect(app); });
        break;
    }
}

MagicSettingsPage::MagicSettingsPage(AgentConnect &agents, MCPServer &server, QWidget *parent)
    : QWidget(parent), m_connect(agents), m_server(server) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *column = nullptr;
    QScrollArea *scroll = SettingsPieces::page(u"Magic"_s, this, &column);
    outer->addWidget(scroll);
    QWidget *inner = scroll->widget();
    auto *sections = new QVBoxLayout;
    sections->setSpacing(22);
    column->addLayout(sections);
    column->addStretch(1);

    // Each section is a heading label plus whatever the caller adds to the returned layout;
    // sections stack in call order.
    const auto section = [&](const QString &title) {
        auto *box = new QVBoxLayout;
        box->setSpacing(8);
        box->addWidget(SettingsPieces::sectionLabel(title, inner));
        sections->addLayout(box);
        return box;
    };

    // Magic's own switches.
    QVBoxLayout *magic = section(u"Magic"_s);
    auto *magicCard = new SettingsCard(9, Theme::field(), {}, inner);
    auto *magicColumn = new QVBoxLayout(magicCard);
    magicColumn->setContentsMargins(0, 0, 0, 0);
    magicColumn->setSpacing(0);
    ToggleRow *enable = magicToggle(
        u"Enable Magic"_s,
        u"Magic makes an edit for you: a quick cut on this computer, or one Claude or ChatGPT "
        "works out from what you ask. Off hides the Magic button."_s,
        false, magicCard);
    ToggleRow *showWork = magicToggle(
        u"Show Magic at work"_s,
        u"Watch the cursors make the edit. Off, the edit appears at once, as one step you can "
        "undo."_s,
        false, magicCard);
    magicColumn->addWidget(enable);
    magicColumn->addWidget(SettingsPieces::divider(magicCard));
    magicColumn->addWidget(showWork);
    magic->addWidget(magicCard);
    // When Magic is off, showWork is disabled and faded, but its stored value is left as it is.
    const auto syncShowWork = [showWork](bool magicOn) {
        showWork->setEnabled(magicOn);
        setOpacity(showWork, magicOn ? 1.0 : 0.4);
    };
    // Both switches default to on when nothing is stored; these setChecked calls come before the
    // toggled connections, so they write nothing back.
    enable->toggle()->setChecked(UserDefaults::boolOr(u"magicEnabled"_s, true));
    showWork->toggle()->setChecked(UserDefaults::boolOr(u"magicShowWork"_s, true));
    syncShowWork(enable->toggle()->isChecked());
    connect(enable->toggle(), &QAbstractButton::toggled, this, [syncShowWork](bool on) {
        UserDefaults::setValue(u"magicEnabled"_s, on);
        syncShowWork(on);
    });
    connect(showWork->toggle(), &QAbstractButton::toggled, this,
            [](bool on) { UserDefaults::setValue(u"magicShowWork"_s, on); });
    // Both switches follow the stored values while the page is open.
    connect(&UserDefaults::notifier(), &UserDefaults::Notifier::changed, enable,
            [enable, showWork, syncShowWork](const QString &key) {
                // Blockers keep the stored-value update from firing toggled and writing the same
                // value back; the handler's context is `enable`, so it stops when that row is
                // destroyed.
                if (key == u"magicEnabled") {
                    const QSignalBlocker quiet(enable->toggle());
                    enable->toggle()->setChecked(UserDefaults::boolOr(key, true));
                    syncShowWork(enable->toggle()->isChecked());
                } else if (key == u"magicShowWork") {
                    const QSignalBlocker quiet(showWork->toggle());
                    showWork->toggle()->setChecked(UserDefaults::boolOr(key, true));
                }
            });

    // The AI apps.
    QVBoxLayout *apps = section(u"AI apps"_s);
    auto *appsCard = new SettingsCard(9, Theme::field(), {}, inner);
    m_rowsBox = new QVBoxLayout(appsCard);
    m_rowsBox->setContentsMargins(0, 0, 0, 0);
    m_rowsBox->setSpacing(0);
    // A divider goes before every row except the first, so m_dividers[i - 1] sits just above
    // m_rows[i]; syncRows relies on this pairing.
    for (AgentApp app : {AgentApp::chatgpt, AgentApp::claude, AgentApp::claudeCode}) {
        if (!m_rows.isEmpty()) {
            auto *divider = new QWidget(appsCard);
            auto *line = new QHBoxLayout(divider);
            line->setContentsMargins(58, 0, 0, 0);
            line->addWidget(SettingsPieces::divider(divider));
            m_rowsBox->addWidget(divider);
            m_dividers.append(divider);
        }
        auto *row = new MagicAppRow(app, m_connect, m_server, appsCard);
        m_rowsBox->addWidget(row);
        m_rows.append(row);
    }
    apps->addWidget(appsCard);
    apps->addWidget(SettingsPieces::label(
        u"Connected apps use your own Claude or ChatGPT plan; no API key needed. Disconnecting "
        "stops lumo-k5 answering that app, for Magic and for edits you ask for in the app."_s,
        Theme::font(11), Theme::textFaint(), inner, true));
    connect(&m_connect, &AgentConnect::statesChanged, this, &MagicSettingsPage::syncRows);

    // Editing from other apps.
    QVBoxLayout *others = section(u"Editing from other apps"_s);
    m_serverRow = magicToggle(u"Let AI apps edit in lumo-k5"_s, {}, true, inner);
    others->addWidget(m_serverRow);
    // The comparison skips setEnabled when the switch already matches the server.
    connect(m_serverRow->toggle(), &QAbstractButton::toggled, this, [this](bool on) {
        if (on != m_server.enabled())
            m_server.setEnabled(on);
    });
    m_ownAgent = new SettingsCard(9, Theme::field(), {}, inner);
    auto *own = new QHBoxLayout(m_ownAgent);
    own->setContentsMargins(14, 14, 14, 14);
    own->setSpacing(16);
    auto *ownTexts = new QVBoxLayout;
    ownTexts->setSpacing(3);
    ownTexts->addWidget(SettingsPieces::label(u"Connect another AI app"_s, Theme::semibold(13),
                                              Theme::text(), m_ownAgent));
    ownTexts->addWidget(SettingsPieces::label(
        u"Using a different AI app? Copy this prompt and paste it in, and it connects itself and "
        "can start editing."_s,
        Theme::font(11.5), Theme::textDim(), m_ownAgent, true));
    own->addLayout(ownTexts, 1);
    own->addSpacing(12);
    m_copy = new QPushButton(u"Copy Prompt"_s, m_ownAgent);
    // Never narrower than "Copy Prompt", so "Copied" does not shrink it.
    m_copy->setMinimumWidth(m_copy->sizeHint().width());
    own->addWidget(m_copy, 0, Qt::AlignTop);
    connect(m_copy, &QPushButton::clicked, this, &MagicSettingsPage::copy);
    others->addWidget(m_ownAgent);
    m_problem = SettingsPieces::label({}, Theme::font(11.5), failureColor(), inner, true);
    others->addWidget(m_problem);
    m_workingRow = new QWidget(inner);
    auto *working = new QHBoxLayout(m_workingRow);
    working->setContentsMargins(0, 0, 0, 0);
    working->setSpacing(10);
    m_working =
        SettingsPieces::label(u"Working now:"_s, Theme::font(11.5), Theme::textDim(), m_workingRow);
    working->addWidget(m_working);
    working->addStretch(1);
    others->addWidget(m_workingRow);
    connect(&m_server, &MCPServer::changed, this, &MagicSettingsPage::syncServer);

    // Redrawing every 5 s lets clients drop off the line once their last call is a minute old,
    // even when the server reports no change.
    m_tick = new QTimer(this);
    connect(m_tick, &QTimer::timeout, this, [this] { syncWorking(); });
    m_tick->start(5000);
    // Reactivating the application refreshes app states only while this page is visible; showEvent
    // covers the page being opened.
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive && isVisible())
                    m_connect.refresh();
            });
    syncRows();
    syncServer();
}

// Only rows visible within the page count, so a claudeCode row that is not listed gives nullptr.
MagicAppRow *MagicSettingsPage::row(AgentApp app) const {
    for (MagicAppRow *row : m_rows)
        if (row->app() == app && row->isVisibleTo(this))
            return row;
    return nullptr;
}

SettingsSwitch *MagicSettingsPage::serverSwitch() const { return m_serverRow->toggle(); }

void MagicSettingsPage::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_connect.refresh();
}

// `first` stays true until a shown row is passed; a divider shows only above a shown row with a
// shown row before it. With claudeCode not listed, chatgpt and claude show, divider 0 shows and
// divider 1 hides.
void MagicSettingsPage::syncRows() {
    const QList<AgentApp> listed = MagicPane::listedApps(m_connect);
    bool first = true;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        MagicAppRow *row = m_rows[i];
        const bool shown = listed.contains(row->app());
        row->setVisible(shown);
        if (i > 0)
            m_dividers[i - 1]->setVisible(shown && !first);
        if (shown) {
            row->sync();
            first = false;
        }
    }
}

void MagicSettingsPage::syncServer() {
    const bool on = m_server.enabled();
    {
        // The blocker keeps this update from reaching the toggled handler, which would call
        // setEnabled in turn.
        const QSignalBlocker blocker(m_serverRow->toggle());
        m_serverRow->toggle()->setChecked(on);
    }
    if (QLabel *note = noteOf(m_serverRow))
        note->setText(on ? u"On: connected apps can edit here, with their own cursor, and every "
                           "change can be undone. Only apps on this computer can reach lumo-k5."_s
                         : u"Off: no app can reach lumo-k5, and Magic only makes quick cuts on "
                           "this computer."_s);
    m_ownAgent->setEnabled(on);
    setOpacity(m_ownAgent, on ? 1.0 : 0.4);
    // The problem label shows only while the server is on and reports a problem; its text is set
    // in both cases.
    m_problem->setVisible(on && m_server.problem().has_value());
    m_problem->setText(m_server.problem().value_or(QString()));
    syncWorking();
}

void MagicSettingsPage::syncWorking(const QDateTime &now) {
    // The layout holds "Working now:" at index 0 and a stretch at the end, with the previous chips
    // between; with three chips the count is 5, so three takeAt(1) calls bring it back to 2.
    const QList<MCPServer::Client> recent = MagicPane::workingNow(m_server.clients().values(), now);
    auto *layout = static_cast<QHBoxLayout *>(m_workingRow->layout());
    while (layout->count() > 2) {
        QLayoutItem *item = layout->takeAt(1);
        delete item->widget();
        delete item;
    }
    for (const MCPServer::Client &client : recent) {
        auto *chip = new QWidget(m_workingRow);
        auto *line = new QHBoxLayout(chip);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(5);
        line->addWidget(new MagicDot(MCPTools::agentColor(client.name), chip));
        line->addWidget(SettingsPieces::label(client.name, Theme::font(11.5, QFont::Medium),
                                              Theme::text(), chip));
        // Inserting at count - 1 puts each chip before the stretch, keeping workingNow's
        // latest-first order.
        layout->insertWidget(layout->count() - 1, chip);
    }
    // The whole line hides when no client was seen in the last minute.
    m_workingRow->setVisible(!recent.isEmpty());
}

void MagicSettingsPage::copy() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(MagicPane::copyPrompt(QCoreApplication::applicationFilePath()));
    m_copied = true;
    m_copy->setText(u"Copied"_s);
    // After m_copyResetMs, 1500 ms unless set otherwise, the label reverts and m_copyResets counts
    // the reset.
    QTimer::singleShot(m_copyResetMs, this, [this] {
        ++m_copyResets;
        m_copied = false;
        m_copy->setText(u"Copy Prompt"_s);
    });
}
