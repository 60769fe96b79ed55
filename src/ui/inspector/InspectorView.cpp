/*
 * Builds the inspector panel: a 44-point header with an icon, a title and two menu buttons, above
 * a scroll area whose column stacks one section per planned title. Each model signal listed in the
 * constructor calls refresh. Refresh rebuilds the plan, updates the header, then matches m_entries
 * to the plan's sections by title: it drops entries whose kind changed or whose title left the
 * plan, creates missing ones through makeEntry, and passes each entry its planned section. Reveal
 * requests expand sections, run an action, then scroll on a zero-delay timer so that pending
 * changes and layout settle first.
 */
#include "ui/inspector/InspectorView.h"

#include "editor/EditorModel.h"
#include "editor/inspector/InspectorEdits.h"
#include "platform/UserDefaults.h"
#include "ui/inspector/HeaderButtons.h"
#include "ui/inspector/InspectorSection.h"
#include "ui/kit/IconSet.h"
#include "ui/kit/MagicAnchors.h"
#include "ui/kit/NativeMotion.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// The header's icon: a symbol of the set, or the drawn solid when every clip is a solid.
class HeaderIcon : public QWidget {
  public:
    using QWidget::QWidget;
    // Stores what to draw and schedules a repaint; when solid is true, paintEvent ignores the
    // symbol.
    void show(const QString &symbol, bool solid) {
        m_symbol = symbol;
        m_solid = solid;
        update();
    }

  protected:
    void paintEvent(QPaintEvent *) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c = QRectF(rect()).center();
        // The solid is an outlined 15×11 rectangle with a filled 10×6 one centred inside it, both
        // in the dim text colour.
        if (m_solid) {
            p.setPen(QPen(Theme::textDim(), 1.3));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(QRectF(c.x() - 7.5, c.y() - 5.5, 15, 11), 2, 2);
            p.setPen(Qt::NoPen);
            p.setBrush(Theme::textDim());
            p.drawRoundedRect(QRectF(c.x() - 5, c.y() - 3, 10, 6), 1, 1);
            return;
        }
        IconSet::paint(p, QRectF(c.x() - 6.5, c.y() - 6.5, 13, 13), m_symbol, Theme::textDim());
    }

  private:
    QString m_symbol;
    bool m_solid = false;
};

// Fills its whole rect with the panel colour, so the scrolled column shows the panel behind and
// between sections.
class PanelFill : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent *) override { QPainter(this).fillRect(rect(), Theme::panel()); }
};

} // namespace

InspectorView::InspectorView(EditorModel &model, QWidget *parent)
    : QWidget(parent), m_model(model) {
    setObjectName(QStringLiteral("inspector"));
    MagicAnchors::mark(this, QStringLiteral("inspector"));
    setAutoFillBackground(true);
    ThemeStore::setColor(this, QPalette::Window, &Theme::panel);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    header->setFixedHeight(44);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(16, 0, 13, 0);
    row->setSpacing(9);
    m_icon = new HeaderIcon(header);
    m_icon->setFixedSize(18, 18);
    m_title = new QLabel(header);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(Theme::font(13, QFont::DemiBold));
    ThemeStore::setColor(m_title, QPalette::WindowText, &Theme::text);
    // With an ignored horizontal policy, a long title can shrink below its text width instead of
    // pushing the buttons out; stretch 1 gives it the rest of the row.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(2);
    m_addEffect = new HeaderMenuButton(true, header);
    m_properties = new HeaderMenuButton(false, header);
    buttons->addWidget(m_addEffect);
    buttons->addWidget(m_properties);
    row->addWidget(m_icon);
    row->addWidget(m_title, 1);
    row->addLayout(buttons);
    column->addWidget(header);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A resizable widget with no horizontal bar keeps the column as wide as the viewport, so
    // sections only ever scroll vertically.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_column = new PanelFill;
    m_stack = new QVBoxLayout(m_column);
    m_stack->setContentsMargins(16, 4, 16, 18);
    m_stack->setSpacing(22);
    // The stretch stays last: refresh inserts sections at indexes 0 to n-1, so they pack at the
    // top with the stretch below them.
    m_stack->addStretch(1);
    m_scroll->setWidget(m_column);
    column->addWidget(m_scroll, 1);

    m_properties->content = [this](QMenu &menu) { HeaderMenus::fillClipProperties(menu, m_model); };
    // The entries come from the current project and the plan's effect flags each time the menu
    // opens, by the same make call refreshHeader uses to decide whether the button shows.
    m_addEffect->content = [this](QMenu &menu) {
        const auto entries = InspectorEdits::AddEffectMenu::make(
            m_model.project(), m_model.copiedGrade(), m_model.sectionCopies(), m_plan.effectVisual,
            m_plan.effectAudio);
        // The callbacks below run after this lambda returns, so each checks the QPointer and does
        // nothing once the view is gone.
        QPointer<InspectorView> self(this);
        HeaderMenus::fillAddEffect(menu, entries, [self](const InspectorEdits::EffectEntry &e) {
            if (!self)
                return;
            // The hue range is set back to master before the edit runs.
            if (e.resetsHueRange)
                self->m_hueRange = HueSaturation::Range::master;
            // runEntry passes the title of a section to reveal; it is expanded and scrolled to
            // with no extra action.
            InspectorEdits::runEntry(self->m_model, e, [self](const QString &title) {
                if (self)
                    self->revealSections({title}, {});
            });
        });
    };

    // However many of these signals fire during one pass, refresh runs only one more pass, never a
    // nested one.
    for (auto signal : {&EditorModel::projectChanged, &EditorModel::selectionChanged,
                        &EditorModel::captionSelectionChanged, &EditorModel::captionsFocusedChanged,
                        &EditorModel::sectionCopiesChanged, &EditorModel::copiedGradeChanged,
                        &EditorModel::stickyChanged})
        connect(&m_model, signal, this, &InspectorView::refresh);
    // The first plan is built here, so the panel has content before any signal arrives.
    refresh();
}

InspectorView::~InspectorView() = default;

QString InspectorView::title() const { return m_title->text(); }

// These are the titles in the order of the last refresh, contentless sections included.
QStringList InspectorView::sectionTitles() const { return m_order; }

InspectorSection *InspectorView::section(const QString &title) const {
    const auto it = m_entries.constFind(title);
    // Returns null for a title that is not in the current plan.
    return it == m_entries.cend() ? nullptr : it->section;
}

void InspectorView::refresh() {
    // A section's edit can publish the project while the view is updating it.
    if (m_refreshing) {
        // Setting this flag makes the outer loop build the plan again from the model once the
        // current pass ends, instead of changing sections in the middle of updating them.
        m_again = true;
        return;
    }
    m_refreshing = true;
    do {
        m_again = false;
        m_plan = InspectorPlan::make(m_model.project(), m_model.selection(),
                                     m_model.captionSelection(), m_model.captionsFocused());
        refreshHeader();
        QStringList order;
        for (const PlannedSection &planned : m_plan.sections) {
            auto it = m_entries.find(planned.title);
            // When a title comes back with a different kind, its section is rebuilt. The old
            // section is hidden now but deleted later, because its own edit may be running this
            // refresh.
            if (it != m_entries.end() && it->kind != planned.kind) {
                it->section->hide();
                it->section->deleteLater();
                m_entries.erase(it);
                it = m_entries.end();
            }
            if (it == m_entries.end())
                it = m_entries.insert(planned.title, makeEntry(planned));
            // The update function may be empty. It runs for new and existing entries alike, so a
            // new section gets its first values here.
            if (it->update)
                it->update(planned);
            order.append(planned.title);
        }
        // Removes every entry whose title is not in the new plan, in the same
        // hidden-then-deleteLater way.
        for (auto it = m_entries.begin(); it != m_entries.end();) {
            if (order.contains(it.key())) {
                ++it;
                continue;
            }
            it->section->hide();
            it->section->deleteLater();
            it = m_entries.erase(it);
        }
        // The layout is touched only when the sequence of titles changes. For example, going from
        // [A, B] to [B, A] removes both sections and inserts B at 0 and A at 1, ahead of the
        // stretch.
        if (order != m_order) {
            for (const QString &t : order)
                m_stack->removeWidget(m_entries[t].section);
            for (qsizetype i = 0; i < order.size(); ++i) {
                InspectorSection *s = m_entries[order[i]].section;
                m_stack->insertWidget(int(i), s);
                // A section with nothing to show for this selection stays out of sight.
                s->setVisible(!s->property("contentless").toBool());
            }
            m_order = order;
        }
    } while (m_again);
    m_refreshing = false;
}

void InspectorView::refreshHeader() {
    // The cast holds because the constructor always creates m_icon as a HeaderIcon.
    static_cast<HeaderIcon *>(m_icon)->show(m_plan.symbol, m_plan.solidIcon);
    // Compares before setting, so an unchanged title is not set again.
    if (m_title->text() != m_plan.title)
        m_title->setText(m_plan.title);
    bool addEffect = false;
    // The button shows only when the plan allows it and the menu it would open has at least one
    // entry.
    if (m_plan.addEffect)
        addEffect = !InspectorEdits::AddEffectMenu::make(m_model.project(), m_model.copiedGrade(),
                                                         m_model.sectionCopies(),
                                                         m_plan.effectVisual, m_plan.effectAudio)
                         .isEmpty();
    m_addEffect->setVisible(addEffect);
    m_properties->setVisible(m_plan.propertiesMenu);
}

InspectorView::Entry InspectorView::makeEntry(const PlannedSection &planned) {
    // Frame, frame rate and dynamic range go through projectEntry; every other kind goes through
    // clipEntry.
    switch (planned.kind) {
    case InspectorSectionKind::frame:
    case InspectorSectionKind::frameRate:
    case InspectorSectionKind::dynamicRange:
        return projectEntry(planned);
    default:
        return clipEntry(planned);
    }
}

void InspectorView::expandSection(const QString &title) {
    // Stores false under the plan's collapse key for the title. Being static, it works even before
    // the section exists.
    UserDefaults::setValue(InspectorPlan::collapseKey(title), false);
}

void InspectorView::revealSection(const QString &title, const std::function<void()> &action) {
    revealSections({title}, action);
}

void InspectorView::revealSections(const QStringList &titles, const std::function<void()> &action) {
    // With an empty list nothing is expanded and the action does not run.
    if (titles.isEmpty())
        return;
    for (const QString &t : titles) {
        expandSection(t);
        // A live section expands now; a title with no section only gets the stored flag.
        if (InspectorSection *s = section(t))
            s->expand();
    }
    if (action)
        action();
    // Only the first title is scrolled to, and a second call before the timer fires replaces it.
    m_reveal = titles.first();
    QPointer<InspectorView> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->scrollToReveal();
    });
}

void InspectorView::scrollToReveal() {
    // The exchange clears the pending title, so a later timer finding it empty does nothing.
    const std::optional<QString> title = std::exchange(m_reveal, std::nullopt);
    if (!title)
        return;
    InspectorSection *s = section(*title);
    // Nothing scrolls when the section is gone or hidden, as a contentless one is.
    if (!s || !s->isVisible())
        return;
    // Activating the layout applies any pending layout, so s->y() is current before it is read.
    m_column->layout()->activate();
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // The section's y is in column coordinates, which match the scroll value. The value is
    // clamped, so with y 900 and a maximum of 600 the bar stops at 600.
    const int target = std::clamp(s->y(), bar->minimum(), bar->maximum());
    const auto motion = NativeMotion::animation(MotionCue::navigation, NativeMotion::reduced());
    // The bar jumps straight to the target when there is no navigation motion or the view is not
    // visible.
    if (!motion || !isVisible()) {
        bar->setValue(target);
        return;
    }
    auto *anim = new QVariantAnimation(this);
    anim->setStartValue(bar->value());
    anim->setEndValue(target);
    anim->setDuration(motion->durationMs);
    anim->setEasingCurve(motion->curve);
    connect(anim, &QVariantAnimation::valueChanged, bar,
            [bar](const QVariant &v) { bar->setValue(v.toInt()); });
    // The animation deletes itself when it stops; as the view's child, it also goes with the view.
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}
