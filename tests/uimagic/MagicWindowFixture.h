// A shown main window over a real workspace for the Magic overlay tests: throw-away settings
// and app folders, a desktop appearance with motion on, the dark theme, and helpers to put
// clips on the active tab and to find the real anchors.
#pragma once

#include "app/AppStart.h"
#include "app/ContentView.h"
#include "app/MainWindow.h"
#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "magic/MagicShow.h"
#include "magic/MagicThinking.h"
#include "magic/ShowRun.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/kit/AppearanceSource.h"
#include "ui/kit/MagicAnchors.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"
#include "ui/magic/MagicOverlayHost.h"
#include "ui/timeline/TimelineCanvas.h"

#include "../app/RealWindow.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include <gtest/gtest.h>

// Always reports dark; a test can set reduced to switch reduced motion on.
class MagicWindowAppearance final : public AppearanceSource {
  public:
    bool isDark() const override { return true; }
    bool reducedMotion() const override { return reduced; }
    bool reduced = false;
};

class MagicWindowTest : public ::testing::Test {
  protected:
    // Settings and app folders are redirected into the temporary directory, and the dark theme is
    // written, before the theme store or the window reads them. MagicState is reset so nothing
    // carries over from an earlier test.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
        ContentView::setSurface(false);
        UserDefaults::setValue(QString::fromLatin1(AppThemes::defaultsKey),
                               AppThemes::rawValue(AppTheme::dark));
        AppearanceSource::setCurrent(&appearance);
        themes = std::make_unique<ThemeStore>();
        AppStart::prepareWindows(*themes);
        MagicState::shared().reset();
        window = std::make_unique<MainWindow>(QStringList{QStringLiteral("lumo-k5")});
        // The short waits let the window settle before it is shown and after it is exposed, and
        // exposure is asserted before the overlay host is looked up.
        QTest::qWait(30);
        window->show();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QTest::qWait(20);
        host = window->findChild<MagicOverlayHost *>();
        ASSERT_NE(host, nullptr);
    }
    void TearDown() override {
        // Shows and both the current and the outgoing overlay are closed before the window is
        // destroyed. The global theme, the palette and the test overrides are then put back.
        MagicShow::stopAll();
        if (MagicThinking *t = MagicThinking::current())
            t->close();
        if (MagicThinking *t = MagicThinking::outgoing())
            t->close();
        window.reset();
        themes.reset();
        MagicState::shared().reset();
        AppearanceSource::setCurrent(nullptr);
        Theme::setCurrent(AppTheme::dark);
        QApplication::setPalette(palette);
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }

    EditorModel &model() { return *window->workspace().active(); }

    // `count` solid clips of 2 s on the first video track, as one edit.
    void addSolids(int count) {
        // A single commitEdit makes all clips one edit; clip i covers 2i to 2i + 2 seconds.
        model().commitEdit([count](Project &p) {
            for (int i = 0; i < count; ++i)
                p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, i * 2.0, 2.0));
        });
        QTest::qWait(10);
    }

    QRectF anchorRect(const QString &key) {
        const auto r = MagicAnchors::frame(key, window.get());
        // A missing anchor fails the test without stopping it, and an empty rect is returned
        // instead.
        EXPECT_TRUE(r.has_value()) << key.toStdString();
        return r.value_or(QRectF());
    }

    QTemporaryDir dir;
    MagicWindowAppearance appearance;
    std::unique_ptr<ThemeStore> themes;
    // Captured when the fixture is constructed, before SetUp changes the theme, so TearDown can
    // restore it.
    QPalette palette = QApplication::palette();
    std::unique_ptr<MainWindow> window;
    MagicOverlayHost *host = nullptr;
};
