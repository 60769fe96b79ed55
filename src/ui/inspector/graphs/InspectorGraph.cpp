/*
 * Builds the frame shared by the graphs, with the graph area on top and a control row below, and
 * paints its rounded field-coloured backdrop. The value box is created here but is only placed in
 * the row when a subclass calls setRow.
 */
#include "InspectorGraph.h"

#include "ui/inspector/InspectorSectionState.h"
#include "ui/kit/Theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

InspectorGraph::InspectorGraph(QWidget *parent) : QWidget(parent) {
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(5);
    m_area = new GraphArea(*this, this);
    column->addWidget(m_area);
    m_row = new QHBoxLayout;
    m_row->setSpacing(4);
    column->addLayout(m_row);
    m_box = new GraphValueBox(this);
    // Paste, Reset and Remove Effect drop a half-typed value before they edit.
    connect(&InspectorSectionState::shared(), &InspectorSectionState::discardFocusRequested, this,
            &InspectorGraph::discardFocus);
}

// Row order: labels, a 2-point gap, a stretch that pushes the value box and trailing item to the
// right edge. m_box is added again on every call, so this runs once.
void InspectorGraph::setRow(ShapeLabels *labels, QWidget *trailing) {
    m_labels = labels;
    m_row->addWidget(labels, 0, Qt::AlignVCenter);
    m_row->addSpacing(2);
    m_row->addStretch(1);
    m_row->addWidget(m_box, 0, Qt::AlignVCenter);
    m_row->addWidget(trailing, 0, Qt::AlignVCenter);
}

void InspectorGraph::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::field());
    p.drawRoundedRect(QRectF(rect()), 7, 7);
}
