#include "ui/kit/ThemeStore.h"

#include "platform/UserDefaults.h"
#include "ui/kit/AppearanceSource.h"
#include "ui/kit/Theme.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace {

QString appearanceKey() { return QString::fromLatin1(AppThemes::defaultsKey); }

QPalette themedPalette() {
    QPalette p = QApplication::palette();
    p.setColor(QPalette::Window, Theme::panel());
    p.setColor(QPalette::WindowText, Theme::text());
    p.setColor(QPalette::Base, Theme::field());
    p.setColor(QPalette::AlternateBase, Theme::raised());
    p.setColor(QPalette::Text, Theme::text());
    p.setColor(QPalette::PlaceholderText, Theme::textFaint());
    p.setColor(QPalette::Button, Theme::button());
    p.setColor(QPalette::ButtonText, Theme::text());
    p.setColor(QPalette::BrightText, Theme::accent());
    p.setColor(QPalette::Highlight, Theme::accent());
    p.setColor(QPalette::HighlightedText, Theme::onText());
    p.setColor(QPalette::ToolTipBase, Theme::raised());
    p.setColor(QPalette::ToolTipText, Theme::text());
    p.setColor(QPalette::Link, Theme::accent());
    p.setColor(QPalette::Disabled, QPalette::WindowText, Theme::textFaint());
    p.setColor(QPalette::Disabled, QPalette::Text, Theme::textFaint());
    p.setColor(QPalette::Disabled, QPalette::ButtonText, Theme::textFaint());
    return p;
}

} // namespace

ThemeStore::ThemeStore(QObject *parent) : QObject(parent) {
    m_theme = AppThemes::fromRaw(UserDefaults::value(appearanceKey()).toString())
                  .value_or(AppTheme::dark);
    m_resolved = AppThemes::resolved(m_theme);
    m_timeStyle = TimeStyles::current();
    connect(&AppearanceSource::relay(), &AppearanceRelay::changed, this, &ThemeStore::apply);
}

ThemeStore &ThemeStore::shared() {
    static ThemeStore *const store = new ThemeStore;
    return *store;
}

void ThemeStore::setTheme(AppTheme theme) {
    if (theme == m_theme)
        return;
    m_theme = theme;
    UserDefaults::setValue(appearanceKey(), AppThemes::rawValue(theme));
    emit themeChanged(theme);
    apply();
}

void ThemeStore::setTimeStyle(TimeStyle style) {
    if (style == m_timeStyle)
        return;
    m_timeStyle = style;
    UserDefaults::setValue(QString::fromLatin1(TimeStyles::defaultsKey),
                           TimeStyles::rawValue(style));
    emit timeStyleChanged(style);
}

void ThemeStore::apply() {
    const AppTheme r = AppThemes::resolved(m_theme);
    Theme::setCurrent(r);
    if (r != m_resolved) {
        m_resolved = r;
        emit resolvedChanged(r);
    }
    applyAppearance();
}

void ThemeStore::applyAppearance() {
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const QPalette palette = themedPalette();
        QApplication::setPalette(palette);
        for (QWidget *window : QApplication::topLevelWidgets()) {
            if (!window->isWindow() || window->windowType() == Qt::Popup ||
                window->windowType() == Qt::ToolTip)
                continue;
            window->setPalette(palette);
            window->update();
        }
    }
    emit appearanceApplied();
}
