#include "ui/viewer/TransportBar.h"

#include "editor/EditorModel.h"
#include "model/Timecode.h"
#include "ui/kit/Glyph.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/LevelMeter.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"
#include "ui/viewer/PlayButton.h"
#include "ui/viewer/TimecodeField.h"
#include "ui/viewer/ViewerGeometry.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

QFont zoomFont() { return Theme::font(11.5, QFont::Medium); }

} // namespace

ZoomMenuButton::ZoomMenuButton(QWidget *parent) : QAbstractButton(parent), m_menu(new QMenu(this)) {
    setToolTip(QStringLiteral("Viewer zoom"));
    for (const ViewerGeometry::ZoomChoice &choice : ViewerGeometry::zoomChoices()) {
        QAction *action = m_menu->addAction(QString::fromLatin1(choice.label));
        action->setObjectName(QString::fromLatin1(choice.label));
        const std::optional<double> zoom = choice.zoom;
        connect(action, &QAction::triggered, this, [this, zoom] { emit chosen(zoom); });
    }
    connect(this, &QAbstractButton::clicked, this,
            [this] { m_menu->popup(mapToGlobal(QPoint(0, height()))); });
    setZoom(std::nullopt);
}

void ZoomMenuButton::setZoom(std::optional<double> zoom) {
    setText(ViewerGeometry::zoomLabel(zoom));
    updateGeometry();
    update();
}

QSize ZoomMenuButton::sizeHint() const {
    const double text = QFontMetricsF(zoomFont()).horizontalAdvance(this->text());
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
    const double x = (width() - total) / 2;
    p.drawText(QRectF(x, 0, text + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, this->text());
    Glyph{QStringLiteral("chevron.down"), 7.5, QFont::Bold}.paint(
        p, QPointF(x + text + 4 + 4.5, height() / 2.0), Theme::textDim());
}

TransportBar::TransportBar(EditorModel &model, QWidget *parent) : QWidget(parent), m_model(model) {
    setFixedHeight(barHeight);
    const double fps = model.project().fps;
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
    connect(m_zoomButton, &ZoomMenuButton::chosen, this, [this](std::optional<double> zoom) {
        setZoom(zoom);
        emit zoomChosen(zoom);
    });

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
    m_duration->setText(QStringLiteral("/ ") + Timecode::string(project.duration(), project.fps));
    QPalette palette = m_duration->palette();
    palette.setColor(QPalette::WindowText, Theme::textFaint());
    m_duration->setPalette(palette);
    m_play->setPlaying(m_model.isPlaying());
    m_loop->setActive(m_model.loop());
    const bool full = m_model.viewerOnly();
    m_fullScreen->setSymbol(full ? QStringLiteral("arrow.down.right.and.arrow.up.left")
                                 : QStringLiteral("arrow.up.left.and.arrow.down.right"));
    m_fullScreen->setHelp(full ? QStringLiteral("Exit Full Screen (F or Esc)")
                               : QStringLiteral("Full Screen Viewer (F)"));
    place();
    update();
}

void TransportBar::place() {
    const int h = height();
    auto centreY = [h](int height) { return (h - height) / 2; };

    // Left: the time (its digits on the bar's padding line), then the length on its baseline.
    const QSize timeSize = m_time->sizeHint();
    m_time->setGeometry(16 - 7, centreY(timeSize.height()), timeSize.width(), timeSize.height());
    const QFontMetricsF timeMetrics(m_time->font());
    const QFontMetricsF durationMetrics(m_duration->font());
    const double baseline =
        m_time->y() + (timeSize.height() + timeMetrics.ascent() - timeMetrics.descent()) / 2.0;
    const QSize durationSize = m_duration->sizeHint();
    m_duration->setGeometry(
        m_time->geometry().right() + 1 - 7 + 10,
        int(std::lround(
            baseline -
            (durationSize.height() + durationMetrics.ascent() - durationMetrics.descent()) / 2.0)),
        durationSize.width(), durationSize.height());

    // Right, from the edge inwards.
    int x = width() - 16;
    auto placeRight = [&](QWidget *w, QSize size) {
        x -= size.width();
        w->setGeometry(x, centreY(size.height()), size.width(), size.height());
        x -= 10;
    };
    placeRight(m_fullScreen, m_fullScreen->sizeHint());
    placeRight(m_zoomButton, m_zoomButton->sizeHint());
    placeRight(m_meters, m_meters->size());
    placeRight(m_loop, m_loop->sizeHint());

    // The controls, centred in the bar.
    const QList<QWidget *> controls{m_previous, m_back, m_play, m_forward, m_next};
    int total = 0;
    for (QWidget *w : controls)
        total += w->sizeHint().width() + (w == m_play ? 20 : 0);
    total += 4 * (controls.size() - 1);
    int cx = (width() - total) / 2;
    for (QWidget *w : controls) {
        const QSize size = w->sizeHint();
        if (w == m_play)
            cx += 10;
        w->setGeometry(cx, centreY(size.height()), size.width(), size.height());
        cx += size.width() + 4 + (w == m_play ? 10 : 0);
    }
}

void TransportBar::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    place();
}

void TransportBar::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.fillRect(rect(), m_model.viewerOnly() ? QColor(Qt::black) : Theme::bg());
}
