// The board's two-segment switch of the generation route ("ORLO-PC", "MiniMax 官方"), 226 wide:
// a pill track with the chosen segment raised. Clicks, and Left/Right while it has the focus,
// pick a segment. Main thread only.
#pragma once

#include <QStringList>
#include <QWidget>

class K5RoutePicker : public QWidget {
    Q_OBJECT
  public:
    static constexpr int width = 226;
    static constexpr int height = 24;

    K5RoutePicker(const QStringList &titles, QWidget *parent = nullptr);
    int current() const { return m_current; }
    void setCurrent(int index);
    QRectF segmentRect(int index) const;
    QSize sizeHint() const override { return {width, height}; }

  signals:
    void picked(int index);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    void pick(int index);
    QStringList m_titles;
    int m_current = 0;
};
