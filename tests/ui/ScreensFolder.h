// Where the pictures of the main views go for a reviewer: <build>/screens.
#pragma once

#include <QDir>
#include <QString>

inline QString screensFolder() {
#ifdef LUMO_SCREENS_DIR
    const QString folder = QStringLiteral(LUMO_SCREENS_DIR);
#else
    const QString folder = QDir::temp().filePath(QStringLiteral("lumo-screens"));
#endif
    QDir().mkpath(folder);
    return folder;
}
