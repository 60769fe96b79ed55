/*
 * Draws a pill-shaped button flush with the widget's right edge. When MagicState has a status or
 * stage, that text is drawn to the pill's left. The size hint includes that text, so every change
 * in MagicState or the workspace re-runs updateGeometry and repaints. A click on the pill stops an
 * active run, or, when idle, asks for the prompt through a signal that the popover made here
 * listens to. The pill's rectangle is also published under the anchor key "magicButton", and
 * tooltips are built from the current state when asked for.
 */
#include "app/MagicButton.h"

#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "editor/Workspace.h"
#include "ui/kit/MagicAnchors.h"
#include "ui/kit/Theme.h"
#include "ui/magic/MagicPopoverHost.h"

#include <QCoreApplication>

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

namespace {

// The pill's height; the size hint makes the widget 4 pixels taller, and the pill is centred
// vertically in it.
constexpr double buttonHeight = 26;
constexpr double sidePad = 11;
// The square that holds the wand, the spinner or the stop mark, inset one side pad from the pill's
// left end.
constexpr double markSize = 12;
constexpr double spacing = 8;
constexpr double faceTextSize = 11.5;

} // namespace

MagicButton::MagicButton(Workspace &workspace, MagicState &state, QWidget *parent)
    : QWidget(parent), m_workspace(workspace), m_state(state) {
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    MagicAnchors::provide(this, [this](const QString &key) {
        return key == QLatin1String("magicButton") ? std::optional(buttonRect()) : std::nullopt;
    });
    const auto refresh = [this] {
        updateGeometry();
        update();
    };
    connect(&state, &MagicState::changed, this, refresh);
    connect(&workspace, &Workspace::changed, this, refresh);
    auto *popover = new MagicPopoverHost(this, workspace);
    connect(this, &MagicButton::promptRequested, popover, &MagicPopoverHost::open);
}

// Active while the state is busy or has a stage set, even when there is no status text.
bool MagicButton::isActive() const { return m_state.busy() || m_state.stage().has_value(); }

bool MagicButton::hasMaterial() const {
    // Expects an active tab. A project with only audio assets and no clips counts as having
    // nothing to cut.
    const Project &p = m_workspace.active()->project();
    if (!p.clips.isEmpty())
        return true;
    for (const MediaAsset &a : p.assets)
        if (a.kind != MediaKind::audio)
            return true;
    return false;
}

QString MagicButton::runnerName() const {
    return isActive() ? QStringLiteral("Local") : QStringLiteral("Magic");
}

std::optional<QString> MagicButton::statusLine() const {
    // The status text wins over the stage when both are set; there is no line when neither is.
    if (m_state.status())
        return m_state.status();
    return m_state.stage();
}

QString MagicButton::clipped(const QString &status) {
    // A 40-character status stays whole; a 41-character one becomes its first 39 characters and
    // the ellipsis, 40 in all.
    return status.size() > 40 ? status.left(39) + QStringLiteral("…") : status;
}

QString MagicButton::help() const {
    if (isActive())
        return QStringLiteral("Stop Magic (Esc)");
    return hasMaterial() ? QStringLiteral("Magic: have Claude or ChatGPT edit, or make a quick cut")
                         : QStringLiteral("Import some clips first");
}

// Two side pads, the mark and a 5-pixel gap, plus the wider label. With "Magic" at 38 and "Stop"
// at 27 that is 22 + 12 + 5 + 38 = 77. The runner label switches between "Magic" and "Local" with
// the state, so the width can change then, but never on hover.
double MagicButton::faceWidth() const {
    const QFontMetricsF fm(Theme::semibold(faceTextSize));
    // Both faces keep one width: the wider of the runner face and "Stop".
    const double runner = fm.horizontalAdvance(runnerName());
    const double stop = fm.horizontalAdvance(QStringLiteral("Stop"));
    return sidePad * 2 + markSize + 5 + std::max(runner, stop);
}

QRectF MagicButton::buttonRect() const {
    // The width is rounded up to whole pixels, and the pill sits against the right edge, centred
    // vertically.
    const double w = std::ceil(faceWidth());
    return QRectF(width() - w, (height() - buttonHeight) / 2, w, buttonHeight);
}

QSize MagicButton::sizeHint() const {
    double w = std::ceil(faceWidth());
    if (const auto line = statusLine())
        w += QFontMetricsF(Theme::font(11.5)).horizontalAdvance(clipped(*line)) + spacing;
    return QSize(int(std::ceil(w)), int(buttonHeight) + 4);
}

void MagicButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF button = buttonRect();
    const bool active = isActive();
    // An idle button with nothing to cut is drawn at 40% opacity. The status text is drawn before
    // the opacity is set, so it keeps full strength.
    const bool idleEmpty = !active && !hasMaterial();
    if (const auto line = statusLine()) {
        QColor c = Theme::text();
        c.setAlphaF(0.6f);
        p.setPen(c);
        p.setFont(Theme::font(11.5));
        p.drawText(QRectF(0, 0, button.left() - spacing, height()),
                   Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, clipped(*line));
    }
    p.setOpacity(idleEmpty ? 0.4 : 1.0);
    p.setPen(QPen(Theme::ink(0.05), 1));
    p.setBrush(Theme::ink(m_hovering ? 0.14 : 0.08));
    // The half-pixel inset puts the 1-pixel outline on whole pixels, and a radius of half the
    // height rounds both ends fully.
    p.drawRoundedRect(button.adjusted(0.5, 0.5, -0.5, -0.5), buttonHeight / 2, buttonHeight / 2);

    // The Stop face shows only while a run is active and the pointer is over the widget.
    const bool stopFace = active && m_hovering;
    const QRectF mark(button.left() + sidePad, button.center().y() - markSize / 2, markSize,
                      markSize);
    // This pen is used for the wand strokes; the stop mark and the spinner set their own.
    p.setPen(QPen(stopFace ? Theme::accent() : Theme::text(), 1.4, Qt::SolidLine, Qt::RoundCap));
    if (stopFace) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::accent());
        p.drawRoundedRect(mark.adjusted(2, 2, -2, -2), 1.5, 1.5);
    } else if (active) {
        // A still spinner: eight spokes fading round.
        for (int i = 0; i < 8; ++i) {
            QColor c = Theme::text();
            // Spoke i sits at i × 45 degrees, and its alpha rises from 0.25 at i = 0 to 1.0 at i =
            // 7. Each spoke runs from 2.2 to 4.6 pixels off the mark's centre.
            c.setAlphaF(float(0.25 + 0.75 * i / 7.0));
            p.setPen(QPen(c, 1.3, Qt::SolidLine, Qt::RoundCap));
            const double a = i * M_PI / 4;
            const QPointF d(std::cos(a), std::sin(a));
            p.drawLine(mark.center() + d * 2.2, mark.center() + d * 4.6);
        }
    } else {
        // The wand: a stick and a spark.
        p.drawLine(mark.bottomLeft() + QPointF(1, -1), mark.center() + QPointF(2, -2));
        const QPointF s = mark.topRight() + QPointF(-2.5, 2.5);
        p.drawLine(s + QPointF(-2.5, 0), s + QPointF(2.5, 0));
        p.drawLine(s + QPointF(0, -2.5), s + QPointF(0, 2.5));
    }
    p.setPen(Theme::text());
    p.setFont(Theme::semibold(faceTextSize));
    // The label fills the space from 5 pixels past the mark to one side pad short of the pill's
    // right end.
    p.drawText(QRectF(mark.right() + 5, button.top(), button.right() - mark.right() - 5 - sidePad,
                      button.height()),
               Qt::AlignVCenter | Qt::AlignLeft, stopFace ? QStringLiteral("Stop") : runnerName());
}

void MagicButton::enterEvent(QEnterEvent *) {
    m_hovering = true;
    update();
}

void MagicButton::leaveEvent(QEvent *) {
    m_hovering = false;
    update();
}

void MagicButton::mouseReleaseEvent(QMouseEvent *event) {
    // Only a left-button release inside the pill counts; the status text beside it does not react
    // to clicks.
    if (event->button() != Qt::LeftButton || !buttonRect().contains(event->position()))
        return;
    if (isActive()) {
        // Stopping is offered whether or not the project has material.
        m_state.reset();
        return;
    }
    // An idle click does nothing when there is no material or while a show is running.
    if (!hasMaterial() || m_state.showRunning())
        return;
    emit promptRequested();
}

bool MagicButton::event(QEvent *event) {
    if (event->type() == QEvent::ToolTip) {
        auto *help = static_cast<QHelpEvent *>(event);
        QToolTip::showText(help->globalPos(), this->help(), this);
        // Returns true so the widget's default tooltip handling does not also run.
        return true;
    }
    return QWidget::event(event);
}
