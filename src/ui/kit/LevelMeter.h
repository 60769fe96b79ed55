// A segmented level meter over the tab's `MeterState`: a column of 2-pixel segments with a clip
// indicator on top, for one track's reading or a master channel. The geometry and colours are
// the pure `segments()`, so they can be checked without a widget. Main thread only.
#pragma once

#include "playback/MeterState.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QUuid>
#include <QWidget>

#include <optional>
#include <vector>

class LevelMeter : public QWidget {
    Q_OBJECT

  public:
    enum class Side { both, left, right };

    struct Segment {
        QRectF rect;
        QColor color;
        bool lit = false;
        friend bool operator==(const Segment &, const Segment &) = default;
    };

    // `track` absent: a master meter showing `side`.
    LevelMeter(MeterState *meters, std::optional<QUuid> track, Side side,
               QWidget *parent = nullptr);

    std::optional<QUuid> track() const { return m_track; }
    Side side() const { return m_side; }
    // What the meter shows now (the silent reading when there is none).
    MeterReading reading() const;

    static MeterReading readingFor(const MeterState *meters, std::optional<QUuid> track, Side side);
    // The rectangles to fill for a meter of `width` × `height`, the clip indicator first, then
    // the level segments from the bottom up.
    static std::vector<Segment> segments(const MeterReading &reading, double width, double height);

    QSize sizeHint() const override { return {6, 46}; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    void refresh();

    QPointer<MeterState> m_meters;
    std::optional<QUuid> m_track;
    Side m_side;
};
