// The thinking overlay drawn over the editor window while a Magic run looks, analyses and
// thinks: the dimming veil with the Magic button left lit, the viewer's corner brackets, scan
// boxes sweeping over places, the dot field over the viewer, dashed ghosts of planned clips
// and the "Press esc to cancel" hint. A child widget over the whole window that takes no mouse
// events; it paints one MagicThinking::Frame. Main thread only.
#pragma once

#include "magic/MagicThinking.h"
#include "ui/magic/DotField.h"

#include <QWidget>

class ThinkingOverlay : public QWidget {
    Q_OBJECT
  public:
    explicit ThinkingOverlay(QWidget *window);

    void drawFrame(const MagicThinking::Frame &frame);
    const MagicThinking::Frame &frame() const { return m_frame; }

    // The veil: the whole rectangle with the rounded hole, odd-even filled.
    static QPainterPath veil(const QSizeF &size, const std::optional<QRectF> &hole);
    // The first `progress` of a rounded outline's length.
    static QPainterPath partOf(const QPainterPath &outline, double progress);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    void paintBrackets(QPainter &p, const QRectF &r, double limit, double opacity);

    MagicThinking::Frame m_frame;
    DotField m_field;
};
