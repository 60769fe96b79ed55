// The small controls of the graphs' control row: the mode labels (`ShapeLabels`), the
// typed value box (`GraphValueBox`), the ease glyph and its two toggles, and the diamond
// `RampButton` that adds and removes a ramp or a move. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QPainterPath>
#include <QWidget>

#include <functional>

class QLabel;
class MotionValue;

// The S-curve (smooth) or diagonal (linear) from R's bottom left to its top right.
QPainterPath easeGlyphPath(const QRectF &rect, bool smooth);

// A compact segmented picker of short labels. It keeps no selection: the highlighted segment is
// the one equal to `picked`; a click sends its value even when it is already picked.
class ShapeLabels : public QWidget {
    Q_OBJECT

  public:
    struct Option {
        int value;
        QString label;
        QString help;
    };

    ShapeLabels(QList<Option> options, std::function<void(int)> pick, QWidget *parent = nullptr);
    void setPicked(int value);
    int picked() const { return m_picked; }
    QAbstractButton *segment(int value) const;

  private:
    QList<QAbstractButton *> m_segments;
    int m_picked = -1;
};

// Smooth, then Linear; each shows the ease glyph, the selected one full and tinted.
class EaseToggles : public QWidget {
    Q_OBJECT

  public:
    explicit EaseToggles(std::function<void(bool smooth)> pick, QWidget *parent = nullptr);
    void setSmooth(bool smooth);
    QAbstractButton *button(bool smooth) const { return smooth ? m_smooth : m_linear; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QAbstractButton *m_smooth;
    QAbstractButton *m_linear;
};

// The typed value of a graph: Return and losing the focus commit, Escape and the inspector's
// discard signal restore the text; while focused the text is the user's. A menu popping up
// (or the window losing activation) takes the focus without committing.
class GraphField : public QLineEdit {
    Q_OBJECT

  public:
    explicit GraphField(QWidget *parent = nullptr);
    // The watched value, formatted; shown unless the field has the focus.
    void setShown(const QString &text);
    // Reads the typed text and sends it (or ignores it).
    std::function<void(const QString &)> commit;
    // Drops a half-typed value: cancelled, focus removed, the shown value back.
    void discard();

  protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

  private:
    QString m_shown;
    bool m_cancelled = false;
};

class GraphValueBox : public QWidget {
    Q_OBJECT

  public:
    explicit GraphValueBox(QWidget *parent = nullptr);
    void setCaption(const QString &caption);
    GraphField *field() const { return m_field; }

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QLabel *m_caption;
    GraphField *m_field;
};

class RampButton : public QAbstractButton {
    Q_OBJECT

  public:
    explicit RampButton(QWidget *parent = nullptr);
    void setOn(bool on);
    bool isOn() const { return m_on; }
    // Empty: the speed ramp's own tooltips.
    void setHelp(const QString &help);
    QSize sizeHint() const override { return {18, 18}; }

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    void updateTip();

    bool m_on = false;
    QString m_help;
    MotionValue *m_hover;
};
