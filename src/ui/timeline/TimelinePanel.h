// The lower half of an editor tab: the timeline's toolbar over the track headers, the canvas
// and the two bars that scroll and zoom it. It shows one tab's EditorModel and keeps no
// state of its own.
//
// Main thread only.
#pragma once

// Complete here: the window hands the panel's canvas on as the timeline's TimelineSurface.
#include "ui/timeline/TimelineCanvas.h"

#include <QWidget>

class EditorModel;
class RangeBar;
class TimelineToolbar;
class TrackHeaders;

class TimelinePanel : public QWidget {
    Q_OBJECT
  public:
    explicit TimelinePanel(EditorModel &model, QWidget *parent = nullptr);

    TimelineToolbar *toolbar() const { return m_toolbar; }
    TrackHeaders *headers() const { return m_headers; }
    TimelineCanvas *canvas() const { return m_canvas; }
    RangeBar *zoomBar() const { return m_zoomBar; }
    RangeBar *rowBar() const { return m_rowBar; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    TimelineToolbar *m_toolbar;
    TrackHeaders *m_headers;
    TimelineCanvas *m_canvas;
    RangeBar *m_zoomBar;
    RangeBar *m_rowBar;
};
