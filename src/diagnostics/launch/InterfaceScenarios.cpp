/*
 * Drives two interface steps of the launch chain and builds the text they report. The media-menu
 * step finds the library list's frame through its magic anchor and picks a visible window. After a
 * 2 s wait it posts a synthetic right-button press at a point derived from that frame. The
 * toggle-time step flips the shared time style and samples the playhead after each flip, then
 * writes one line per flip built by toggleTimeLine and shortestDouble. Both steps pause only
 * through the chain's wait, so a test recorder makes them run without delay.
 */
#include "diagnostics/launch/InterfaceScenarios.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/launch/LaunchRunner.h"
#include "editor/EditorModel.h"
#include "model/Timecode.h"
#include "ui/kit/MagicAnchors.h"
#include "ui/kit/ThemeStore.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

#include <charconv>
#include <cmath>

using namespace Qt::StringLiterals;

namespace Launch {

namespace {

// The window the click goes to: the library list's own, else the first visible top level.
QWidget *mediaMenuWindow(QWidget *holder) {
    // The holder's window is used only while it is visible; a hidden or missing holder falls back
    // to the scan below.
    if (holder && holder->window() && holder->window()->isVisible())
        return holder->window();
    // Popups are skipped so that an open menu never becomes the target of the click.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->isWindow() && !(w->windowFlags() & Qt::Popup))
            return w;
    return nullptr;
}

} // namespace

// For a frame at (100, 200) sized 300 × 400, "header" gives (160, 178) and any other word gives
// (250, 570), since bottom() is 600.
QPointF mediaMenuPoint(const QRectF &listFrame, const QString &anchorWord) {
    if (anchorWord == u"header"_s)
        return {listFrame.left() + 60, listFrame.top() - 22};
    return {listFrame.center().x(), listFrame.bottom() - 30};
}

QString shortestDouble(double value) {
    char text[64];
    const double magnitude = std::fabs(value);
    // Plain digits between 1e-4 and 2^53, an exponent outside, as a double prints itself.
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
    const auto result =
        std::to_chars(text, text + sizeof text, value,
                      plain ? std::chars_format::fixed : std::chars_format::scientific);
    // to_chars writes no terminator, so the length is taken from result.ptr. A value of 12 prints
    // "12" and becomes "12.0". Infinity and NaN get no ".0" because of the isfinite check.
    QString out = QString::fromLatin1(text, result.ptr - text);
    if (std::isfinite(value) && !out.contains(u'.') && !out.contains(u'e'))
        out += u".0"_s;
    return out;
}

QString toggleTimeLine(const QString &style, double before, const QList<double> &samples) {
    QStringList texts;
    for (double s : samples)
        texts.append(shortestDouble(s));
    return u"TOGGLE TIME "_s + style + u" playhead "_s + shortestDouble(before) + u" -> ["_s +
           texts.join(u", "_s) + u']';
}

// The step ends silently without a line when the switch has no word, the anchor is unknown, or no
// window qualifies.
QCoro::Task<> runMediaMenuStep(QPointer<EditorModel> model, QStringList arguments) {
    (void)model;
    const auto word = valueAfter(arguments, u"--media-menu"_s);
    if (!word)
        co_return;
    const auto frame = MagicAnchors::frame(u"libraryList"_s);
    if (!frame)
        co_return;
    // QPointer lets the check after the wait see a window that was destroyed during those 2 s.
    QPointer<QWidget> window = mediaMenuWindow(MagicAnchors::holder(u"libraryList"_s));
    if (!window)
        co_return;
    auto w = wait(2);
    co_await w;
    // windowHandle() is null until the native window exists, and the press is posted to that
    // QWindow.
    if (!window || !window->windowHandle())
        co_return;
    const QPointF point = mediaMenuPoint(*frame, *word);
    // `point` is treated as window coordinates, and the same value is passed as both local and
    // window position.
    const QPointF global = window->mapToGlobal(point);
    // Posted to the window, which routes the press to the view under the point and turns it
    // into that view's context menu; the chain does not wait for it.
    QCoreApplication::postEvent(window->windowHandle(),
                                new QMouseEvent(QEvent::MouseButtonPress, point, point, global,
                                                Qt::RightButton, Qt::RightButton, Qt::NoModifier));
}

// Four cycles alternate between simple and timecode. Each cycle records the playhead, switches the
// style, takes six samples 0.05 s apart, writes a line, then waits 1 s unless it is the last
// cycle. A vanished model reads as 0.0.
QCoro::Task<> runToggleTimeStep(QPointer<EditorModel> model) {
    ThemeStore &store = ThemeStore::shared();
    auto first = wait(1);
    co_await first;
    for (int cycle = 0; cycle < 4; ++cycle) {
        const double before = model ? model->playhead() : 0.0;
        store.setTimeStyle(store.timeStyle() == TimeStyle::simple ? TimeStyle::timecode
                                                                  : TimeStyle::simple);
        QList<double> samples;
        for (int i = 0; i < 6; ++i) {
            auto tick = wait(0.05);
            co_await tick;
            samples.append(model ? model->playhead() : 0.0);
        }
        // The style written is the one in effect after the switch.
        writeLineToStandardError(
            toggleTimeLine(TimeStyles::rawValue(store.timeStyle()), before, samples));
        if (cycle < 3) {
            auto gap = wait(1);
            co_await gap;
        }
    }
}

} // namespace Launch
