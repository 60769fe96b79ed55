// The settings window's four tabs: their titles, stored keys and symbols, which one a stored
// "settingsTab" text shows, and the hover rule of the tab buttons.
#pragma once

#include <QString>

#include <array>
#include <optional>

enum class SettingsTab { general, shortcuts, magic, updates };

namespace SettingsTabs {

constexpr const char *defaultsKey = "settingsTab";
constexpr std::array<SettingsTab, 4> all{SettingsTab::general, SettingsTab::shortcuts,
                                         SettingsTab::magic, SettingsTab::updates};

// "General", "Shortcuts", "Magic", "Updates".
QString title(SettingsTab tab);
// The title in lower case: what a click stores.
QString key(SettingsTab tab);
// The icon name of the tab button.
QString symbol(SettingsTab tab);
// Exact, case-sensitive: "appearance" and "general" show General, the other three keys their
// tab, anything else (also "General") Shortcuts.
SettingsTab fromStored(const QString &stored);
// The stored choice ("shortcuts" while unset) and what it shows.
SettingsTab selected();

// The tab under the pointer. Leaving clears it only when it is still the tab left, so a quick
// move from one button to the next, whose enter may come first, keeps the new one.
struct TabHover {
    std::optional<SettingsTab> hovered;

    void enter(SettingsTab tab) { hovered = tab; }
    void leave(SettingsTab tab) {
        if (hovered == tab)
            hovered.reset();
    }
};

// The opacity of `ink` behind a tab button: 0.10 selected, 0.05 hovered, else 0.
double fillAlpha(bool selected, bool hovered);

} // namespace SettingsTabs
