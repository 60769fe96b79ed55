/*
 * Turns the stored theme choice into the theme in effect and spreads it. apply() resolves m_theme,
 * sets Theme::current() and emits resolvedChanged only on a real change. applyAppearance() then
 * pushes a freshly built palette to the application and top-level windows, and fires the shared
 * ThemeFollowers signal that follow() callbacks and per-widget ThemeColors listen to. setTheme()
 * and desktop appearance changes relayed through AppearanceSource both end in apply(). Time style
 * is only stored and announced.
 */
#include "ui/kit/ThemeStore.h"

#include "platform/UserDefaults.h"
#include "ui/kit/AppearanceSource.h"
#include "ui/kit/Theme.h"
#include "ui/kit/TimeStyleSetting.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

namespace {

QString appearanceKey() { return QString::fromLatin1(AppThemes::defaultsKey); }

QColor mixed(const QColor &a, const QColor &b, double t) {
    // Linear blend without alpha, so the result is opaque: t 0 gives a, t 1 gives b, and
    // mixed(text, window, 0.6) keeps 40 percent of text.
    return QColor::fromRgbF(float(a.redF() + (b.redF() - a.redF()) * t),
                            float(a.greenF() + (b.greenF() - a.greenF()) * t),
                            float(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// One colour group. Fusion draws disabled text a second time in `Light`, one pixel down and
// right; left at Qt's near-white on a dark theme that copy outshines the dimmed text, so a
// disabled group's `Light` is its window colour and the etching vanishes.
void setGroup(QPalette &p, QPalette::ColorGroup group, bool disabled) {
    const QColor window = Theme::panel();
    const QColor button = Theme::button();
    const QColor ink = Theme::ink();
    // Dimmed well below `textFaint`, which enabled secondary labels use.
    const QColor text = disabled ? mixed(Theme::text(), window, 0.6) : Theme::text();
    const QColor accent = disabled ? mixed(Theme::accent(), window, 0.5) : Theme::accent();
    const auto set = [&](QPalette::ColorRole role, const QColor &colour) {
        p.setColor(group, role, colour);
    };
    set(QPalette::Window, window);
    set(QPalette::WindowText, text);
    set(QPalette::Base, Theme::field());
    set(QPalette::AlternateBase, Theme::raised());
    set(QPalette::Text, text);
    set(QPalette::PlaceholderText, disabled ? text : Theme::textFaint());
    set(QPalette::Button, button);
    set(QPalette::ButtonText, text);
    set(QPalette::BrightText, accent);
    set(QPalette::Highlight, accent);
    set(QPalette::HighlightedText,
        disabled ? mixed(Theme::onText(), accent, 0.4) : Theme::onText());
    set(QPalette::ToolTipBase, Theme::raised());
    set(QPalette::ToolTipText, text);
    set(QPalette::Link, accent);
    set(QPalette::LinkVisited, accent);
    // The bevel shades around the button colour, towards the ink and towards the background.
    set(QPalette::Light, disabled ? window : mixed(button, ink, 0.16));
    set(QPalette::Midlight, mixed(button, ink, 0.08));
    set(QPalette::Mid, mixed(button, Theme::bg(), 0.5));
    set(QPalette::Dark, mixed(button, Theme::bg(), 0.8));
    set(QPalette::Shadow, mixed(Theme::bg(), QColor(Qt::black), 0.5));
#if QT_VERSION >= QT_VERSION_CHECK(6, 6, 0)
    set(QPalette::Accent, accent);
#endif
}

// Tells every follower once a theme is applied, whichever store applied it.
class ThemeFollowers : public QObject {
    Q_OBJECT
  public:
    static ThemeFollowers &shared() {
        static ThemeFollowers *const followers = new ThemeFollowers;
        return *followers;
    }
  signals:
    void applied();
};

// The theme colours a widget keeps in its palette, put back at each theme change.
class ThemeColors : public QObject {
    Q_OBJECT
  public:
    explicit ThemeColors(QWidget *widget) : QObject(widget), m_widget(widget) {
        // The object name is how setColor() finds this helper again, so renaming it would add a
        // second helper on each call.
        setObjectName(QStringLiteral("themeColors"));
        connect(&ThemeFollowers::shared(), &ThemeFollowers::applied, this, &ThemeColors::apply);
    }
    void set(QPalette::ColorRole role, ThemeStore::ThemeColor color) {
        m_colors.insert(role, color);
        // Applied at once so the new role shows without waiting for a theme change.
        apply();
    }
    void apply() {
        QPalette p = m_widget->palette();
        // Each stored function is called again here, so it reads the palette of the theme in
        // effect at that moment.
        for (auto it = m_colors.cbegin(); it != m_colors.cend(); ++it)
            p.setColor(it.key(), it.value()());
        // Only the roles set through setColor() change; the widget's other palette entries are
        // kept.
        m_widget->setPalette(p);
    }

  private:
    QWidget *m_widget;
    QHash<QPalette::ColorRole, ThemeStore::ThemeColor> m_colors;
};

} // namespace

void ThemeStore::setColor(QWidget *widget, QPalette::ColorRole role, ThemeColor color) {
    auto *colors =
        widget->findChild<ThemeColors *>(QStringLiteral("themeColors"), Qt::FindDirectChildrenOnly);
    if (!colors)
        colors = new ThemeColors(widget);
    colors->set(role, color);
}

void ThemeStore::follow(QObject *owner, std::function<void()> apply) {
    apply();
    // The owner is the connection's context, so the callback stops once the owner is destroyed.
    QObject::connect(&ThemeFollowers::shared(), &ThemeFollowers::applied, owner, std::move(apply));
}

ThemeStore::ThemeStore(QObject *parent) : QObject(parent) {
    m_theme = AppThemes::fromRaw(UserDefaults::value(appearanceKey()).toString())
                  .value_or(AppTheme::dark);
    // Resolved here but not made current; Theme::current() changes only when apply() runs.
    m_resolved = AppThemes::resolved(m_theme);
    m_timeStyle = TimeStyles::current();
    connect(&AppearanceSource::relay(), &AppearanceRelay::changed, this, &ThemeStore::apply);
}

ThemeStore &ThemeStore::shared() {
    static ThemeStore *const store = new ThemeStore;
    return *store;
}

void ThemeStore::setTheme(AppTheme theme) {
    // The same theme neither writes the defaults nor re-applies.
    if (theme == m_theme)
        return;
    m_theme = theme;
    UserDefaults::setValue(appearanceKey(), AppThemes::rawValue(theme));
    // themeChanged comes before apply(), so its receivers still see the old theme in effect.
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

QPalette ThemeStore::widgetPalette() {
    QPalette p;
    setGroup(p, QPalette::Active, false);
    setGroup(p, QPalette::Inactive, false);
    setGroup(p, QPalette::Disabled, true);
    return p;
}

void ThemeStore::apply() {
    const AppTheme r = AppThemes::resolved(m_theme);
    // Set before any signal, even when the resolved theme is unchanged.
    Theme::setCurrent(r);
    if (r != m_resolved) {
        m_resolved = r;
        emit resolvedChanged(r);
    }
    applyAppearance();
}

void ThemeStore::applyAppearance() {
    // Without a widget application no palettes are set; only the signals below fire.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const QPalette palette = widgetPalette();
        QApplication::setPalette(palette);
        for (QWidget *window : QApplication::topLevelWidgets()) {
            // Popups and tooltips are skipped and keep their palettes.
            if (!window->isWindow() || window->windowType() == Qt::Popup ||
                window->windowType() == Qt::ToolTip)
                continue;
            window->setPalette(palette);
            window->update();
        }
    }
    emit ThemeFollowers::shared().applied();
    emit appearanceApplied();
}

#include "ThemeStore.moc"
