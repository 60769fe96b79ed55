// The export preview's box: the preview's picture (or a waveform symbol for a sound export), the
// crop frame of a reshaped export that the pointer drags to move the reframe point, the scrub
// strip while playing or under the pointer, and the play/pause glyph. A click plays or pauses;
// the scrub bar seeks. Main thread only.
#pragma once

#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <optional>

class PreviewPlayer;

class PreviewPlayerBox : public QWidget {
    Q_OBJECT
  public:
    static constexpr double scrubHeight = 22;

    PreviewPlayerBox(PreviewPlayer &player, QWidget *parent = nullptr);

    void setShowsVideo(bool showsVideo);
    bool showsVideo() const { return m_showsVideo; }
    void setProjectAspect(double aspect);
    // Only the crop's width-to-height ratio counts; none draws no crop frame.
    void setCrop(std::optional<QSizeF> crop);
    std::optional<QSizeF> crop() const { return m_crop; }
    void setReframe(QPointF reframe);
    QPointF reframe() const { return m_reframe; }
    bool isHovering() const { return m_hovering; }
    // The crop rectangle in the box, when one is drawn.
    std::optional<QRectF> cropRect() const;
    // The scrub bar's rectangle, when it shows.
    std::optional<QRectF> scrubRect() const;

  signals:
    void reframeEdited(QPointF reframe);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    enum class Gesture { none, click, crop, scrub };
    bool scrubShows() const;
    void seekAt(double x);

    PreviewPlayer &m_player;
    bool m_showsVideo = true;
    double m_aspect = 16.0 / 9;
    std::optional<QSizeF> m_crop;
    QPointF m_reframe{0.5, 0.5};
    bool m_hovering = false;
    Gesture m_gesture = Gesture::none;
    QPointF m_pressAt;
    std::optional<QPointF> m_dragStart;
    bool m_cropMoved = false;
};
