/*
 * Builds the Updates settings page from two cards, one for the version, the last check, the
 * automatic switch and the check button, and one for the release notes link. The constructor lays
 * out the widgets once and keeps pointers to those whose state changes. `sync` then rereads
 * everything from `Updates`, both at the end of construction and on each `changed` signal. User
 * actions go straight back to `Updates`, which signals `changed`, so the page follows that object
 * and keeps no state of its own.
 */
#include "app/settings/UpdateSettingsPage.h"

#include "app/settings/SettingsPieces.h"
#include "app/settings/Updates.h"
#include "ui/kit/SheetControls.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Builds a rounded card with a semibold title above an inner column and hands that column back
// through `contents`. `spacing` sets only the gap between the caller's rows; title and column stay
// 12 apart.
SettingsCard *updatesCard(const QString &title, QWidget *parent, QVBoxLayout **contents,
                          int spacing) {
    auto *card = new SettingsCard(12, Theme::field(), {}, parent);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);
    column->addWidget(SettingsPieces::label(title, Theme::semibold(13), Theme::text(), card));
    auto *inner = new QVBoxLayout;
    inner->setSpacing(spacing);
    // The inner column belongs to the card's layout, so its `parentWidget()` is the card, which
    // callers use as the parent of their rows.
    column->addLayout(inner);
    *contents = inner;
    return card;
}

// Adds a dim name beside an empty value label and returns the value for later `setText`. The
// trailing stretch keeps both at the left instead of spreading across the card.
QLabel *updatesRow(const QString &name, QWidget *parent, QVBoxLayout *into) {
    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    row->addWidget(SettingsPieces::label(name, Theme::font(12.5), Theme::textDim(), parent));
    QLabel *value = SettingsPieces::label({}, Theme::font(12.5), Theme::text(), parent);
    // Lets the user select and copy the value, such as the version string.
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(value);
    row->addStretch(1);
    into->addLayout(row);
    return value;
}

} // namespace

UpdateSettingsPage::UpdateSettingsPage(Updates &updates, QWidget *parent)
    : QWidget(parent), m_updates(updates) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout *column = nullptr;
    QScrollArea *scroll = SettingsPieces::page(u"Updates"_s, this, &column);
    outer->addWidget(scroll);
    QWidget *inner = scroll->widget();
    auto *cards = new QVBoxLayout;
    cards->setSpacing(16);
    column->addLayout(cards);
    column->addStretch(1);

    QVBoxLayout *software = nullptr;
    cards->addWidget(updatesCard(u"Software Update"_s, inner, &software, 12));
    // The card itself, so every widget below is a child of the card.
    QWidget *host = software->parentWidget();
    m_version = updatesRow(u"Installed version"_s, host, software);
    m_version->setText(Updates::installedVersionText(updates.source()));
    m_lastChecked = updatesRow(u"Last checked"_s, host, software);
    software->addWidget(SettingsPieces::divider(host));
    m_automatic = new QCheckBox(u"Check for updates automatically"_s, host);
    m_automatic->setFont(Theme::font(12));
    QPalette cp = m_automatic->palette();
    cp.setColor(QPalette::Highlight, QColor::fromRgbF(0.557f, 0.557f, 0.541f));
    m_automatic->setPalette(cp);
    ThemeStore::setColor(m_automatic, QPalette::WindowText, &Theme::text);
    // Uses `clicked`, not `toggled`, because `sync` calls `setChecked`, and a `toggled` handler
    // would send that programmatic change back into `setChecksAutomatically`.
    connect(m_automatic, &QCheckBox::clicked, this,
            [this](bool on) { m_updates.setChecksAutomatically(on); });
    software->addWidget(m_automatic);
    m_check = new PillButton(u"Check for Updates…"_s, false, false, host);
    connect(m_check, &QAbstractButton::clicked, this, [this] { m_updates.checkNow(); });
    software->addWidget(m_check, 0, Qt::AlignLeft);
    m_note = SettingsPieces::label(
        u"This build doesn't check for updates. It gets them from your system's package manager."_s,
        Theme::font(11), Theme::textFaint(), host, true);
    software->addWidget(m_note);

    QVBoxLayout *notes = nullptr;
    cards->addWidget(updatesCard(u"Release Notes"_s, inner, &notes, 10));
    QWidget *notesHost = notes->parentWidget();
    notes->addWidget(SettingsPieces::label(
        u"Each update lists what's new before you install it. Every version's notes are on GitHub."_s,
        Theme::font(12), Theme::textDim(), notesHost, true));
    auto *releases = new PillButton(u"View GitHub Releases"_s, false, false, notesHost);
    releases->setObjectName(u"releasesButton"_s);
    connect(releases, &QAbstractButton::clicked, this,
            [] { QDesktopServices::openUrl(QUrl(QString::fromLatin1(releasesUrl))); });
    notes->addWidget(releases, 0, Qt::AlignLeft);

    // One call now fills the labels, and the connection refreshes them whenever the updater's
    // state may have changed.
    connect(&updates, &Updates::changed, this, &UpdateSettingsPage::sync);
    sync();
}

QString UpdateSettingsPage::lastCheckedText(const std::optional<QDateTime> &date,
                                            const QLocale &locale) {
    if (!date)
        return u"Never"_s;
    // Example: a date in a US English locale reads like "3/4/25, 2:05 PM", with the two short
    // forms joined by a comma.
    return locale.toString(date->date(), QLocale::ShortFormat) + u", "_s +
           locale.toString(date->time(), QLocale::ShortFormat);
}

void UpdateSettingsPage::sync() {
    const bool has = m_updates.isStarted();
    const std::optional<QDateTime> last = m_updates.lastChecked();
    // Converts to local time before formatting; an empty value passes through unchanged and reads
    // "Never".
    m_lastChecked->setText(lastCheckedText(last ? std::optional(last->toLocalTime()) : last));
    m_automatic->setEnabled(has);
    m_automatic->setChecked(m_updates.checksAutomatically());
    // `canCheck` is false without an updater, so the button is disabled in that case as well as
    // while a check is under way.
    m_check->setEnabled(m_updates.canCheck());
    m_note->setVisible(!has);
}
