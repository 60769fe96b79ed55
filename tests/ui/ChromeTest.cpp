/*
 * Tests the UI kit's drawing pieces. Every symbol name the views use must have an SVG in IconSet,
 * must exist as a Glyph and must draw ink. LineIcon paths must scale into the box they are given.
 * IconButton takes its accessible name from its tooltip and fills its plate by state. Splitter
 * reports drags in window coordinates and stops reacting while locked. ActionItem runs its action
 * once per trigger, and only when enabled. inkedPixels and IconButtonLookTest::plateColour render
 * real drawing and read back pixels, which the tests compare with counts or with blends from
 * over().
 */
#include "KitFixtures.h"

#include "ui/kit/ActionItem.h"
#include "ui/kit/Glyph.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/LineIcon.h"
#include "ui/kit/Splitter.h"

#include <QHBoxLayout>
#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Every symbol name the views ask for.
const char *const viewSymbols[] = {
    "a.square",
    "aqi.medium",
    "arrow.down",
    "arrow.down.circle",
    "arrow.down.right.and.arrow.up.left",
    "arrow.down.to.line",
    "arrow.left.and.right",
    "arrow.right",
    "arrow.right.to.line",
    "arrow.right.to.line.compact",
    "arrow.up.and.down",
    "arrow.up.left.and.arrow.down.right",
    "backward.end.fill",
    "backward.frame.fill",
    "camera.filters",
    "captions.bubble",
    "checkmark",
    "checkmark.circle.fill",
    "chevron.down",
    "chevron.left",
    "chevron.left.forwardslash.chevron.right",
    "chevron.right",
    "circle.bottomhalf.filled",
    "circle.dotted",
    "circle.lefthalf.filled",
    "clock",
    "clock.arrow.circlepath",
    "cursorarrow",
    "diamond",
    "diamond.fill",
    "display",
    "doc",
    "drop",
    "drop.halffull",
    "ellipsis",
    "exclamationmark.triangle.fill",
    "eye",
    "eye.slash",
    "eyedropper",
    "film",
    "folder",
    "forward.end.fill",
    "forward.frame.fill",
    "gearshape",
    "highlighter",
    "keyboard",
    "lock",
    "magnifyingglass",
    "paintpalette",
    "pause.fill",
    "photo",
    "play.fill",
    "plus",
    "rectangle.inset.filled",
    "rectangle.on.rectangle",
    "repeat",
    "scissors",
    "shadow",
    "slider.horizontal.3",
    "solid",
    "sparkles",
    "speaker.wave.2",
    "square.and.arrow.down",
    "square.dashed",
    "square.fill",
    "square.stack",
    "stop.fill",
    "sun.max",
    "swatchpalette",
    "text.bubble",
    "textformat",
    "textformat.size",
    "thermometer.medium",
    "timer",
    "trash",
    "wand.and.sparkles",
    "waveform",
    "xmark",
    "xmark.circle",
    "xmark.circle.fill",
};

// Pixels a glyph of 16 draws in black on white inside its box.
int inkedPixels(const QString &symbol) {
    // The 40 × 40 white image leaves room around a size-16 glyph drawn at (20, 20). A pixel counts
    // as inked when its grey is below 128, so an unknown symbol that draws nothing counts 0.
    QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter p(&image);
    Glyph{symbol, 16, QFont::Medium}.paint(p, QPointF(20, 20), Qt::black);
    p.end();
    int inked = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            inked += qGray(image.pixel(x, y)) < 128;
    return inked;
}

TEST(GlyphTest, EveryViewSymbolIsDrawn) {
    ASSERT_FALSE(IconSet::folder().isEmpty());
    for (const char *name : viewSymbols) {
        const QString symbol = QString::fromLatin1(name);
        // IconSet::has and Glyph::exists are checked separately, so a name can fail one and pass
        // the other. More than 10 inked pixels rules out a near-empty drawing.
        EXPECT_TRUE(IconSet::has(symbol)) << name << " has no SVG";
        EXPECT_TRUE(Glyph::exists(symbol)) << name;
        EXPECT_GT(inkedPixels(symbol), 10) << name << " draws (almost) nothing";
    }
    EXPECT_FALSE(Glyph::exists(u"no.such.symbol"_s));
    // A name that climbs out of the icon folder with ".." is not found.
    EXPECT_FALSE(IconSet::has(u"../icons/plus"_s));
    EXPECT_EQ(inkedPixels(u"no.such.symbol"_s), 0);
}

TEST(GlyphTest, LineIconsScaleFromTheirDesignSquare) {
    EXPECT_EQ(LineIcon::names().size(), 11);
    const QPainterPath arrow = LineIcon::path(u"cursorarrow"_s, QRectF(0, 0, 32, 32));
    ASSERT_FALSE(arrow.isEmpty());
    // Placed in a 32 box at the origin, the arrow path starts at (6, 4).
    EXPECT_EQ(arrow.elementAt(0), QPointF(6, 4));
    const QPainterPath placed = LineIcon::path(u"trash"_s, QRectF(10, 20, 16, 16));
    // For a 16 box at (10, 20), the trash path starts 2.5 and 4.5 in from the box corner.
    EXPECT_EQ(QPointF(placed.elementAt(0)), QPointF(12.5, 24.5));
    // "plus" is not a line icon, so its path is empty, yet it is still a view symbol that Glyph
    // draws.
    EXPECT_TRUE(LineIcon::path(u"plus"_s, QRectF(0, 0, 16, 16)).isEmpty());
    // The framed icons fill a wide box; set icons a square.
    const Glyph solid{u"solid"_s, 20, QFont::Medium};
    // At size 20, a framed icon's box is 23 × 17.2, while a set icon like "film" gets a 24 × 24
    // square.
    EXPECT_EQ(solid.box(QPointF(0, 0)).size(), QSizeF(23, 17.2));
    EXPECT_EQ((Glyph{u"film"_s, 20, QFont::Medium}.box(QPointF(0, 0)).size()), QSizeF(24, 24));
}

TEST(IconButtonTest, AccessibleLabelIsTheHelpBeforeItsKey) {
    // The trailing key in brackets is dropped along with its space. A help text with no key stays
    // the same, and an empty help gives an empty label.
    const std::pair<const char *, const char *> rows[] = {
        {"Loop Playback (L)", "Loop Playback"},
        {"Import Media (Ctrl+I)", "Import Media"},
        {"Zoom to Fit", "Zoom to Fit"},
        {"Exit Full Screen (F or Esc)", "Exit Full Screen"},
        {"", ""},
    };
    for (const auto &[help, label] : rows)
        EXPECT_EQ(IconButton::accessibleLabel(QString::fromLatin1(help)),
                  QString::fromLatin1(label));
    // The arguments are symbol, active, side and help. The side of 28 makes a 28 × 28 button, and
    // the help becomes its tooltip unchanged.
    IconButton button(u"repeat"_s, false, 28, u"Loop Playback (L)"_s);
    EXPECT_EQ(button.toolTip(), u"Loop Playback (L)"_s);
    EXPECT_EQ(button.accessibleName(), u"Loop Playback"_s);
    EXPECT_EQ(button.size(), QSize(28, 28));
}

class IconButtonLookTest : public KitTest {
  protected:
    // The plate's colour left of the glyph, over a `bg` ground.
    QColor plateColour(bool active, bool hovering, bool enabled) {
        // The ground is painted in Theme::bg and holds the button flush at its left edge (zero
        // margins). The sample at (3, 14) lies on the plate, left of the glyph, halfway down the
        // 28 px button.
        QWidget ground;
        ground.setAutoFillBackground(true);
        QPalette palette = ground.palette();
        palette.setColor(QPalette::Window, Theme::bg());
        ground.setPalette(palette);
        auto *layout = new QHBoxLayout(&ground);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *button = new IconButton(u"repeat"_s, active, 28, u"Loop Playback (L)"_s);
        layout->addWidget(button);
        button->setEnabled(enabled);
        ground.show();
        if (hovering) {
            // The enter event goes straight to the button, so the hover state changes without a
            // real pointer.
            QEnterEvent enter(QPointF(14, 14), QPointF(14, 14), QPointF(14, 14));
            QCoreApplication::sendEvent(button, &enter);
        }
        // grab() paints the whole ground, so the plate is read blended over the background.
        return ground.grab().toImage().pixelColor(3, 14);
    }
    static QColor over(const QColor &ground, const QColor &ink, double alpha) {
        // Blends each channel linearly from ground towards ink. For example, a ground of 0, an ink
        // of 1 and alpha 0.1 give 0.1.
        return QColor::fromRgbF(float(ground.redF() + (ink.redF() - ground.redF()) * alpha),
                                float(ground.greenF() + (ink.greenF() - ground.greenF()) * alpha),
                                float(ground.blueF() + (ink.blueF() - ground.blueF()) * alpha));
    }
};

TEST_F(IconButtonLookTest, PlateByState) {
    // The grab follows the enter event at once, so a hover fill that fades in would not show yet.
    appearance.setReducedMotion(true); // hover shows at once
    for (AppTheme theme : {AppTheme::dark, AppTheme::light}) {
        Theme::setCurrent(theme);
        const QColor bg = Theme::bg();
        const QColor ink = Theme::ink();
        struct Row {
            const char *what;
            bool active, hovering, enabled;
            QColor expected;
        };
        // Expected fills: idle shows bare ground, hover uses the palette's hoverAlpha, and on uses
        // 0.1 of ink with or without hover. On and disabled scales that to 0.1 × 0.35 = 0.035.
        const Row rows[] = {
            {"idle", false, false, true, bg},
            {"hovered", false, true, true, over(bg, ink, Theme::palette().hoverAlpha)},
            {"on", true, false, true, over(bg, ink, 0.1)},
            {"on and hovered keeps the on fill", true, true, true, over(bg, ink, 0.1)},
            {"on and disabled", true, false, false, over(bg, ink, 0.1 * 0.35)},
        };
        for (const Row &row : rows) {
            const QColor got = plateColour(row.active, row.hovering, row.enabled);
            // A tolerance of 2 levels allows for rounding. Only red and blue are compared.
            EXPECT_NEAR(got.red(), row.expected.red(), 2)
                << row.what << " in " << AppThemes::rawValue(theme).toStdString();
            EXPECT_NEAR(got.blue(), row.expected.blue(), 2) << row.what;
        }
    }
}

class SplitterTest : public KitTest {};

TEST_F(SplitterTest, ReportsWindowPositionsAndIgnoresAStage) {
    QWidget window;
    window.resize(400, 300);
    auto *splitter = new Splitter(true, &window);
    // The splitter sits at x = 200 in a 400 px window, so its local x plus 200 is the window x.
    splitter->setGeometry(200, 0, Splitter::thickness, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QSignalSpy dragged(splitter, &Splitter::dragged);

    QTest::mousePress(splitter, Qt::LeftButton, {}, QPoint(4, 100));
    // A move to the press point is not a drag, so no signal yet.
    QTest::mouseMove(splitter, QPoint(4, 100)); // not moved yet
    EXPECT_EQ(dragged.count(), 0);
    QTest::mouseMove(splitter, QPoint(30, 100));
    EXPECT_TRUE(splitter->isDragging());
    QTest::mouseRelease(splitter, Qt::LeftButton, {}, QPoint(30, 100));
    EXPECT_FALSE(splitter->isDragging());
    ASSERT_EQ(dragged.count(), 1);
    // The drag moved to local x 30, and 200 + 30 gives 230 in window coordinates.
    EXPECT_DOUBLE_EQ(dragged.first().first().toDouble(), 230.0) << "window x, not the splitter's";

    // Hovered when a stage starts: no hover, no resize cursor, no drags.
    QEnterEvent enter(QPointF(4, 10), QPointF(204, 10), QPointF(204, 10));
    // The local point (4, 10) sits at window x 204, matching the global point given.
    QCoreApplication::sendEvent(splitter, &enter);
    EXPECT_TRUE(splitter->isHovering());
    EXPECT_EQ(splitter->cursor().shape(), Qt::SplitHCursor);
    // Locking clears the hover state, unsets the cursor and lets mouse events pass through. The
    // press, move and release below then emit no drag.
    splitter->setLocked(true);
    EXPECT_FALSE(splitter->isHovering());
    EXPECT_FALSE(splitter->testAttribute(Qt::WA_SetCursor));
    EXPECT_TRUE(splitter->testAttribute(Qt::WA_TransparentForMouseEvents));
    dragged.clear();
    QTest::mousePress(splitter, Qt::LeftButton, {}, QPoint(4, 100));
    QTest::mouseMove(splitter, QPoint(40, 100));
    QTest::mouseRelease(splitter, Qt::LeftButton, {}, QPoint(40, 100));
    EXPECT_EQ(dragged.count(), 0);
}

TEST(ActionItemTest, StatesAsGivenAndOneRunPerChoice) {
    int runs = 0;
    // The arguments are text, enabled, checked and action. This item is disabled and ticked, so
    // trigger() does not run its action.
    ActionItem ticked(u"Snap"_s, false, true, [&] { ++runs; });
    EXPECT_FALSE(ticked.isEnabled());
    EXPECT_TRUE(ticked.isChecked());
    ticked.trigger();
    EXPECT_EQ(runs, 0) << "a disabled item runs nothing";

    ActionItem plain(u"Copy & Paste"_s, true, false, [&] { ++runs; });
    EXPECT_FALSE(plain.isCheckable());
    // A single & is doubled so that Qt shows it as text, not as a shortcut marker. Passing false
    // for checked leaves the item not checkable.
    EXPECT_EQ(plain.text(), u"Copy && Paste"_s);
    plain.trigger();
    EXPECT_EQ(runs, 1);
}

} // namespace
