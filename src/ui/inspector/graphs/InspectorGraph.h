// The frame the speed-ramp, zoom-move and axis-move graphs share: a rounded panel holding the
// graph area over a control row of mode labels, a value box and a trailing item. The graphs
// never edit the project: a drag sends onEditing(true), changes, onEditing(false); a mode
// pick, a typed value or an ease toggle sends one onSet. Main thread only.
#pragma once

#include "ui/inspector/graphs/GraphArea.h"
#include "ui/inspector/graphs/GraphControls.h"
#include "ui/kit/Callback.h"

#include <functional>

class QHBoxLayout;

class InspectorGraph : public QWidget, protected GraphSource {
    Q_OBJECT

  public:
    std::function<void(bool)> onEditing;

    GraphArea *area() const { return m_area; }
    GraphField *field() const { return m_box->field(); }
    ShapeLabels *labels() const { return m_labels; }
    // The inspector's discard signal: a focused field drops its typing.
    void discardFocus() { field()->discard(); }

  protected:
    explicit InspectorGraph(QWidget *parent);
    // Called by subclasses once: the row's mode labels and trailing item.
    void setRow(ShapeLabels *labels, QWidget *trailing);
    void setCaption(const QString &caption) { m_box->setCaption(caption); }
    void editing(bool on) override { callKept(onEditing, on); }
    void paintEvent(QPaintEvent *event) override;

  private:
    GraphArea *m_area;
    GraphValueBox *m_box;
    ShapeLabels *m_labels = nullptr;
    QHBoxLayout *m_row;
};
