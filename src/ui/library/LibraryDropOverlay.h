// The drop-to-import look over the whole library panel: a dark fade at the foot with "Add to
// Media" and an accent frame. It takes no pointer input. Main thread only.
#pragma once

#include <QWidget>

class LibraryDropOverlay : public QWidget {
  public:
    explicit LibraryDropOverlay(QWidget *parent);

  protected:
    void paintEvent(QPaintEvent *event) override;
};
