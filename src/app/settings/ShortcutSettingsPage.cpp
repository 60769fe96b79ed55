/*
 * Builds the Shortcuts page: a search strip, one section per shortcut group with a ShortcutRow per
 * action, a skim-play row in the playback box, and a footer with a note and a Restore Defaults
 * button. Every row and section is made once. Filtering only hides and shows them from
 * ShortcutSearch::sections and moves the skim row. The page owns a ShortcutRecorder that rows
 * start and stop. The store's shortcutsChanged and recordingChanged signals drive row repaints,
 * refiltering and the footer. Recording stops when the page hides or is destroyed.
 */
#include "app/settings/ShortcutSettingsPage.h"

#include "app/settings/SettingsPieces.h"
#include "app/settings/ShortcutSearch.h"
#include "platform/UserDefaults.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/SheetControls.h"
#include "ui/kit/ShortcutRecorder.h"
#include "ui/kit/ShortcutStore.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QToolTip>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// User-default key of the skim choice; it reads as true (Skimmer) while unset.
constexpr const char *playFromSkimmerKey = "playFromSkimmer";

// The magnifier and the text field on one rounded `field` strip.
class ShortcutSearchStrip : public QWidget {
  public:
    explicit ShortcutSearchStrip(QWidget *parent) : QWidget(parent) { setFixedHeight(30); }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::field());
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        // The 12 × 12 magnifier at y 9 is centred vertically in the 30 px strip (9 + 12 + 9). It
        // sits in the left margin that the text field leaves free.
        IconSet::paint(p, QRectF(10, 9, 12, 12), u"magnifyingglass"_s, Theme::textFaint());
    }
};

} // namespace

ShortcutRow::ShortcutRow(ShortcutAction action, ShortcutStore &store, ShortcutRecorder &recorder,
                         QWidget *parent)
    : QWidget(parent), m_action(action), m_store(store), m_recorder(recorder) {
    setFixedHeight(34);
    setAttribute(Qt::WA_Hover);
    // Every row repaints on any store change, because painting reads its combinations, changed dot
    // and recording state from the store.
    connect(&store, &ShortcutStore::shortcutsChanged, this, qOverload<>(&QWidget::update));
    connect(&store, &ShortcutStore::recordingChanged, this, qOverload<>(&QWidget::update));
}

// The dot sits 8 px after the title, which is drawn at x 12 in the same 12.5 px font, and is
// centred vertically. A 100 px title puts the 5 × 5 dot at x 120. This font must stay in step with
// paintEvent.
QRectF ShortcutRow::dotRect() const {
    const QFontMetrics metrics(Theme::font(12.5));
    const double x = 12 + metrics.horizontalAdvance(ShortcutActions::title(m_action)) + 8;
    return {x, height() / 2.0 - 2.5, 5, 5};
}

void ShortcutRow::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool recording = m_store.recording() == m_action;
    // The row being recorded keeps the hover fill even when the pointer is elsewhere.
    if (m_hovering || recording) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::ink(0.05));
        p.drawRoundedRect(QRectF(rect()), 7, 7);
    }
    p.setFont(Theme::font(12.5));
    p.setPen(Theme::text());
    p.drawText(QRectF(12, 0, width() - 24, height()), Qt::AlignVCenter | Qt::AlignLeft,
               ShortcutActions::title(m_action));
    if (m_store.isChanged(m_action)) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::accent());
        p.drawEllipse(dotRect());
    }
    // The right-hand content is laid out inward from 12 px before the right edge, on 22 px tall
    // caps centred vertically.
    double right = width() - 12;
    const double top = (height() - 22) / 2.0;
    if (recording) {
        const QString caption = u"Press keys…"_s;
        p.setFont(Theme::semibold(11.5));
        // The capsule is the caption width plus 20, with radius 11 (half its height) for round
        // ends. The early return means no key caps are drawn while recording.
        const double w = QFontMetrics(p.font()).horizontalAdvance(caption) + 20;
        const QRectF capsule(right - w, top, w, 22);
        QColor fill = Theme::accent();
        fill.setAlphaF(0.25);
        QColor edge = Theme::accent();
        edge.setAlphaF(0.8);
        p.setBrush(fill);
        p.setPen(QPen(edge, 1));
        // The half-pixel inset keeps the 1 px edge inside the capsule.
        p.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), 11, 11);
        p.setPen(Theme::text());
        p.drawText(capsule, Qt::AlignCenter, caption);
        return;
    }
    const QList<KeyCombo> combos = m_store.combos(m_action);
    if (combos.isEmpty()) {
        p.setFont(Theme::font(11.5));
        p.setPen(Theme::textFaint());
        p.drawText(QRectF(0, 0, right, height()), Qt::AlignVCenter | Qt::AlignRight, u"None"_s);
        return;
    }
    p.setFont(Theme::font(11.5, QFont::Medium));
    const QFontMetrics metrics(p.font());
    // Walks from the last combination to the first, so the last one ends at the right edge and
    // earlier ones stack leftwards in reading order. Each cap is the text width plus 14, at least
    // 24, with 4 px between caps. Two texts 30 and 40 px wide give caps of 54 (first) and 44
    // (last): the last spans width−56 to width−12.
    for (qsizetype i = combos.size() - 1; i >= 0; --i) {
        const QString text = combos[i].display();
        const double w = std::max(24.0, metrics.horizontalAdvance(text) + 14.0);
        const QRectF cap(right - w, top, w, 22);
        p.setBrush(Theme::raised());
        p.setPen(QPen(Theme::ink(0.1), 1));
        p.drawRoundedRect(cap.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
        p.setPen(Theme::text());
        p.drawText(cap, Qt::AlignCenter, text);
        right -= w + 4;
    }
}

bool ShortcutRow::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        // The tooltip shows only over the changed dot, grown by 3 px on each side to 11 × 11;
        // anywhere else any tooltip is hidden.
        if (m_store.isChanged(m_action) && dotRect().adjusted(-3, -3, 3, 3).contains(help->pos()))
            QToolTip::showText(help->globalPos(), u"Changed from the default"_s, this);
        else
            QToolTip::hideText();
        // Returning true keeps the base class from handling the tooltip event.
        return true;
    }
    return QWidget::event(event);
}

void ShortcutRow::mousePressEvent(QMouseEvent *event) {
    // Other buttons go to the base class; a right click reaches contextMenuEvent separately.
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    // A left press on the row being recorded stops recording; on any other row it starts recording
    // this action.
    if (m_store.recording() == m_action)
        m_recorder.stop();
    else
        m_recorder.start(m_action);
}

// The lambdas capture the action and references to the store and recorder rather than the row,
// with the row as context object, so they are disconnected when the row is deleted.
QMenu *ShortcutRow::makeMenu(QWidget *parent) {
    auto *menu = new QMenu(parent);
    const ShortcutAction action = m_action;
    ShortcutStore &store = m_store;
    ShortcutRecorder &recorder = m_recorder;
    menu->addAction(u"Change Shortcut"_s, this, [action, &recorder] { recorder.start(action); });
    QAction *remove =
        menu->addAction(u"Remove Shortcut"_s, this, [action, &store] { store.clear(action); });
    // Remove is disabled when the action has no combinations, and Restore is disabled when it has
    // not changed from its defaults.
    remove->setEnabled(!store.combos(action).isEmpty());
    QStringList defaults;
    for (const KeyCombo &combo : ShortcutActions::defaults(action))
        defaults.append(combo.display());
    // Each "&" in the default combinations is doubled, because QMenu reads a single "&" as a
    // mnemonic marker.
    QAction *restore = menu->addAction(u"Restore Default ("_s +
                                           defaults.join(u", "_s).replace(u'&', u"&&"_s) + u')',
                                       this, [action, &store] { store.reset(action); });
    restore->setEnabled(store.isChanged(action));
    return menu;
}

void ShortcutRow::contextMenuEvent(QContextMenuEvent *event) {
    QMenu *menu = makeMenu(this);
    // The menu deletes itself once it closes, and popup returns without waiting.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void ShortcutRow::enterEvent(QEnterEvent *event) {
    m_hovering = true;
    update();
    QWidget::enterEvent(event);
}

void ShortcutRow::leaveEvent(QEvent *event) {
    m_hovering = false;
    update();
    QWidget::leaveEvent(event);
}

ShortcutSettingsPage::ShortcutSettingsPage(ShortcutStore &store, QWidget *parent)
    : QWidget(parent), m_store(store), m_recorder(new ShortcutRecorder(&store, this)) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    QVBoxLayout *column = nullptr;
    QScrollArea *scroll = SettingsPieces::page(u"Shortcuts"_s, this, &column);
    outer->addWidget(scroll, 1);
    QWidget *inner = scroll->widget();

    auto *strip = new ShortcutSearchStrip(inner);
    auto *stripRow = new QHBoxLayout(strip);
    // The left margin of 30 is the magnifier's x of 10, plus its width of 12, plus an 8 px gap, so
    // text starts past the icon.
    stripRow->setContentsMargins(10 + 12 + 8, 0, 10, 0);
    m_search = new QLineEdit(strip);
    m_search->setObjectName(u"shortcutSearch"_s);
    m_search->setPlaceholderText(u"Search shortcuts"_s);
    m_search->setFrame(false);
    m_search->setFont(Theme::font(12.5));
    QPalette sp = m_search->palette();
    // A transparent base lets the strip's rounded fill show behind the text.
    sp.setColor(QPalette::Base, Qt::transparent);
    m_search->setPalette(sp);
    ThemeStore::setColor(m_search, QPalette::Text, &Theme::text);
    ThemeStore::setColor(m_search, QPalette::PlaceholderText, &Theme::textFaint);
    stripRow->addWidget(m_search);
    column->addWidget(strip);
    column->addSpacing(16);

    auto *groups = new QVBoxLayout;
    groups->setSpacing(18);
    column->addLayout(groups);
    // The stretch after the groups keeps sections at the top when filtering hides most of them.
    column->addStretch(1);
    for (ShortcutGroup group : ShortcutActions::groups) {
        auto *section = new QWidget(inner);
        auto *sectionColumn = new QVBoxLayout(section);
        sectionColumn->setContentsMargins(0, 0, 0, 0);
        sectionColumn->setSpacing(4);
        QLabel *label = SettingsPieces::sectionLabel(ShortcutActions::groupTitle(group), section);
        label->setContentsMargins(10, 0, 0, 0);
        sectionColumn->addWidget(label);
        auto *box = new SettingsCard(9, Theme::field(), {}, section);
        auto *boxColumn = new QVBoxLayout(box);
        boxColumn->setContentsMargins(0, 0, 0, 0);
        boxColumn->setSpacing(0);
        for (ShortcutAction action : ShortcutActions::all()) {
            if (ShortcutActions::group(action) != group)
                continue;
            auto *row = new ShortcutRow(action, store, *m_recorder, box);
            m_rows.insert(action, row);
            boxColumn->addWidget(row);
        }
        // The skim row is made only for the playback box and is not yet added to its layout;
        // filter inserts it at its place.
        if (group == ShortcutGroup::playback) {
            m_playbackBox = boxColumn;
            m_skimRow = new QWidget(box);
            m_skimRow->setObjectName(u"skimPlayRow"_s);
            m_skimRow->setFixedHeight(34);
            auto *skim = new QHBoxLayout(m_skimRow);
            skim->setContentsMargins(24, 0, 12, 0);
            skim->setSpacing(8);
            skim->addWidget(SettingsPieces::label(u"↳  While skimming, play from"_s,
                                                  Theme::font(12), Theme::textDim(), m_skimRow));
            skim->addStretch(1);
            m_skimChoice = new SegmentedChoice({{false, u"Playhead"_s}, {true, u"Skimmer"_s}},
                                               false, m_skimRow);
            // Picking writes the default. The notifier keeps the choice in step with writes made
            // elsewhere, and the connection's context is the choice itself, so it ends when the
            // choice is deleted.
            m_skimChoice->setValue(
                UserDefaults::boolOr(QString::fromLatin1(playFromSkimmerKey), true));
            connect(m_skimChoice, &SegmentedChoice::picked, this, [](const QVariant &v) {
                UserDefaults::setValue(QString::fromLatin1(playFromSkimmerKey), v.toBool());
            });
            connect(&UserDefaults::notifier(), &UserDefaults::Notifier::changed, m_skimChoice,
                    [choice = m_skimChoice](const QString &key) {
                        if (key == QLatin1String(playFromSkimmerKey))
                            choice->setValue(UserDefaults::boolOr(key, true));
                    });
            skim->addWidget(m_skimChoice);
        }
        sectionColumn->addWidget(box);
        groups->addWidget(section);
        m_sections.insert(group, section);
    }

    outer->addWidget(SettingsPieces::divider(this));
    auto *footer = new QWidget(this);
    footer->setFixedHeight(52);
    auto *footerRow = new QHBoxLayout(footer);
    footerRow->setContentsMargins(24, 0, 24, 0);
    m_footer = SettingsPieces::label({}, Theme::font(11.5), Theme::textDim(), footer, true);
    // The footer note is at most two lines tall, plus 2 px.
    m_footer->setMaximumHeight(QFontMetrics(m_footer->font()).lineSpacing() * 2 + 2);
    footerRow->addWidget(m_footer, 1);
    m_restore = new PillButton(u"Restore Defaults"_s, false, false, footer);
    footerRow->addWidget(m_restore);
    outer->addWidget(footer);
    // Recording is stopped first, then every action goes back to its defaults. The store's
    // shortcutsChanged signal then refilters the page and updates the footer.
    connect(m_restore, &QAbstractButton::clicked, this, [this] {
        m_recorder->stop();
        m_store.resetAll();
    });

    connect(m_search, &QLineEdit::textChanged, this, &ShortcutSettingsPage::filter);
    // A shortcut change refilters, because matches also compares current combinations: after
    // rebinding, a search such as "ctrl+k" can gain or lose rows.
    connect(&store, &ShortcutStore::shortcutsChanged, this, [this] {
        filter();
        syncFooter();
    });
    connect(&store, &ShortcutStore::recordingChanged, this, &ShortcutSettingsPage::syncFooter);
    connect(m_recorder, &ShortcutRecorder::noteChanged, this, &ShortcutSettingsPage::syncFooter);
    // The first pass sets visibility and the footer before the page is shown.
    filter();
    syncFooter();
}

// Stops any recording this page's recorder started, before the recorder is deleted with the page.
ShortcutSettingsPage::~ShortcutSettingsPage() { m_recorder->stop(); }

// Hiding the page or its window stops recording, so no recording continues off screen.
void ShortcutSettingsPage::hideEvent(QHideEvent *event) {
    m_recorder->stop();
    QWidget::hideEvent(event);
}

// Lists the playback box's widgets in layout order, the skim row included once placed. isHidden
// tests only widgets hidden explicitly, so the answer does not depend on whether the window is
// shown.
QList<QWidget *> ShortcutSettingsPage::playbackBoxRows() const {
    QList<QWidget *> rows;
    for (int i = 0; i < m_playbackBox->count(); ++i)
        if (QWidget *w = m_playbackBox->itemAt(i)->widget(); w && !w->isHidden())
            rows.append(w);
    return rows;
}

// Hides every row, section and the skim row, then shows exactly what sections returns.
void ShortcutSettingsPage::filter() {
    const QList<ShortcutSearch::Section> shown =
        ShortcutSearch::sections(m_search->text(), m_store);
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it)
        it.value()->setVisible(false);
    for (auto it = m_sections.cbegin(); it != m_sections.cend(); ++it)
        it.value()->setVisible(false);
    m_skimRow->setVisible(false);
    for (const ShortcutSearch::Section &section : shown) {
        m_sections.value(section.group)->setVisible(true);
        for (ShortcutAction action : section.actions)
            m_rows.value(action)->setVisible(true);
        if (!section.skimRow)
            continue;
        // Right under the play row, or last in the box without it.
        m_playbackBox->removeWidget(m_skimRow);
        const int at = section.actions.contains(ShortcutAction::playPause)
                           ? m_playbackBox->indexOf(m_rows.value(ShortcutAction::playPause)) + 1
                           : m_playbackBox->count();
        m_playbackBox->insertWidget(at, m_skimRow);
        m_skimRow->setVisible(true);
    }
}

void ShortcutSettingsPage::syncFooter() {
    // A recorder note takes priority and is shown in the text colour. Otherwise a hint chosen by
    // whether recording is shown, in the dim colour.
    const QString note = m_recorder->note();
    QString text = note;
    if (text.isEmpty())
        text = m_store.recording() ? u"Press the new shortcut, or Esc to cancel."_s
                                   : u"Click a shortcut to change it. Right-click for more."_s;
    m_footer->setText(text);
    QPalette p = m_footer->palette();
    p.setColor(QPalette::WindowText, note.isEmpty() ? Theme::textDim() : Theme::text());
    m_footer->setPalette(p);
    // Restore Defaults is enabled only while some action differs from its defaults.
    m_restore->setEnabled(!m_store.changed().isEmpty());
}
