// A library frame over the viewer's picture while the source preview shows one: the decoded
// image fitted on black (or nothing, so the engine's proxy still below shows through) and a
// label of the asset's name and time; a trim preview's label leaves the name out and shows the
// time brighter. Takes no pointer events. Main thread only.
#pragma once

#include "playback/SourcePreviewState.h"

#include <QWidget>

#include <optional>

class SourceFrame : public QWidget {
    Q_OBJECT
  public:
    explicit SourceFrame(QWidget *parent = nullptr);

    const std::optional<SourcePreviewState::Current> &current() const { return m_current; }
    void setCurrent(std::optional<SourcePreviewState::Current> current);
    // The label's texts: the name (empty for a trim preview) and the time.
    QString nameText() const;
    QString timeText() const;
    QRectF labelRect() const;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    std::optional<SourcePreviewState::Current> m_current;
};
