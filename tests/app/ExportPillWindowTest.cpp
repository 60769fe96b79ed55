// The export pill as the toolbar of the real main window draws it: once the time left is
// known, the longer text fits in the pill instead of being cut at the width of the first.
#include "RealWindow.h"
#include "WindowFixture.h"

#include "editor/EditorModel.h"
#include "export/ExportQueue.h"
#include "ui/export/ExportProgressPill.h"

#include <QFontMetrics>
#include <QImage>

namespace {

// How far right the pill's text draws: the last column, left of the pill's right padding,
// that holds a pixel close to the text colour.
int pillTextEnd(const QImage &shot, const QRect &pill) {
    const QColor text = Theme::text();
    for (int x = pill.right(); x >= pill.left(); --x)
        for (int y = pill.top(); y <= pill.bottom(); ++y) {
            const QColor c = shot.pixelColor(x, y);
            if (std::abs(c.red() - text.red()) + std::abs(c.green() - text.green()) +
                    std::abs(c.blue() - text.blue()) <
                90)
                return x;
        }
    return -1;
}

} // namespace

TEST(ExportPillWindow, TheTimeLeftFitsInThePillOfTheToolbar) {
    WindowFixture f;
    f.showActive();
    EditorModel *tab = f.ws().active();
    ASSERT_TRUE(tab);
    auto *pill = f.window->toolbar()->findChild<ExportProgressPill *>();
    ASSERT_TRUE(pill);

    // Long enough that it still runs when a few per cent are done, small enough to start at once.
    Project project;
    project.width = 320;
    project.height = 180;
    project.clips.append(Clip(project.videoTracks[0].id, ClipKind::solid, 0, 3600));
    ExportSettings settings;
    settings.format = ExportSettings::Format::mp4;
    ExportQueue &queue = tab->exports();
    queue.enqueue(project, tab->media(), settings, f.dir.filePath(QStringLiteral("long.mp4")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->isVisible(); }, 5000));
    QTest::qWait(50);
    const int firstWidth = pill->width();

    ASSERT_TRUE(QTest::qWaitFor([&] { return queue.timeLeft().has_value(); }, 120000))
        << "the export reached 3 %";
    // The toolbar lays the pill out again on the next turn; then the window repaints.
    ASSERT_TRUE(QTest::qWaitFor([&] { return pill->width() == pill->sizeHint().width(); }, 5000));
    const QString text = pill->statusText();
    EXPECT_TRUE(text.contains(QStringLiteral("  ·  ")) && text.endsWith(QStringLiteral(" left")))
        << text.toStdString();
    EXPECT_GT(pill->width(), firstWidth + 40) << "the pill grew with its text";

    // As drawn: the text ends inside the capsule, clear of its right padding, and the capsule
    // fits in the toolbar beside the Export button.
    const QImage shot = f.window->toolbar()->grab().toImage();
    shot.save(RealWindow::screensFolder() + QStringLiteral("/export-pill-time-left.png"));
    const qreal dpr = shot.devicePixelRatio();
    const QRect pillBox(QPoint(int(pill->mapTo(f.window->toolbar(), QPoint(0, 0)).x() * dpr),
                               int(pill->mapTo(f.window->toolbar(), QPoint(0, 0)).y() * dpr)),
                        pill->size() * dpr);
    const int textEnd = pillTextEnd(shot, pillBox);
    const QFontMetrics mono(Theme::mono(10));
    const int expectedEnd =
        pillBox.left() + int((11 + 72 + 8 + mono.horizontalAdvance(pill->statusText())) * dpr);
    EXPECT_GE(textEnd, expectedEnd - int(4 * dpr)) << "the text is drawn to its end";
    EXPECT_LE(textEnd, pillBox.right() - int((6 + 11 - 2) * dpr)) << "inside the capsule";

    for (const auto &item : queue.items())
        queue.cancel(item.id);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !queue.hasUnfinished(); }, 30000));
}
