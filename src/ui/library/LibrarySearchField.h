// The library's search box: an icon that turns into a speech bubble for quoted phrases, the
// text, and a clear button; Escape clears it and gives the focus up. Main thread only.
#pragma once

#include <QWidget>

class IconButton;
class QLineEdit;

class LibrarySearchField : public QWidget {
  public:
    explicit LibrarySearchField(QWidget *parent);
    QLineEdit *edit() const { return m_edit; }

  protected:
    bool eventFilter(QObject *o, QEvent *e) override;
    void mousePressEvent(QMouseEvent *) override;
    void paintEvent(QPaintEvent *) override;

  private:
    QLineEdit *m_edit = nullptr;
    IconButton *m_clear = nullptr;
};
