/*
 * Maps each settings tab to its title, stored key and icon name, turns a stored "settingsTab" text
 * back into a tab, and gives the fill opacity of a tab button. The key is derived from the title,
 * so a changed title also changes what a click stores and which stored texts read back as that
 * tab.
 */
#include "app/settings/SettingsTabs.h"

#include "platform/UserDefaults.h"

namespace SettingsTabs {

QString title(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("General");
    case SettingsTab::shortcuts:
        return QStringLiteral("Shortcuts");
    case SettingsTab::magic:
        return QStringLiteral("Magic");
    case SettingsTab::updates:
        return QStringLiteral("Updates");
    }
    // Reached only for a value outside the four enumerators; its key is then empty as well.
    return {};
}

QString key(SettingsTab tab) { return title(tab).toLower(); }

QString symbol(SettingsTab tab) {
    switch (tab) {
    case SettingsTab::general:
        return QStringLiteral("gearshape");
    case SettingsTab::shortcuts:
        return QStringLiteral("keyboard");
    case SettingsTab::magic:
        return QStringLiteral("wand.and.sparkles");
    case SettingsTab::updates:
        return QStringLiteral("arrow.down.circle");
    }
    return {};
}

SettingsTab fromStored(const QString &stored) {
    // Text stored as "appearance" is read as General.
    if (stored == u"appearance")
        return SettingsTab::general;
    for (SettingsTab tab : all)
        if (stored == key(tab))
            return tab;
    // Unknown or differently cased text falls back to Shortcuts, the tab shown while nothing is
    // stored.
    return SettingsTab::shortcuts;
}

SettingsTab selected() {
    return fromStored(
        UserDefaults::value(QString::fromLatin1(defaultsKey), QStringLiteral("shortcuts"))
            .toString());
}

double fillAlpha(bool selected, bool hovered) {
    if (selected)
        return 0.10;
    return hovered ? 0.05 : 0.0;
}

} // namespace SettingsTabs
