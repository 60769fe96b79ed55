// The square icon button of toolbars, transport and panel headers: a Glyph at 0.46 × the side,
// `text` when on or hovered and `textDim` otherwise, over a rounded tint (ink at 0.1 when on,
// the hover tint fading in with the hover cue under the pointer). Drawn at 0.35 opacity when
// disabled. The tooltip is `help`; its part before " (" is the accessible name.
#pragma once

#include <QAbstractButton>

class MotionValue;

class IconButton : public QAbstractButton {
    Q_OBJECT

  public:
    IconButton(const QString &symbol, bool active, double size, const QString &help,
               double nudge = 0, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    bool isActive() const { return m_active; }
    void setActive(bool active);
    QString help() const { return m_help; }
    void setHelp(const QString &help);
    bool isHovering() const { return m_hovering; }

    QSize sizeHint() const override;

    // "Loop Playback (L)" gives "Loop Playback"; a text without " (" is taken whole.
    static QString accessibleLabel(const QString &help);

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    QString m_symbol;
    bool m_active;
    double m_size;
    QString m_help;
    double m_nudge;
    bool m_hovering = false;
    MotionValue *m_hover;
};
