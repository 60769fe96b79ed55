/*
 * Builds the model and effort chips. Each ChipButton takes its title from AgentModels for its
 * agent and, on a click, pops a QMenu that fill builds. A pick stores the choice through
 * AgentModels::choose, re-reads it with sync and emits chosen. effortAfterModel keeps the effort
 * valid across a change of model. PlanNote is a plain-text label in the faint text colour.
 */
#include "MagicChips.h"

#include "ui/kit/IconSet.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>

namespace {
constexpr double chipHeight = 24;
constexpr double chipPad = 9;
constexpr double chipSpacing = 4;
const QString gauge = QStringLiteral("gauge.with.dots.needle.33percent");
} // namespace

QString MagicChips::effortAfterModel(const QList<AgentModels::ModelOption> &options,
                                     const QString &id, const QString &effort) {
    // If the model does not offer the effort in force, its default is used instead. An id missing
    // from the list returns the effort unchanged.
    for (const auto &o : options)
        if (o.id == id)
            return o.efforts.contains(effort) ? effort : o.defaultEffort;
    return effort;
}

ChipButton::ChipButton(Role role, AgentKind kind, QWidget *parent)
    : QAbstractButton(parent), m_role(role), m_kind(kind) {
    setCursor(Qt::PointingHandCursor);
    setToolTip(role == Role::model
                   ? QStringLiteral("Which ") + AgentModels::name(kind) +
                         QStringLiteral(" model makes the edit")
                   : QStringLiteral("How hard ") + AgentModels::name(kind) +
                         QStringLiteral(" thinks: higher is slower and uses more of your plan"));
    connect(this, &QAbstractButton::clicked, this, &ChipButton::popUp);
    // Syncing here gives the chip its title and size hint before the first layout.
    sync();
}

void ChipButton::sync() {
    m_title = m_role == Role::model ? AgentModels::modelName(m_kind)
                                    : AgentModels::effortName(AgentModels::effort(m_kind));
    // The title decides the width, so the layout must ask for the size hint again.
    updateGeometry();
    update();
}

void ChipButton::fill(QMenu &menu) {
    // The options, model and effort are read once as the menu fills. The pick lambdas capture
    // copies, so a pick acts on the state as it stood at pop-up time.
    const QList<AgentModels::ModelOption> options = AgentModels::models(m_kind);
    const QString model = AgentModels::modelID(m_kind);
    const QString effort = AgentModels::effort(m_kind);
    menu.addSection(m_role == Role::model ? QStringLiteral("Model") : QStringLiteral("Effort"));
    const auto add = [&](const QString &label, const QString &badge, bool on,
                         std::function<void()> pick) {
        QAction *a = menu.addAction(badge.isEmpty() ? label : label + QStringLiteral("  ") + badge);
        a->setCheckable(true);
        a->setChecked(on);
        // With the chip as context, the connection ends if the chip is destroyed.
        connect(a, &QAction::triggered, this, [this, pick] {
            pick();
            sync();
            emit chosen();
        });
    };
    if (m_role == Role::model) {
        for (const auto &o : options)
            add(QString(o.name).replace(u'&', QStringLiteral("&&")), o.blurb, o.id == model,
                [this, options, id = o.id, effort] {
                    AgentModels::choose(id, MagicChips::effortAfterModel(options, id, effort),
                                        m_kind);
                });
        return;
    }
    // The effort menu lists only the current model's efforts. If that model is not among the
    // options, only the section header shows.
    for (const auto &o : options)
        if (o.id == model)
            for (const QString &level : o.efforts)
                add(AgentModels::effortName(level), AgentModels::effortHint(level), level == effort,
                    [this, model, level] { AgentModels::choose(model, level, m_kind); });
}

void ChipButton::popUp() {
    QMenu menu(this);
    fill(menu);
    // exec blocks until the menu closes, so the stack menu outlives every pick. It opens 4 px
    // below the chip.
    menu.exec(mapToGlobal(QPoint(0, height() + 4)));
}

QSize ChipButton::sizeHint() const {
    const QFontMetricsF fm(Theme::font(11, QFont::Medium));
    // The width is both pads, the text, a gap and the 8 px chevron. The effort chip adds a 10 px
    // icon and a gap: a 40 px title gives 70, or 84 for effort.
    double w = chipPad * 2 + fm.horizontalAdvance(m_title) + chipSpacing + 8;
    if (m_role == Role::effort)
        w += 10 + chipSpacing;
    return {int(std::ceil(w)), int(chipHeight)};
}

void ChipButton::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    p.setPen(Qt::NoPen);
    p.setBrush(Theme::ink(m_hovering ? 0.12 : 0.07));
    // A radius of half the height makes the capsule ends round.
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    const QColor c = Theme::textDim();
    double x = chipPad;
    if (m_role == Role::effort) {
        IconSet::paint(p, QRectF(x, (r.height() - 10) / 2, 10, 10), gauge, c);
        x += 10 + chipSpacing;
    }
    p.setPen(c);
    p.setFont(Theme::font(11, QFont::Medium));
    const double tw = QFontMetricsF(p.font()).horizontalAdvance(m_title);
    // The extra pixel keeps rounding from clipping the last glyph.
    p.drawText(QRectF(x, 0, tw + 1, r.height()), Qt::AlignVCenter | Qt::AlignLeft, m_title);
    x += tw + chipSpacing;
    QColor chevron = c;
    chevron.setAlphaF(0.7f);
    IconSet::paint(p, QRectF(x, (r.height() - 8) / 2, 8, 8), QStringLiteral("chevron.down"),
                   chevron);
}

void ChipButton::enterEvent(QEnterEvent *) {
    m_hovering = true;
    update();
}

void ChipButton::leaveEvent(QEvent *) {
    m_hovering = false;
    update();
}

PlanNote::PlanNote(const QString &text, QWidget *parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);
    setFont(Theme::font(10.5));
    setContentsMargins(4, 0, 0, 0);
    ThemeStore::setColor(this, QPalette::WindowText, &Theme::textFaint);
}
