/*
 * Builds the transport strip's widgets, connects each button to the editor model, and positions
 * them by measuring their widths and passing those to TransportLayout::arrange. Model and theme
 * changes go through refresh, which updates texts, symbols and states and then re-places
 * everything because widths may have changed; resizes re-place as well. arrange is pure: it lays
 * out the left side, the right side and the centred controls, and while the controls crowd a side
 * it hides the next useful group in its drop order and tries again. ZoomMenuButton draws the
 * current zoom label with a chevron and emits chosen from its popup menu.
 */
#include "ui/viewer/TransportBar.h"

#include "editor/EditorModel.h"
#include "model/Timecode.h"
#include "ui/kit/Glyph.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/LevelMeter.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"
#include "ui/kit/TimeStyleSetting.h"
#include "ui/viewer/PlayButton.h"
#include "ui/viewer/TimecodeField.h"
#include "ui/viewer/ViewerGeometry.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace {

// Shared by sizeHint and paintEvent so the measured and the drawn text widths agree.
QFont zoomFont() { return Theme::font(11.5, QFont::Medium); }

} // namespace

ZoomMenuButton::ZoomMenuButton(QWidget *parent) : QAbstractButton(parent), m_menu(new QMenu(this)) {
    setToolTip(QStringLiteral("Viewer zoom"));
    for (const ViewerGeometry::ZoomChoice &choice : ViewerGeometry::zoomChoices()) {
        QAction *action = m_menu->addAction(QString::fromLatin1(choice.label));
        // The object name equals the label, so an action can be found by its text.
        action->setObjectName(QString::fromLatin1(choice.label));
        // Copied into the lambda so each action emits its own zoom.
        const std::optional<double> zoom = choice.zoom;
        connect(action, &QAction::triggered, this, [this, zoom] { emit chosen(zoom); });
    }
    connect(this, &QAbstractButton::clicked, this,
            [this] { m_menu->popup(mapToGlobal(QPoint(0, height()))); });
    // Shows the Fit label until the bar sets a zoom.
    setZoom(std::nullopt);
}

void ZoomMenuButton::setZoom(std::optional<double> zoom) {
    setText(ViewerGeometry::zoomLabel(zoom));
    updateGeometry();
    update();
}

QSize ZoomMenuButton::sizeHint() const {
    const double text = QFontMetricsF(zoomFont()).horizontalAdvance(this->text());
    // 8 padding, the text, a 4-point gap, 9 for the chevron and 8 padding: text 30.2 wide gives
    // ceil(59.2) = 60 by 24.
    return {int(std::ceil(8 + text + 4 + 9 + 8)), 24};
}

void ZoomMenuButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(shape, Theme::field());
    p.setPen(Theme::textDim());
    p.setFont(zoomFont());
    const double text = QFontMetricsF(zoomFont()).horizontalAdvance(this->text());
    const double total = text + 4 + 9;
    // Text and chevron are centred together as one run across the button.
    const double x = (width() - total) / 2;
    p.drawText(QRectF(x, 0, text + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, this->text());
    // The chevron is centred 4.5 into its 9-point slot after the 4-point gap.
    Glyph{QStringLiteral("chevron.down"), 7.5, QFont::Bold}.paint(
        p, QPointF(x + text + 4 + 4.5, height() / 2.0), Theme::textDim());
}

// Each pass recomputes every position from scratch for the current shown set, and the loop ends
// when the controls clear both sides or no group left in the drop order helps. Play belongs to no
// group, so it is never dropped.
TransportLayout TransportLayout::arrange(int width, const Widths &widths) {
    enum class Side { left, centre, right };
    struct Group {
        Side side;
        QList<Item> items;
    };
    // Least important first. A side item goes only when its own side is short of room; the
    // centre's items give room to both sides.
    const QList<Group> dropOrder{
        {Side::right, {zoom}},       {Side::right, {meters}},
        {Side::left, {duration}},    {Side::centre, {previousEdit, nextEdit}},
        {Side::right, {loop}},       {Side::centre, {backFrame, forwardFrame}},
        {Side::right, {fullScreen}}, {Side::left, {time}}};
    std::array<bool, itemCount> shown;
    shown.fill(true);
    TransportLayout out;
    for (;;) {
        // Cleared so that items dropped in an earlier pass report no position.
        out.x.fill(std::nullopt);
        // Left: the time field (its digits 7 points inside it on the padding line), then the
        // length 10 points after the digits.
        int leftEnd = padding - clearance;
        if (shown[time]) {
            // The field starts 7 points left of the padding line so its digits, drawn 7 points
            // inside it, sit on that line.
            out.x[time] = padding - 7;
            leftEnd = padding - 7 + widths[time];
        }
        if (shown[duration]) {
            // Example: padding 16 and a time 94 wide put the time at 9, ending at 103; the length
            // goes to 103 - 7 + 10 = 106, 10 points after the digits end at 96.
            out.x[duration] = leftEnd - 7 + sideSpacing;
            leftEnd = *out.x[duration] + widths[duration];
        }
        // Right, from the edge inwards.
        int right = width - padding;
        // As on the left, an empty right side gives rightStart - clearance = width - padding.
        int rightStart = right + clearance;
        // Full screen sits at the outer edge, then zoom, meters and loop moving inwards.
        for (const Item item : {fullScreen, zoom, meters, loop}) {
            if (!shown[item])
                continue;
            right -= widths[item];
            out.x[item] = right;
            rightStart = right;
            right -= sideSpacing;
        }
        // The controls, centred in the bar.
        const std::array<Item, 5> controls{previousEdit, backFrame, play, forwardFrame, nextEdit};
        // Starting at minus one spacing makes n controls add n - 1 gaps.
        int total = -controlSpacing;
        for (const Item item : controls)
            if (shown[item])
                total += widths[item] + controlSpacing + (item == play ? 2 * playMargin : 0);
        int cx = (width - total) / 2;
        // When play is the leftmost shown control, its leading margin is empty space, so the
        // crowding test starts after it.
        const int first = cx + (shown[previousEdit] || shown[backFrame] ? 0 : playMargin);
        for (const Item item : controls) {
            if (!shown[item])
                continue;
            if (item == play)
                cx += playMargin;
            out.x[item] = cx;
            cx += widths[item] + controlSpacing + (item == play ? playMargin : 0);
        }
        // Right edge of the last shown control, leaving out play's trailing margin when play comes
        // last.
        const int last =
            cx - controlSpacing - (shown[nextEdit] || shown[forwardFrame] ? 0 : playMargin);
        const bool leftShort = first < leftEnd + clearance;
        const bool rightShort = last > rightStart - clearance;
        if (!leftShort && !rightShort)
            return out;
        // Takes the first group in the drop order that still shows and helps; centre groups always
        // help, since narrowing the centre gives room to both sides.
        const auto next = std::find_if(dropOrder.begin(), dropOrder.end(), [&](const Group &g) {
            const bool helps = g.side == Side::centre || (g.side == Side::left && leftShort) ||
                               (g.side == Side::right && rightShort);
            return helps && shown[g.items.first()];
        });
        // Nothing left to drop: the crowded layout is returned as it is.
        if (next == dropOrder.end())
            return out;
        // Paired controls go together, so the centre stays symmetric around play.
        for (const Item item : next->items)
            shown[item] = false;
    }
}

TransportBar::TransportBar(EditorModel &model, QWidget *parent) : QWidget(parent), m_model(model) {
    setFixedHeight(barHeight);
    const double fps = model.project().fps;
    // Committing a typed time seeks the model; the field follows the model's clock on its own.
    m_time = new LiveTimecodeField(
        model.clock(), fps, [this](double t) { m_model.seek(t); }, this);
    m_duration = new QLabel(this);
    m_duration->setTextFormat(Qt::PlainText);
    m_duration->setFont(Theme::mono(11.5, QFont::Normal));

    m_previous = new IconButton(QStringLiteral("backward.end.fill"), false, 32,
                                QStringLiteral("Previous Edit (\u2191 or \u21E7\u2190)"), 0, this);
    m_back = new IconButton(QStringLiteral("backward.frame.fill"), false, 32,
                            QStringLiteral("Back One Frame (\u2190)"), 0, this);
    m_play = new PlayButton(this);
    m_forward = new IconButton(QStringLiteral("forward.frame.fill"), false, 32,
                               QStringLiteral("Forward One Frame (\u2192)"), 0, this);
    m_next = new IconButton(QStringLiteral("forward.end.fill"), false, 32,
                            QStringLiteral("Next Edit (\u2193 or \u21E7\u2192)"), 0, this);
    m_loop = new IconButton(QStringLiteral("repeat"), model.loop(), 28,
                            QStringLiteral("Loop Playback (L)"), 0, this);
    // Holds the two 4-wide meters at x 4 and 10 in a fixed 18 × 24 box; place uses this fixed size
    // instead of a size hint.
    m_meters = new QWidget(this);
    m_meters->setToolTip(QStringLiteral("Output level, left and right"));
    m_left = new LevelMeter(&model.meters(), std::nullopt, LevelMeter::Side::left, m_meters);
    m_right = new LevelMeter(&model.meters(), std::nullopt, LevelMeter::Side::right, m_meters);
    m_left->setGeometry(4, 0, 4, 24);
    m_right->setGeometry(10, 0, 4, 24);
    m_meters->setFixedSize(18, 24);
    m_zoomButton = new ZoomMenuButton(this);
    m_fullScreen = new IconButton(QStringLiteral("arrow.up.left.and.arrow.down.right"), false, 28,
                                  QStringLiteral("Full Screen Viewer (F)"), 0, this);

    connect(m_previous, &QAbstractButton::clicked, this, [this] { m_model.jumpToEdit(false); });
    connect(m_back, &QAbstractButton::clicked, this, [this] { m_model.step(-1); });
    connect(m_play, &QAbstractButton::clicked, this, [this] { m_model.togglePlay(); });
    connect(m_forward, &QAbstractButton::clicked, this, [this] { m_model.step(1); });
    connect(m_next, &QAbstractButton::clicked, this, [this] { m_model.jumpToEdit(true); });
    connect(m_loop, &QAbstractButton::clicked, this, [this] { m_model.setLoop(!m_model.loop()); });
    connect(m_fullScreen, &QAbstractButton::clicked, this, [this] { m_model.toggleViewerOnly(); });
    // The bar's own label changes first, then the chosen zoom goes on to the viewer.
    connect(m_zoomButton, &ZoomMenuButton::chosen, this, [this](std::optional<double> zoom) {
        setZoom(zoom);
        emit zoomChosen(zoom);
    });

    // Each of these signals changes something that refresh reads.
    for (auto signal : {&EditorModel::projectChanged, &EditorModel::isPlayingChanged,
                        &EditorModel::loopChanged, &EditorModel::viewerOnlyChanged})
        connect(&model, signal, this, &TransportBar::refresh);
    connect(&ThemeStore::shared(), &ThemeStore::timeStyleChanged, this, &TransportBar::refresh);
    connect(&ThemeStore::shared(), &ThemeStore::appearanceApplied, this, &TransportBar::refresh);
    refresh();
}

void TransportBar::setZoom(std::optional<double> zoom) {
    m_zoom = zoom;
    m_zoomButton->setZoom(zoom);
    place();
}

void TransportBar::refresh() {
    const Project &project = m_model.project();
    m_time->setFps(project.fps);
    // A new text changes the label's size hint, which place reads afterwards.
    m_duration->setText(QStringLiteral("/ ") + Timecode::string(project.duration(), project.fps));
    ThemeStore::setColor(m_duration, QPalette::WindowText, &Theme::textFaint);
    m_play->setPlaying(m_model.isPlaying());
    m_loop->setActive(m_model.loop());
    const bool full = m_model.viewerOnly();
    m_fullScreen->setSymbol(full ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                 : QStringLiteral("arrow.up.left.and.arrow.down.right"));
    m_fullScreen->setHelp(full ? QStringLiteral("Exit Full Screen (F or Esc)")
                               : QStringLiteral("Full Screen Viewer (F)"));
    // Runs after every text and symbol is set, since their size hints decide the layout.
    place();
    update();
}

void TransportBar::place() {
    using L = TransportLayout;
    // Listed in TransportLayout::Item order, because arrange's widths and positions are read by
    // index.
    const std::array<QWidget *, L::itemCount> items{m_time,   m_duration,   m_previous,  m_back,
                                                    m_play,   m_forward,    m_next,      m_loop,
                                                    m_meters, m_zoomButton, m_fullScreen};
    L::Widths widths{};
    for (int i = 0; i < L::itemCount; ++i)
        widths[size_t(i)] =
            items[size_t(i)] == m_meters ? m_meters->width() : items[size_t(i)]->sizeHint().width();
    const L layout = L::arrange(width(), widths);

    const int h = height();
    auto centreY = [h](int height) { return (h - height) / 2; };
    for (int i = 0; i < L::itemCount; ++i) {
        QWidget *w = items[size_t(i)];
        const std::optional<int> x = layout.x[size_t(i)];
        // A dropped item is hidden; a shown one is centred vertically at its given x.
        w->setVisible(x.has_value());
        if (!x)
            continue;
        const QSize size = w == m_meters ? m_meters->size() : w->sizeHint();
        w->setGeometry(*x, centreY(size.height()), size.width(), size.height());
    }

    // The length sits on the time's baseline.
    const QFontMetricsF timeMetrics(m_time->font());
    const QFontMetricsF durationMetrics(m_duration->font());
    // Baseline of text centred vertically in the time field: top + (height + ascent - descent) /
    // 2. The length's top is solved from the same formula so its text sits on that baseline, and
    // only its y changes.
    const double baseline =
        m_time->y() + (m_time->height() + timeMetrics.ascent() - timeMetrics.descent()) / 2.0;
    const int durationHeight = m_duration->height();
    m_duration->move(m_duration->x(),
                     int(std::lround(baseline - (durationHeight + durationMetrics.ascent() -
                                                 durationMetrics.descent()) /
                                                    2.0)));
}

void TransportBar::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // A new width can change which items fit, so everything is placed again.
    place();
}

void TransportBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    // Black while only the viewer is shown, the theme background otherwise.
    p.fillRect(rect(), m_model.viewerOnly() ? QColor(Qt::black) : Theme::bg());
}
