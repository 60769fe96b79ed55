// The field of small dots laid over the viewer picture while a Magic run thinks: brightness
// and size follow slowly drifting interference waves. Dots are stamped from 64 pre-drawn
// sprite levels (one antialiased ellipse per dot costs about five times as much); alpha and
// radius quantised to 1/64 do not show at these sizes. Main thread only.
#pragma once

#include <QColor>
#include <QImage>
#include <QList>
#include <QRectF>

class QPainter;

class DotField {
  public:
    static constexpr int levels = 64;

    // The wave value a (0 to 0.65) at grid point (x, y) of a w × h field at `time`.
    static double amount(double x, double y, double w, double h, double time);
    // Spacing of the grid: max(min(w, h) / 55, 6).
    static double spacing(double w, double h);

    // Draws the field over `bounds` (nothing when 10 or less either way): a black veil at
    // alpha 0.22, then one dot per grid point in `tint` lightened toward white.
    void draw(QPainter &painter, const QRectF &bounds, double time, const QColor &tint);

  private:
    void prepare(double s, const QColor &tint, double dpr);

    QList<QImage> m_sprites;
    double m_spacing = -1;
    QColor m_tint;
    double m_dpr = 0;
    double m_half = 0;
};
