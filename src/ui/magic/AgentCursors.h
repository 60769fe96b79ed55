// Draws the agents' parked cursors (AgentPresence, src/magic) over the editor window: a child
// widget over the whole window, transparent for the mouse, shown only while a cursor is parked
// over this window. Each step repaints the old and new rectangles of each cursor and tag, not
// the window. Installs the Magic show's park and take hooks. One per main window; main thread.
#pragma once

#include "magic/AgentPresence.h"

#include <QHash>
#include <QImage>
#include <QRegion>
#include <QWidget>

class AgentCursors : public QWidget {
    Q_OBJECT
  public:
    explicit AgentCursors(QWidget *window);

    // The rectangles the last step repainted.
    const QRegion &lastDamage() const { return m_damage; }
    // Tag width for a name: its text width, to the next whole point, plus 12.
    double tagWidth(const QString &name) const;
    // The tag's colour: the agent's, 18 % towards black.
    static QColor tagColor(const QColor &agent);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    void sync();
    QRect bounds(const AgentPresence::Pose &pose) const;

    QList<AgentPresence::Pose> m_poses;
    QRegion m_damage;
    mutable QHash<QString, double> m_tagWidths;
    QHash<QRgb, QImage> m_cursors;
};
