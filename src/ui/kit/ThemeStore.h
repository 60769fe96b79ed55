// The chosen theme and time style, stored under "appearance" and "timeStyle", and the theme in
// effect, worked out again when the choice or the desktop's colour scheme changes. `apply()`
// sets `Theme::current()` before it announces anything, so views repainting on `resolvedChanged`
// already draw with the new colours. One shared store; tests make their own. Main thread only.
#pragma once

#include "model/Timecode.h"
#include "ui/kit/AppTheme.h"

#include <QHash>
#include <QObject>
#include <QPalette>

#include <functional>

class QWidget;

class ThemeStore : public QObject {
    Q_OBJECT

  public:
    // Reads the stored choices (missing or unknown "appearance": dark; "timeStyle": timecode)
    // and follows the current AppearanceSource. Writes nothing and does not apply.
    explicit ThemeStore(QObject *parent = nullptr);
    static ThemeStore &shared();

    AppTheme theme() const { return m_theme; }
    // A different theme is stored and applied; the same one does nothing.
    void setTheme(AppTheme theme);
    // Never auto.
    AppTheme resolved() const { return m_resolved; }
    QString resolvedName() const { return AppThemes::rawValue(m_resolved); }

    TimeStyle timeStyle() const { return m_timeStyle; }
    void setTimeStyle(TimeStyle style);

    // Resolves the theme again, makes it the theme in effect and repaints the windows.
    void apply();
    // Gives the application palette and every top-level window the colours of the theme in
    // effect, then tells `appearanceApplied` (the timeline canvas redraws on it).
    void applyAppearance();
    // The widget palette of the theme in effect: every role Qt's styles read, set for the
    // active, inactive and disabled groups.
    static QPalette widgetPalette();

    // Runs `apply` now and again each time any store applies a theme, for as long as `owner`
    // lives: widgets that keep colours of their own (a palette role, a style sheet) take the
    // new theme's at once instead of at the next launch.
    static void follow(QObject *owner, std::function<void()> apply);
    // Gives `widget`'s palette role the colour `color` names in the theme in effect (every
    // group), now and after each theme change; a later call for the same role replaces it.
    using ThemeColor = QColor (*)();
    static void setColor(QWidget *widget, QPalette::ColorRole role, ThemeColor color);

  signals:
    void themeChanged(AppTheme theme);
    void resolvedChanged(AppTheme resolved);
    void timeStyleChanged(TimeStyle style);
    void appearanceApplied();

  private:
    AppTheme m_theme;
    AppTheme m_resolved;
    TimeStyle m_timeStyle;
};
