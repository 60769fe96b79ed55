/*
 * A collapsible inspector block whose header row is a TitleButton, a ToggleArea stretch, a
 * SectionMenuButton and a TextLink, with optional status and accessory widgets inserted among
 * them. The collapsed flag is read from UserDefaults at construction and written back only by
 * toggle; applyCollapsed then shows or hides the content, turns the chevron and picks the trailing
 * control. A non-empty menu hides the link, and the link shows only while the section is open.
 */
#include "ui/inspector/InspectorSection.h"

#include "editor/inspector/InspectorPlan.h"
#include "platform/UserDefaults.h"
#include "ui/inspector/InspectorLook.h"
#include "ui/inspector/SectionMenuButton.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/Theme.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

// The chevron, the title and the marked dot; a click toggles the section.
class InspectorSection::TitleButton : public QWidget {
  public:
    // The chevron's starting angle is set under reduced motion, and normal motion is restored for
    // later toggles.
    TitleButton(InspectorSection *section, QWidget *parent)
        : QWidget(parent), m_section(section), m_hover(new MotionValue(MotionCue::hover, this)),
          m_turn(new MotionValue(MotionCue::disclosure, this)) {
        QFont f = Theme::semibold(10);
        f.setLetterSpacing(QFont::AbsoluteSpacing, 1.6);
        setFont(f);
        setFixedHeight(16);
        m_turn->setReducedMotion(true);
        m_turn->setTarget(section->isCollapsed() ? 0 : 1);
        m_turn->setReducedMotion(false);
    }
    // updateGeometry is needed because the width includes the marked dot, which appears only while
    // collapsed.
    void follow() {
        m_turn->setTarget(m_section->isCollapsed() ? 0 : 1);
        updateGeometry();
        update();
    }
    // 8 + 6 matches the text's 14-point start after the chevron, and 11 fits the 6-point gap plus
    // the 5-point dot: a 60-point title gives 74, or 85 with the dot.
    QSize sizeHint() const override {
        const int text = fontMetrics().horizontalAdvance(m_section->title().toUpper());
        return {8 + 6 + text + (m_section->dotShown() ? 11 : 0), 16};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Hover blends the tint from faint to dim for both chevron and title.
        const QColor tint =
            InspectorLook::mix(Theme::textFaint(), Theme::textDim(), m_hover->value());
        // The chevron turns from right to down as the section opens.
        p.save();
        p.translate(4, 8);
        p.rotate(90 * m_turn->value());
        QPainterPath chevron;
        chevron.moveTo(-1.5, -3.2);
        chevron.lineTo(1.8, 0);
        chevron.lineTo(-1.5, 3.2);
        p.setPen(QPen(tint, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.drawPath(chevron);
        p.restore();
        p.setPen(tint);
        const QString upper = m_section->title().toUpper();
        const int x = 14;
        p.drawText(QRect(x, 0, width() - x, 16), Qt::AlignVCenter | Qt::AlignLeft, upper);
        if (m_section->dotShown()) {
            const int dx = x + fontMetrics().horizontalAdvance(upper) + 6;
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::accent());
            p.drawEllipse(QRectF(dx, 5.5, 5, 5));
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override {
        // Acts only when the left button is released over the button, so a press dragged off it
        // does not toggle.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            m_section->toggle();
    }
    void enterEvent(QEnterEvent *) override { m_hover->setTarget(1); }
    void leaveEvent(QEvent *) override { m_hover->setTarget(0); }

  private:
    InspectorSection *m_section;
    MotionValue *m_hover;
    MotionValue *m_turn;
};

namespace {

// The clear stretch of a header row; a click on it toggles the section.
class ToggleArea : public QWidget {
  public:
    // Expands horizontally to fill the header width the other widgets leave free.
    ToggleArea(std::function<void()> toggle, QWidget *parent)
        : QWidget(parent), m_toggle(std::move(toggle)) {
        setFixedHeight(16);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

  protected:
    void mouseReleaseEvent(QMouseEvent *e) override {
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            m_toggle();
    }

  private:
    std::function<void()> m_toggle;
};

} // namespace

InspectorSection::InspectorSection(const QString &title, QWidget *content, bool startsCollapsed,
                                   QWidget *parent)
    : QWidget(parent), m_title(title), m_content(content) {
    setObjectName(title);
    const QVariant stored = UserDefaults::value(key());
    // Only a stored Bool counts; anything else, including no value, falls back to startsCollapsed.
    m_collapsed = stored.typeId() == QMetaType::Bool ? stored.toBool() : startsCollapsed;
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(10);
    m_header = new QWidget(this);
    m_header->setFixedHeight(16);
    m_row = new QHBoxLayout(m_header);
    m_row->setContentsMargins(0, 0, 0, 0);
    m_row->setSpacing(6);
    m_button = new TitleButton(this, m_header);
    m_fill = new ToggleArea([this] { toggle(); }, m_header);
    m_menuButton = new SectionMenuButton(title, m_header);
    m_link = new TextLink({}, {}, m_header);
    m_row->addWidget(m_button);
    m_row->addWidget(m_fill, 1);
    m_row->addWidget(m_menuButton);
    m_row->addWidget(m_link);
    m_layout->addWidget(m_header);
    // The content is reparented to the section, which then owns it.
    m_content->setParent(this);
    m_layout->addWidget(m_content);
    // Brings the header and content in line with the loaded flag before the section is shown.
    refreshTrailing();
    applyCollapsed();
}

QString InspectorSection::key() const { return InspectorPlan::collapseKey(m_title); }

void InspectorSection::setMenu(std::optional<SectionMenu> menu) {
    m_menu = std::move(menu);
    refreshTrailing();
}

void InspectorSection::setAction(std::optional<std::pair<QString, std::function<void()>>> action) {
    m_action = std::move(action);
    refreshTrailing();
}

void InspectorSection::setMarked(bool marked) {
    // An unchanged mark returns early; otherwise follow refreshes the header, whose width and dot
    // depend on it.
    if (m_marked == marked)
        return;
    m_marked = marked;
    m_button->follow();
}

// Deletes the previous accessory and inserts the new one just before the stretch; nullptr only
// removes it.
void InspectorSection::setAccessory(QWidget *accessory) {
    if (m_accessory == accessory)
        return;
    delete m_accessory;
    m_accessory = accessory;
    if (accessory)
        m_row->insertWidget(m_row->indexOf(m_fill), accessory);
}

void InspectorSection::setStatus(QWidget *status) {
    if (m_status == status)
        return;
    delete m_status;
    m_status = status;
    // Index 1 places it right after the title button.
    if (status)
        m_row->insertWidget(1, status);
}

void InspectorSection::toggle() {
    m_collapsed = !m_collapsed;
    // Only toggle persists the flag; expand leaves UserDefaults as it is.
    UserDefaults::setValue(key(), m_collapsed);
    applyCollapsed();
}

void InspectorSection::expand() {
    if (!m_collapsed)
        return;
    m_collapsed = false;
    applyCollapsed();
}

void InspectorSection::refreshTrailing() {
    const bool menu = m_menu && !m_menu->isEmpty();
    m_menuButton->setVisible(menu);
    if (menu)
        m_menuButton->setMenu(*m_menu);
    // The link shows only when there is no menu and the section is open; its text and action are
    // still updated while hidden.
    const bool link = !menu && m_action && !m_collapsed;
    m_link->setVisible(link);
    if (m_action)
        m_link->setLink(m_action->first, m_action->second);
}

void InspectorSection::applyCollapsed() {
    m_content->setVisible(!m_collapsed);
    m_button->follow();
    refreshTrailing();
}

// The menu button is shown only while the pointer is over the section.
void InspectorSection::enterEvent(QEnterEvent *) { m_menuButton->setShown(true); }
void InspectorSection::leaveEvent(QEvent *) { m_menuButton->setShown(false); }
