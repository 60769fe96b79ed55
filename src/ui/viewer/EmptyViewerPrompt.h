// The dashed card of an empty viewer that says how to start; with an empty library a click
// opens the import panel. Its colours stay light on the always-dark viewer, also in the light
// theme. Main thread only.
#pragma once

#include <QWidget>

#include <functional>

class MotionValue;
struct Palette;

class EmptyViewerPrompt : public QWidget {
    Q_OBJECT
  public:
    explicit EmptyViewerPrompt(std::function<void()> onImport, QWidget *parent = nullptr);

    bool hasMedia() const { return m_hasMedia; }
    void setHasMedia(bool hasMedia);
    bool isHovering() const { return m_hovering; }
    QString title() const;
    QString subtitle() const;
    // The card within the view's whole rectangle.
    QRectF card() const;
    // The palette the prompt draws with: the dark one while the resolved theme is light.
    static const Palette &palette();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    void setHovering(bool hovering);
    void paintIcon(QPainter &painter, const QRectF &box) const;

    std::function<void()> m_onImport;
    bool m_hasMedia = false;
    bool m_hovering = false;
    MotionValue *m_hover;
};
