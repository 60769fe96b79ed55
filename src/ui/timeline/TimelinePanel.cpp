/*
 * Builds the panel's widgets once, in the constructor. At the top sit the toolbar and a hairline.
 * Below them is a row of track headers, a vertical hairline, and a column holding the canvas with
 * the row bar to its right. Under the canvas runs the zoom bar, with a square filler in the
 * corner. The panel and the corner filler only paint flat theme colours; the rest draw themselves.
 */
#include "ui/timeline/TimelinePanel.h"

#include "ui/kit/Hairline.h"
#include "ui/kit/Theme.h"
#include "ui/timeline/TimelineBars.h"
#include "ui/timeline/TimelineCanvas.h"
#include "ui/timeline/TimelineToolbar.h"
#include "ui/timeline/TrackHeaders.h"

#include <QBoxLayout>
#include <QPainter>

namespace {

// Fills the square where the row bar's column meets the zoom bar's row with the panel colour.
class Filler : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Theme::panel()); }
};

} // namespace

TimelinePanel::TimelinePanel(EditorModel &model, QWidget *parent)
    : QWidget(parent), m_toolbar(new TimelineToolbar(model, this)),
      m_headers(new TrackHeaders(model, this)), m_canvas(new TimelineCanvas(model, this)),
      m_zoomBar(new RangeBar(model, false, this)), m_rowBar(new RangeBar(model, true, this)) {
    // Both bars take this one thickness, so the bar-wide corner square lines up with the row bar
    // above it and the zoom bar beside it.
    const int bar = int(RangeBarStyle::thickness);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_toolbar);
    column->addWidget(new Hairline(false, false, this));

    auto *row = new QHBoxLayout;
    row->setSpacing(0);
    row->addWidget(m_headers);
    row->addWidget(new Hairline(true, false, this));

    auto *right = new QVBoxLayout;
    right->setSpacing(0);
    auto *top = new QHBoxLayout;
    top->setSpacing(0);
    top->addWidget(m_canvas, 1);
    m_rowBar->setFixedWidth(bar);
    top->addWidget(m_rowBar);
    right->addLayout(top, 1);
    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(0);
    m_zoomBar->setFixedHeight(bar);
    bottom->addWidget(m_zoomBar, 1);
    auto *corner = new Filler(this);
    corner->setFixedSize(bar, bar);
    bottom->addWidget(corner);
    right->addLayout(bottom);
    row->addLayout(right, 1);
    column->addLayout(row, 1);
}

void TimelinePanel::paintEvent(QPaintEvent *) { QPainter(this).fillRect(rect(), Theme::bg()); }
