// A main window over a real workspace, with settings and app files in a temporary folder and
// the theme put in effect as the application's start does it.
#pragma once

#include "app/AppStart.h"
#include "app/ContentView.h"
#include "app/MainWindow.h"
#include "editor/MagicState.h"
#include "model/SavedDocument.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <gtest/gtest.h>

struct WindowFixture {
    QTemporaryDir dir;
    MagicState magic;
    std::unique_ptr<MainWindow> window;

    // The theme is put in effect as the application's start does it.
    std::unique_ptr<ThemeStore> themes;
    QPalette palette = QApplication::palette();

    // The surface stored before the window opens; a new user has none.
    enum class Surface { editor, board, none };

    explicit WindowFixture(Surface surface = Surface::editor, AppTheme theme = AppTheme::dark) {
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
        if (surface != Surface::none)
            ContentView::setSurface(surface == Surface::board);
        UserDefaults::setValue(QString::fromLatin1(AppThemes::defaultsKey),
                               AppThemes::rawValue(theme));
        themes = std::make_unique<ThemeStore>();
        AppStart::prepareWindows(*themes);
        window =
            std::make_unique<MainWindow>(QStringList{QStringLiteral("lumo-k5")}, nullptr, &magic);
        // The first tab's restore runs on the main loop.
        QTest::qWait(30);
    }
    ~WindowFixture() {
        window.reset();
        themes.reset();
        Theme::setCurrent(AppTheme::dark);
        QApplication::setPalette(palette);
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }

    Workspace &ws() { return window->workspace(); }

    QString project(const QString &name, int clips = 1) {
        SavedDocument doc;
        for (int i = 0; i < clips; ++i)
            doc.project.clips.append(
                Clip(doc.project.videoTracks[0].id, ClipKind::solid, i * 2.0, 2.0));
        const QString path = dir.filePath(name + QStringLiteral(".wick"));
        EXPECT_TRUE(doc.write(path, SavedDocument::Layout::pretty));
        return path;
    }

    void showActive() {
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        QTest::qWait(20);
    }
};
