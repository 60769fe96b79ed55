// The logo of an outside agent: a drawn badge, since neither vendor's desktop app exists here
// to lend its icon. Claude is a terracotta rounded square with a white asterisk, ChatGPT a light
// one with a dashed black circle. Main thread only.
#pragma once

#include "magic/AgentModels.h"

#include <QWidget>

class AppLogo : public QWidget {
    Q_OBJECT
  public:
    AppLogo(AgentKind kind, double size, QWidget *parent = nullptr);

    AgentKind kind() const { return m_kind; }
    // The badge filling the square `box`.
    static void paint(QPainter &painter, const QRectF &box, AgentKind kind);
    static QColor fill(AgentKind kind);

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    AgentKind m_kind;
    double m_size;
};
