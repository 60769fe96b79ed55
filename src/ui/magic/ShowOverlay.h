// The Magic show drawn over the editor window: the backdrop over the inspector with its card
// count, the clip cards, and every agent's dragged picture, transition menu, name tag and
// arrow cursor, from the poses OverlayState computes each frame. A child widget over the whole
// window that takes no mouse events; each frame repaints only the union of every sprite's old
// and new rectangle. Main thread only.
#pragma once

#include "magic/OverlayState.h"

#include <QHash>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>

class EditorModel;
struct ShowFrame;

class ShowOverlay : public QWidget {
    Q_OBJECT
  public:
    explicit ShowOverlay(QWidget *window);

    // Takes one frame of the show; the last one takes everything down.
    void drawFrame(const ShowFrame &frame);

    // Poses to paint without a show (benchmarks, pictures of single parts).
    void setPoses(QList<AgentPose> agents, QList<CardPose> cards, QRectF backdrop = {},
                  double backdropOpacity = 0, QString backdropCount = {});

    const QList<AgentPose> &agents() const { return m_agents; }
    const QList<CardPose> &cards() const { return m_cards; }
    double backdropOpacity() const { return m_backdropOpacity; }
    QRectF backdropRect() const { return m_backdrop; }
    // The rectangles this frame repainted (their union with the frame before's).
    const QRegion &lastDamage() const { return m_damage; }
    static QRectF tagRect(const AgentPose &pose, double textWidth);
    static QColor tagColor(const QColor &agent);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QRegion spriteRegion() const;
    void paintCard(QPainter &p, const CardPose &card);
    void paintAgent(QPainter &p, const AgentPose &pose);
    void paintMenu(QPainter &p, const AgentPose &pose);
    void paintGhost(QPainter &p, const AgentPose &pose);
    double tagWidth(const QString &text) const;

    QList<AgentPose> m_agents;
    QList<CardPose> m_cards;
    QRectF m_backdrop;
    double m_backdropOpacity = 0;
    QString m_backdropCount;
    QRegion m_damage;
    QHash<QRgb, QImage> m_cursors;
    // Drawn tags by colour and text: the text of a tag changes far less often than its place.
    QHash<QString, QImage> m_tags;
    // Drawn transition menus by colour and lit first row, shadow included.
    QHash<QString, QImage> m_menus;
    mutable QHash<QString, double> m_tagWidths;
    QHash<QUuid, QImage> m_posters;
    QPointer<EditorModel> m_model;
};
