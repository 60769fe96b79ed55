// The surface bar's two-way switch between the shot board and the timeline editor: a pill
// track with the chosen segment raised in it, painted from the theme in effect so it reads
// the same in every theme. Clicks, and Left/Right while it has the focus, pick a segment.
// Main thread only.
#pragma once

#include <QStringList>
#include <QWidget>

class MotionValue;

class SurfacePicker : public QWidget {
    Q_OBJECT
  public:
    static constexpr int width = 218;
    static constexpr int height = 26;

    SurfacePicker(const QStringList &titles, QWidget *parent = nullptr);

    int current() const { return m_current; }
    // Shows `index` as chosen without announcing it.
    void setCurrent(int index);
    // Where segment `index` lies (tests click there).
    QRectF segmentRect(int index) const;
    int segmentAt(QPointF point) const;

    QSize sizeHint() const override { return QSize(width, height); }

  signals:
    // The user chose a segment other than the current one.
    void picked(int index);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void pick(int index);

    QStringList m_titles;
    int m_current = 0;
    int m_hovered = -1;
    // Slides the raised segment between places.
    MotionValue *m_slide;
    double m_slideFrom = 0;
};
