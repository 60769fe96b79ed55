// The inspector's row for one number: icon, label, thin slider and a box where the value can
// be typed or stepped with the arrow keys. The owner hands it the value, range, step and
// format, and gets onEditing(true), onChange(v)…, onEditing(false) around every gesture, typed
// value or arrow step. The row keeps no model state. Main thread only.
#pragma once

#include "editor/inspector/RowValue.h"

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <optional>

class MotionValue;

// A symbol of the icon set, or one of the two drawn fade glyphs.
struct RowIcon {
    enum class Kind { symbol, fadeIn, fadeOut };
    Kind kind = Kind::symbol;
    QString name;
    static RowIcon symbol(const QString &name) { return {Kind::symbol, name}; }
    static RowIcon fadeIn() { return {Kind::fadeIn, {}}; }
    static RowIcon fadeOut() { return {Kind::fadeOut, {}}; }
};

class RowIconView : public QWidget {
  public:
    explicit RowIconView(RowIcon icon, QWidget *parent = nullptr);
    void setIcon(RowIcon icon);
    QSize sizeHint() const override { return {18, 16}; }

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    RowIcon m_icon;
};

// A 2-point track with a filled part and a ringed 13-point knob; value is a fraction 0…1.
class ThinSlider : public QWidget {
    Q_OBJECT

  public:
    explicit ThinSlider(QWidget *parent = nullptr);

    std::function<void(bool)> onEditing;
    std::function<void(double)> onChange;

    double value() const { return m_value; }
    void setValue(double fraction);
    bool isDragging() const { return m_dragging; }
    // The knob's left edge for the current width.
    double knobX() const;
    double usableWidth() const;
    QSize sizeHint() const override { return {120, 20}; }

  protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseMoveEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;
    void enterEvent(QEnterEvent *) override;
    void leaveEvent(QEvent *) override;

  private:
    void dragTo(double x);

    double m_value = 0;
    bool m_dragging = false;
    MotionValue *m_hover;
};

class ParamRow : public QWidget {
    Q_OBJECT

  public:
    using Format = std::function<QString(double)>;

    ParamRow(RowIcon icon, const QString &label, QWidget *parent = nullptr);

    std::function<void(bool)> onEditing;
    std::function<void(double)> onChange;

    // The owner's value, range (normalised: bounds in either order, a logarithmic range
    // with a lower bound ≤ 0 reads linearly), step and format. Updates the text unless the
    // box is being typed into.
    void setValue(double value);
    void setRange(double lo, double hi, bool logarithmic = false);
    void setStep(std::optional<double> step) { m_step = step; }
    void setFormat(Format format);
    void setTrailing(QWidget *trailing);
    void setInside(QWidget *inside);
    void setLabelWidth(int width);
    void setValueSize(double size);

    double value() const { return m_value; }
    const RowValue::Range &range() const { return m_range; }
    QString text() const { return m_edit->text(); }
    QLineEdit *valueField() const { return m_edit; }
    ThinSlider *slider() const { return m_slider; }
    // True from the box gaining focus until it commits or cancels; a popup menu opening over
    // it does not end it.
    bool isTyping() const { return m_typing; }
    // What the arrow keys do: up or down one unit, ten with large.
    void stepValue(bool up, bool large);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *) override;

  private:
    QString formatted(double v) const;
    void commitTyped();
    void send(double v);
    void discard();

    RowIconView *m_icon;
    QString m_label;
    int m_labelWidth = 52;
    ThinSlider *m_slider;
    QWidget *m_box;
    QLineEdit *m_edit;
    QWidget *m_inside = nullptr;
    QWidget *m_trailing = nullptr;
    double m_value = 0;
    RowValue::Range m_range;
    std::optional<double> m_step;
    Format m_format;
    bool m_cancelled = false;
    bool m_typing = false;
};
