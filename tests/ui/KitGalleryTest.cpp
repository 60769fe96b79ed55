/*
 * Builds one gallery window per app theme, saves each as a PNG in the screens folder, and checks a
 * few pixels against that theme. Each gallery holds every icon, icon buttons at two sizes in four
 * states, and panes split by splitters and a hairline. The store applies each theme before that
 * theme's widgets are created, so all of them draw in its colours. The test finds each icon's box
 * with the same cell arithmetic that IconGrid uses to lay the icons out.
 */
#include "KitFixtures.h"

#include "ui/kit/Glyph.h"
#include "ui/kit/Hairline.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/Splitter.h"
#include "ui/kit/ThemeStore.h"

#include <QDir>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Each icon cell is 44 pixels square, with 12 cells to a row.
constexpr int cell = 44;
constexpr int columns = 12;

// Every icon of the set in `textDim`, the way idle buttons show them.
class IconGrid final : public QWidget {
  public:
    explicit IconGrid(QStringList names) : m_names(std::move(names)) {
        // Rounds up: 30 names in 12 columns give (30 + 11) / 12 = 3 rows, and a 528 by 132 widget.
        const int rows = int((m_names.size() + columns - 1) / columns);
        setFixedSize(columns * cell, rows * cell);
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        for (qsizetype i = 0; i < m_names.size(); ++i) {
            // The glyph sits at its cell's centre: i = 13 lands in column 1, row 1, at (66, 66).
            const QPointF centre((i % columns + 0.5) * cell, (i / columns + 0.5) * cell);
            Glyph{m_names[i], 18, QFont::Medium}.paint(p, centre, Theme::textDim());
        }
    }

  private:
    QStringList m_names;
};

// Fills the widget's background with the given colour and returns it, so it can be created and
// filled in one expression.
QWidget *filled(QWidget *widget, const QColor &colour) {
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    return widget;
}

QLabel *caption(const QString &text) {
    auto *label = new QLabel(text);
    label->setFont(Theme::font(11));
    label->setTextFormat(Qt::PlainText);
    return label;
}

class KitGalleryTest : public KitTest {};

TEST_F(KitGalleryTest, WritesAPictureOfTheKitInEveryTheme) {
    appearance.setReducedMotion(true); // the hover state shows at once
    ThemeStore store;
    const QString screens = QStringLiteral(LUMO_SCREENS_DIR);
    ASSERT_TRUE(QDir().mkpath(screens));
    for (AppTheme theme : AppThemes::all) {
        store.setTheme(theme);
        store.apply();
        const QString name = AppThemes::rawValue(theme);

        QWidget gallery;
        filled(&gallery, Theme::panel());
        auto *column = new QVBoxLayout(&gallery);
        column->setContentsMargins(16, 12, 16, 16);
        column->setSpacing(10);
        auto *title = caption(u"Theme: "_s + AppThemes::title(theme) +
                              (theme == AppTheme::auto_ ? u" (light desktop)"_s : QString()));
        title->setFont(Theme::semibold(15));
        column->addWidget(title);
        column->addWidget(new Hairline(false));
        auto *grid = new IconGrid(IconSet::names());
        column->addWidget(grid);
        column->addWidget(new Hairline(false, true));

        auto *buttons = new QGridLayout;
        buttons->setHorizontalSpacing(18);
        // The first IconButton argument is the symbol and the second makes it on. Column i = 2 is
        // built on, and column 3 is disabled.
        const char *states[] = {"normal", "hover", "on", "disabled"};
        QList<IconButton *> made;
        for (int row = 0; row < 2; ++row) {
            const double size = row == 0 ? 28 : 22;
            const QString symbol = row == 0 ? u"repeat"_s : u"scissors"_s;
            for (int i = 0; i < 4; ++i) {
                // The buttons go into made row by row: indexes 0 to 3 have size 28, 4 to 7 have
                // size 22. So made[1] and made[5] are the hover column and made[2] is the large on
                // button.
                auto *button = new IconButton(symbol, i == 2, size, u"Loop Playback (L)"_s);
                button->setEnabled(i != 3);
                buttons->addWidget(button, row * 2, i, Qt::AlignCenter);
                if (row == 1)
                    buttons->addWidget(caption(QString::fromLatin1(states[i])), 3, i,
                                       Qt::AlignCenter);
                made << button;
            }
        }
        // Stretch in the empty fifth column packs the four button columns to the left.
        buttons->setColumnStretch(4, 1);
        column->addLayout(buttons);

        // Two panes with a vertical splitter, over a horizontal one.
        auto *panes = filled(new QWidget, Theme::bg());
        panes->setFixedHeight(90);
        auto *paneRow = new QHBoxLayout(panes);
        paneRow->setContentsMargins(0, 0, 0, 0);
        paneRow->setSpacing(0);
        paneRow->addWidget(filled(new QWidget, Theme::bg()), 1);
        paneRow->addWidget(new Splitter(true));
        auto *right = new QVBoxLayout;
        right->setSpacing(0);
        right->addWidget(filled(new QWidget, Theme::hex(Theme::palette().lane)), 1);
        right->addWidget(new Splitter(false));
        right->addWidget(filled(new QWidget, Theme::hex(Theme::palette().lane)), 1);
        paneRow->addLayout(right, 2);
        paneRow->addWidget(new Hairline(true));
        paneRow->addWidget(filled(new QWidget, Theme::raised()), 1);
        column->addWidget(panes);

        gallery.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&gallery));
        // Sent enter events put the two hover-column buttons into their hover state without moving
        // the real pointer.
        QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
        QCoreApplication::sendEvent(made[1], &enter);
        QCoreApplication::sendEvent(made[5], &enter);

        const QImage shot = gallery.grab().toImage();
        ASSERT_TRUE(shot.save(screens + u"/kit-"_s + name + u".png"_s)) << name.toStdString();

        // The ground is the panel; an on button lays ink at 0.1 over it.
        EXPECT_EQ(shot.pixelColor(4, 4).rgb(), Theme::panel().rgb()) << name.toStdString();
        // Only the red channel is checked, within 2. For example, a panel red of 30 and an ink red
        // of 230 must give about 30 + 200 × 0.1 = 50.
        const QPoint onPlate = made[2]->mapTo(&gallery, QPoint(3, 14));
        const QColor plate = shot.pixelColor(onPlate);
        const QColor panel = Theme::panel();
        const QColor ink = Theme::ink();
        EXPECT_NEAR(plate.red(), panel.red() + (ink.red() - panel.red()) * 0.1, 2)
            << name.toStdString();
        // Every icon cell draws something.
        const QPoint gridAt = grid->mapTo(&gallery, QPoint(0, 0));
        const QStringList names = IconSet::names();
        for (qsizetype i = 0; i < names.size(); ++i) {
            // Each box is inset 8 pixels on every side of its 44-pixel cell, leaving 28 × 28. This
            // keeps a neighbouring glyph from counting as drawn.
            const QRect box(gridAt +
                                QPoint(int(i % columns) * cell + 8, int(i / columns) * cell + 8),
                            QSize(cell - 16, cell - 16));
            bool drawn = false;
            for (int y = box.top(); y <= box.bottom() && !drawn; ++y)
                for (int x = box.left(); x <= box.right() && !drawn; ++x)
                    drawn = shot.pixelColor(x, y).rgb() != Theme::panel().rgb();
            EXPECT_TRUE(drawn) << names[i].toStdString() << " in " << name.toStdString();
        }
    }
}

} // namespace
