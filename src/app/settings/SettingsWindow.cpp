/*
 * Builds the settings window: a centred row of tab buttons, a 1 px divider and a stacked widget
 * holding the current page. A click only writes the tab's key to the user defaults. The defaults
 * notifier then calls showSelected, which marks the buttons and swaps the page, so a write of
 * "settingsTab" from anywhere switches the page the same way. A change of the resolved theme
 * recolours the panel and divider and rebuilds the page, because pieces take their colours when
 * they are made. All tab buttons share the window's one TabHover.
 */
#include "app/settings/SettingsWindow.h"

#include "app/settings/GeneralSettingsPage.h"
#include "app/settings/MagicSettingsPage.h"
#include "app/settings/SettingsPieces.h"
#include "app/settings/ShortcutSettingsPage.h"
#include "app/settings/UpdateSettingsPage.h"
#include "app/settings/Updates.h"
#include "media/Transcripts.h"
#include "platform/UserDefaults.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/ShortcutStore.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// One factory for the whole process, held in a function-local static, so setMagicPage can be
// called before any window exists. It stays empty until set, and makePage then makes a
// MagicSettingsPage instead.
SettingsWindow::PageFactory &magicPageFactory() {
    static SettingsWindow::PageFactory factory;
    return factory;
}

} // namespace

SettingsTabButton::SettingsTabButton(SettingsTab tab, SettingsTabs::TabHover &hover,
                                     QWidget *parent)
    : QAbstractButton(parent), m_tab(tab), m_hover(hover) {
    setText(SettingsTabs::title(tab));
    // The object name is the stored key, e.g. "updates".
    setObjectName(SettingsTabs::key(tab));
    setCursor(Qt::PointingHandCursor);
    // The size is fixed from the hint once, so the title width in the 13 px font at construction
    // sets it.
    setFixedSize(sizeHint());
}

QSize SettingsTabButton::sizeHint() const {
    const int textWidth = QFontMetrics(Theme::font(13)).horizontalAdvance(text());
    // Width is the wider of the 28 px icon box and the title, plus 10 on each side; a 60 px title
    // gives 80. Height is 5 padding, the 26 px icon box, a 3 px gap, one text line and 5 padding,
    // matching the boxes paintEvent draws.
    return {std::max(28, textWidth) + 20, 5 + 26 + 3 + QFontMetrics(Theme::font(13)).height() + 5};
}

void SettingsTabButton::setSelected(bool selected) {
    // showSelected calls this for every button on each pass, so an unchanged state skips the
    // repaint.
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
}

void SettingsTabButton::enterEvent(QEnterEvent *event) {
    m_hover.enter(m_tab);
    // Repaints the whole bar, not only this button: entering may take the shared hover from a
    // neighbour whose leave has not arrived yet, and that neighbour must lose its fill.
    if (parentWidget())
        parentWidget()->update();
    QAbstractButton::enterEvent(event);
}

void SettingsTabButton::leaveEvent(QEvent *event) {
    // TabHover::leave clears the hover only while it still names this tab, so an earlier enter on
    // the next button survives.
    m_hover.leave(m_tab);
    if (parentWidget())
        parentWidget()->update();
    QAbstractButton::leaveEvent(event);
}

void SettingsTabButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // fillAlpha gives 0.10 when selected, whether hovered or not, 0.05 when only hovered, and no
    // fill otherwise.
    const double alpha = SettingsTabs::fillAlpha(m_selected, m_hover.hovered == m_tab);
    if (alpha > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::ink(alpha));
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const QColor color = m_selected ? Theme::text() : Theme::textDim();
    // The icon box is 28 × 26, centred horizontally at y 5, the same box sizeHint reserves; the
    // icon is inset 4 and 3 on each side, so it is drawn 20 × 20.
    const QRectF symbolBox(width() / 2.0 - 14, 5, 28, 26);
    IconSet::paint(p, symbolBox.adjusted(4, 3, -4, -3), SettingsTabs::symbol(m_tab), color);
    p.setFont(Theme::font(13));
    p.setPen(color);
    // Text starts at y 34 (5 + 26 + 3) and leaves 5 px at the bottom.
    p.drawText(QRectF(0, 5 + 26 + 3, width(), height() - 34 - 5), Qt::AlignHCenter | Qt::AlignTop,
               text());
}

SettingsWindow::SettingsWindow(ThemeStore &themes, ShortcutStore &shortcuts, Updates &updates,
                               QWidget *parent)
    : QWidget(parent, Qt::Window), m_themes(themes), m_shortcuts(shortcuts), m_updates(updates) {
    setWindowTitle(u"Settings"_s);
    setObjectName(u"settingsWindow"_s);
    setFixedSize(fixedWidth, fixedHeight);
    setAutoFillBackground(true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new QHBoxLayout;
    bar->setContentsMargins(0, 6, 0, 6);
    bar->setSpacing(2);
    // Stretches on both sides centre the buttons in the bar.
    bar->addStretch(1);
    for (SettingsTab tab : SettingsTabs::all) {
        auto *button = new SettingsTabButton(tab, m_hover, this);
        // Only the stored key changes here; the page follows through the notifier connection
        // below.
        connect(button, &QAbstractButton::clicked, this, [tab] {
            UserDefaults::setValue(QString::fromLatin1(SettingsTabs::defaultsKey),
                                   SettingsTabs::key(tab));
        });
        bar->addWidget(button);
        m_buttons.append(button);
    }
    bar->addStretch(1);
    column->addLayout(bar);
    m_divider = new QWidget(this);
    m_divider->setFixedHeight(1);
    m_divider->setAutoFillBackground(true);
    column->addWidget(m_divider);
    m_pages = new QStackedWidget(this);
    column->addWidget(m_pages, 1);

    // showSelected(false) keeps the current page when the stored tab is the one already shown.
    connect(&UserDefaults::notifier(), &UserDefaults::Notifier::changed, this,
            [this](const QString &key) {
                if (key == QLatin1String(SettingsTabs::defaultsKey))
                    showSelected(false);
            });
    // A new theme needs a new page, because its pieces took their colours from the old theme.
    connect(&m_themes, &ThemeStore::resolvedChanged, this, [this] {
        applyColors();
        showSelected(true);
    });
    // The store gives every window its widget palette after it resolves; the panel colour
    // goes back on top.
    connect(&m_themes, &ThemeStore::appearanceApplied, this, &SettingsWindow::applyColors);
    applyColors();
    showSelected(true);
}

SettingsWindow::~SettingsWindow() = default;

// The QPointer turns null if the window is deleted, so the next call makes a fresh window. The
// window has no parent.
SettingsWindow &SettingsWindow::shared() {
    static QPointer<SettingsWindow> window;
    if (!window)
        window =
            new SettingsWindow(ThemeStore::shared(), ShortcutStore::shared(), Updates::shared());
    return *window;
}

void SettingsWindow::open() {
    SettingsWindow &window = shared();
    // Catches up with the stored tab before showing, keeping the page when it already shows that
    // tab.
    window.showSelected(false);
    window.show();
    window.raise();
    window.activateWindow();
}

// Takes effect the next time the Magic page is made; a Magic page already on screen stays as it
// is.
void SettingsWindow::setMagicPage(PageFactory factory) { magicPageFactory() = std::move(factory); }

void SettingsWindow::setSpeechSources(const QString &modelRoot,
                                      const QStringList &preferredLanguages) {
    m_speechRoot = modelRoot;
    m_preferredLanguages = preferredLanguages;
    // Rebuilds the current page so a newly made General page receives these values.
    showSelected(true);
}

void SettingsWindow::setTranscripts(Transcripts *transcripts) {
    m_transcripts = transcripts;
    showSelected(true);
}

// Returns nullptr when no button has the tab.
SettingsTabButton *SettingsWindow::tabButton(SettingsTab tab) const {
    for (SettingsTabButton *button : m_buttons)
        if (button->tab() == tab)
            return button;
    return nullptr;
}

void SettingsWindow::showEvent(QShowEvent *event) {
    // The constructor already made a page, so this only makes one when none is shown.
    if (!m_page)
        showSelected(true);
    QWidget::showEvent(event);
}

void SettingsWindow::applyColors() {
    // The panel colour fills the window and the stroke colour fills the divider. Tab buttons read
    // their colours while painting, so a repaint is enough for them.
    ThemeStore::setColor(this, QPalette::Window, &Theme::panel);
    ThemeStore::setColor(m_divider, QPalette::Window, &Theme::stroke);
    for (SettingsTabButton *button : m_buttons)
        button->update();
}

QWidget *SettingsWindow::makePage(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general: {
        auto *page = new GeneralSettingsPage(m_themes, m_speechRoot, m_preferredLanguages, m_pages);
        // What was transcribed is heard again in the new language.
        Transcripts *transcripts = m_transcripts ? m_transcripts.data() : &Transcripts::shared();
        connect(page, &GeneralSettingsPage::speechLanguageChanged, transcripts,
                &Transcripts::languageChanged);
        return page;
    }
    case SettingsTab::shortcuts:
        return new ShortcutSettingsPage(m_shortcuts, m_pages);
    case SettingsTab::magic:
        if (magicPageFactory())
            return magicPageFactory()(m_pages);
        return new MagicSettingsPage(AgentConnect::shared(), MCPServer::shared(), m_pages);
    case SettingsTab::updates:
        return new UpdateSettingsPage(m_updates, m_pages);
    }
    return nullptr;
}

// Reads the stored tab and marks the buttons first, so the selection is right even when the page
// stays. The new page is added and made current before the old one is removed and deleted, so the
// stack is never left empty. For example, if "general" is stored while Shortcuts is shown, a
// General page is made and the Shortcuts page is deleted at once.
void SettingsWindow::showSelected(bool rebuild) {
    const SettingsTab tab = SettingsTabs::selected();
    for (SettingsTabButton *button : m_buttons)
        button->setSelected(button->tab() == tab);
    if (m_page && tab == m_shown && !rebuild)
        return;
    m_shown = tab;
    QWidget *old = m_page;
    m_page = makePage(tab);
    m_pages->addWidget(m_page);
    m_pages->setCurrentWidget(m_page);
    if (old) {
        m_pages->removeWidget(old);
        delete old;
    }
}
