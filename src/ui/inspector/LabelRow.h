// The inspector's rows that are not parameter rows: an 18-point icon, an 11.5-point label, a
// flexible space and a control, 8 points apart. Such a row can be dimmed while the feature it
// belongs to is off: icon and label turn faint and a colour well under it is disabled and
// covered with the panel colour. Main thread only.
#pragma once

#include <QWidget>

class QLabel;
class QHBoxLayout;

class LabelRow : public QWidget {
    Q_OBJECT

  public:
    // `control` is placed after the space; `minSpace` is the least space before it.
    LabelRow(const QString &symbol, const QString &label, QWidget *control, int minSpace = 0,
             QWidget *parent = nullptr);

    QLabel *label() const { return m_label; }
    QWidget *control() const { return m_control; }
    // Placed between the label and the space (the eye of the caption colour rows), `leading`
    // points off the row's spacing of 8 from the label (negative: closer to it).
    void insertBeforeSpace(QWidget *widget, int leading = 0);
    // Faint icon and label; the control disabled and covered when `coverControl`.
    void setDimmed(bool dimmed, bool coverControl = true);
    bool isDimmed() const { return m_dimmed; }
    bool isCovered() const;

  private:
    class Icon;
    class Cover;

    Icon *m_icon;
    QLabel *m_label;
    QWidget *m_control;
    Cover *m_cover;
    QHBoxLayout *m_line;
    bool m_dimmed = false;
};
