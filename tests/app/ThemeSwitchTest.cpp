// A theme chosen while the window is open takes effect in every view at once: the window after
// the switch draws as a window launched in that theme does.
#include "WindowFixture.h"

#include "editor/EditorModel.h"
#include "ui/viewer/PreviewSurface.h"

#include <QImage>

namespace {

// The window with a small project open, nothing selected, at a fixed size, once the viewer
// shows the project's first frame: before it comes the viewer is black, in every theme.
QImage themeSwitchShot(WindowFixture &f, const QString &project) {
    f.ws().open(project);
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.ws().active()->project().duration() > 0; }, 20000));
    f.window->resize(1400, 900);
    f.showActive();
    auto *surface = f.window->findChild<PreviewSurface *>();
    EXPECT_NE(surface, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return surface && !surface->shownImage().isNull(); }, 20000))
        << "the viewer showed the first frame";
    QTest::qWait(300);
    return f.window->grab().toImage();
}

// 16-pixel squares where more than a tenth of the pixels differ clearly, named by the widget
// under their centre.
QStringList differingSquares(const QImage &a, const QImage &b, QWidget *window) {
    QStringList found;
    if (a.size() != b.size())
        return {QStringLiteral("sizes differ")};
    constexpr int cell = 16;
    for (int y = 0; y + cell <= a.height(); y += cell)
        for (int x = 0; x + cell <= a.width(); x += cell) {
            int off = 0;
            for (int dy = 0; dy < cell; ++dy)
                for (int dx = 0; dx < cell; ++dx) {
                    const QRgb p = a.pixel(x + dx, y + dy);
                    const QRgb q = b.pixel(x + dx, y + dy);
                    if (std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) +
                            std::abs(qBlue(p) - qBlue(q)) >
                        40)
                        ++off;
                }
            if (off * 10 > cell * cell) {
                const QPoint centre = QPoint(x + cell / 2, y + cell / 2) / a.devicePixelRatio();
                QWidget *under = window->childAt(centre);
                QString name = under ? QString::fromLatin1(under->metaObject()->className())
                                     : QStringLiteral("window");
                for (QWidget *w = under; w; w = w->parentWidget())
                    if (!w->objectName().isEmpty()) {
                        name += u'/' + w->objectName();
                        break;
                    }
                found << QStringLiteral("%1,%2 %3").arg(centre.x()).arg(centre.y()).arg(name);
            }
        }
    return found;
}

} // namespace

TEST(ThemeSwitch, EveryViewTakesTheNewThemeAtOnce) {
    struct Row {
        AppTheme from, to;
    };
    const Row rows[] = {{AppTheme::dark, AppTheme::light}, {AppTheme::light, AppTheme::amber}};
    for (const Row &r : rows) {
        const std::string name = AppThemes::rawValue(r.from).toStdString() + "-to-" +
                                 AppThemes::rawValue(r.to).toStdString();
        QImage switched;
        {
            WindowFixture f(WindowFixture::Surface::editor, r.from);
            const QImage before = themeSwitchShot(f, f.project(QStringLiteral("cut"), 3));
            // The program's own store, which the views listen to, as the settings window's
            // theme cards use it.
            ThemeStore &themes = ThemeStore::shared();
            themes.setTheme(r.from);
            themes.setTheme(r.to);
            QTest::qWait(300);
            switched = f.window->grab().toImage();
            EXPECT_FALSE(differingSquares(before, switched, f.window.get()).isEmpty())
                << name << ": the switch changed nothing";
            themes.setTheme(AppTheme::dark);
        }
        WindowFixture fresh(WindowFixture::Surface::editor, r.to);
        const QImage launched = themeSwitchShot(fresh, fresh.project(QStringLiteral("cut"), 3));
        const QString folder = QStringLiteral(LUMO_BUILD_DIR "/screens/");
        switched.save(folder + QString::fromStdString("theme-switched-" + name + ".png"));
        launched.save(folder + QString::fromStdString("theme-launched-" + name + ".png"));
        const QStringList off = differingSquares(switched, launched, fresh.window.get());
        EXPECT_TRUE(off.isEmpty()) << name << ": " << off.mid(0, 30).join(u"; ").toStdString();
    }
}
