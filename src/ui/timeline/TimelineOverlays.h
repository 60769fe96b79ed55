// The playhead and the skim line: small widgets over the canvas, as tall as it, moved by their
// position so following playback or the pointer never repaints the canvas. Clicks pass
// through to the canvas.
#pragma once

#include <QWidget>

class PlayheadView : public QWidget {
  public:
    explicit PlayheadView(QWidget *parent);

  protected:
    void paintEvent(QPaintEvent *event) override;
};

class SkimLineView : public QWidget {
  public:
    explicit SkimLineView(QWidget *parent);

  protected:
    void paintEvent(QPaintEvent *event) override;
};
