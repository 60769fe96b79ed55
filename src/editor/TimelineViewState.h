// A tab's timeline viewport: zoom, scroll, row height and view size, in layout points.
// Main thread only; the model's view setter is the one writer of zoom and scroll.
#pragma once

#include <QObject>

class TimelineViewState : public QObject {
    Q_OBJECT
  public:
    static constexpr double minPPS = 0.05;
    static constexpr double maxPPS = 2400;
    static constexpr double minRowHeight = 30; // rowHeightRange
    static constexpr double maxRowHeight = 110;

    explicit TimelineViewState(QObject *parent = nullptr) : QObject(parent) {}

    double pps() const { return m_pps; }
    double scrollX() const { return m_scrollX; }
    double scrollY() const { return m_scrollY; }
    double rowHeight() const { return m_rowHeight; }
    double viewWidth() const { return m_viewWidth; }
    double viewHeight() const { return m_viewHeight; }
    // Each setter announces a change only when the value differs.
    void setPps(double v);
    void setScrollX(double v);
    void setScrollY(double v);
    void setRowHeight(double v);
    void setViewWidth(double v);
    void setViewHeight(double v);

    bool needsInitialCentering = true;
    bool needsInitialFit = false;

  signals:
    void ppsChanged();
    void scrollXChanged();
    void scrollYChanged();
    void rowHeightChanged();
    void viewWidthChanged();
    void viewHeightChanged();

  private:
    double m_pps = 80;
    double m_scrollX = 0;
    double m_scrollY = 0;
    double m_rowHeight = 62;
    double m_viewWidth = 900;
    double m_viewHeight = 300;
};

// The playhead's frame number; announces only when the frame changes, so the live
// timecode redraws once per video frame rather than once per display refresh.
class Clock : public QObject {
    Q_OBJECT
  public:
    explicit Clock(QObject *parent = nullptr) : QObject(parent) {}
    qint64 frame() const { return m_frame; }
    void update(double time, double fps);

  signals:
    void frameChanged();

  private:
    qint64 m_frame = 0;
};
