// The toolbar's Magic control: "Magic" at rest (opens the prompt), a spinner with the runner's
// name and the run's status while Magic works, turning into "Stop" under the pointer. It reads
// the shared MagicState and the active tab's project. Main thread only.
#pragma once

#include <QWidget>

#include <optional>

class MagicState;
class Workspace;

class MagicButton : public QWidget {
    Q_OBJECT
  public:
    MagicButton(Workspace &workspace, MagicState &state, QWidget *parent = nullptr);

    bool isActive() const;
    // The project has something Magic can cut: a picture in the library or a clip.
    bool hasMaterial() const;
    QString runnerName() const;
    std::optional<QString> statusLine() const;
    QString help() const;
    // Longer than 40 characters: the first 39 and "…".
    static QString clipped(const QString &status);

    QSize sizeHint() const override;

  signals:
    // The prompt is asked for (the Magic popover opens on it).
    void promptRequested();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    bool event(QEvent *event) override;

  private:
    QRectF buttonRect() const;
    double faceWidth() const;

    Workspace &m_workspace;
    MagicState &m_state;
    bool m_hovering = false;
};
