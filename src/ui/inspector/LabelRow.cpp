/*
 * Builds a row from an icon, a label, a stretch, an optional spacer and the caller's control,
 * which is reparented into the row. A Cover sibling tracks the control's geometry through an event
 * filter. When the row is dimmed with coverControl, the Cover lays a translucent panel colour over
 * the disabled control and lets clicks pass through. insertBeforeSpace moves the label into a
 * nested pair layout, so that an extra widget can sit closer to it than the row spacing allows.
 */
#include "ui/inspector/LabelRow.h"

#include "ui/kit/IconSet.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include <algorithm>

class LabelRow::Icon : public QWidget {
  public:
    Icon(QString symbol, QWidget *parent) : QWidget(parent), m_symbol(std::move(symbol)) {
        setFixedSize(18, 16);
    }
    // Repaints only when the value actually changes.
    void setFaint(bool faint) {
        if (m_faint != faint) {
            m_faint = faint;
            update();
        }
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(rect()).center();
        IconSet::paint(p, QRectF(c.x() - 6, c.y() - 6, 12, 12), m_symbol,
                       m_faint ? Theme::textFaint() : Theme::textDim());
    }

  private:
    QString m_symbol;
    bool m_faint = false;
};

// Lies over the control and follows its geometry; lets every click through.
class LabelRow::Cover : public QWidget {
  public:
    // Parented to the control's parent rather than to the control, so it is a sibling that can be
    // raised over it; it starts hidden.
    explicit Cover(QWidget *over) : QWidget(over->parentWidget()), m_over(over) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        over->installEventFilter(this);
        hide();
    }

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // Move and resize events copy the control's geometry; returning false passes every event
        // on to the control.
        if (watched == m_over && (event->type() == QEvent::Move || event->type() == QEvent::Resize))
            setGeometry(m_over->geometry());
        return false;
    }
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        QColor c = Theme::panel();
        // At 62% opacity, the panel colour lets the control show faintly through the cover.
        c.setAlphaF(0.62f);
        p.fillRect(rect(), c);
    }

  private:
    QWidget *m_over;
};

LabelRow::LabelRow(const QString &symbol, const QString &label, QWidget *control, int minSpace,
                   QWidget *parent)
    : QWidget(parent), m_control(control) {
    m_line = new QHBoxLayout(this);
    m_line->setContentsMargins(0, 0, 0, 0);
    m_line->setSpacing(8);
    m_icon = new Icon(symbol, this);
    m_label = new QLabel(label, this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(Theme::font(11.5));
    ThemeStore::setColor(m_label, QPalette::WindowText, &Theme::text);
    m_line->addWidget(m_icon);
    m_line->addWidget(m_label);
    m_line->addStretch(1);
    // Subtracts the row's 8-point spacing from minSpace; when minSpace is zero, no spacer is
    // added.
    if (minSpace > 0)
        m_line->addSpacing(minSpace - 8);
    control->setParent(this);
    m_line->addWidget(control);
    // The control has already been reparented, so the cover's parent is this row.
    m_cover = new Cover(control);
}

void LabelRow::insertBeforeSpace(QWidget *widget, int leading) {
    widget->setParent(this);
    widget->setContentsMargins(0, 0, 0, 0);
    // The label and the widget share a row of their own, so the gap between them can be
    // narrower than the row's spacing (a spacer item would add to it, never take from it).
    const int at = m_line->indexOf(m_label);
    m_line->removeWidget(m_label);
    auto *pair = new QHBoxLayout;
    pair->setContentsMargins(0, 0, 0, 0);
    // Pair spacing is the row spacing plus leading, floored at zero: leading -4 gives 4, while -10
    // gives 0.
    pair->setSpacing(std::max(0, m_line->spacing() + leading));
    pair->addWidget(m_label);
    pair->addWidget(widget);
    // The pair goes back in at the label's old index, ahead of the stretch.
    m_line->insertLayout(at, pair);
}

void LabelRow::setDimmed(bool dimmed, bool coverControl) {
    m_dimmed = dimmed;
    m_icon->setFaint(dimmed);
    ThemeStore::setColor(m_label, QPalette::WindowText, dimmed ? &Theme::textFaint : &Theme::text);
    const bool cover = dimmed && coverControl;
    // The control is disabled only while covered, so a row dimmed without covering stays usable.
    m_control->setEnabled(!cover);
    // Geometry is copied now because the filter only reacts to later moves and resizes.
    m_cover->setGeometry(m_control->geometry());
    m_cover->setVisible(cover);
    m_cover->raise();
}

// Uses isHidden rather than isVisible, so it reports the cover's own state even while the row
// itself is not shown.
bool LabelRow::isCovered() const { return !m_cover->isHidden(); }
