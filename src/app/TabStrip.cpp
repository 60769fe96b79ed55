/*
 * Paints the tab row and routes clicks, context menus and tooltips to the workspace. geometry()
 * rebuilds the whole layout from the workspace on each paint, click and tooltip. TabStripLayout
 * picks which tabs show and how wide each is, and this file adds the more button, close buttons
 * and plus button. The only widget state is m_pointer, which drives hover fills and close-button
 * visibility. watchModels reconnects per-tab signals whenever the tab list changes, so a title,
 * dot or busy change repaints the strip.
 */
#include "app/TabStrip.h"

#include "app/TabStripLayout.h"
#include "editor/EditorModel.h"
#include "editor/Workspace.h"
#include "ui/kit/ShortcutStore.h"
#include "ui/kit/Theme.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetricsF>
#include <QHelpEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

namespace TSL = TabStripLayout;

namespace {

constexpr double titleSize = 12.5;
constexpr double leadingPad = 13;
constexpr double gap = 6;
constexpr double dotSize = 5;
constexpr double closeSide = 16;

// A document read or written on a worker: the tab shows a ring where the unsaved dot goes.
bool isBusy(const EditorModel *m) { return m->isOpeningDocument() || m->isSavingDocument(); }

// A single & in a menu entry marks a mnemonic, so doubling it shows the character: "A & B" becomes
// "A && B".
QString escapedForAction(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

// Shows the first combo bound to the action, or the fallback when the store has none.
QString shortcutText(ShortcutAction action, const QString &fallback) {
    const QList<KeyCombo> combos = ShortcutStore::shared().combos(action);
    return combos.isEmpty() ? fallback : combos.first().display();
}

void fillCapsule(QPainter &p, const QRectF &r, const QColor &c) {
    // A fully transparent colour draws nothing, so callers can pass a zero-alpha fill for tabs
    // that get no background.
    if (c.alpha() == 0)
        return;
    const double radius = r.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawRoundedRect(r, radius, radius);
}

} // namespace

TabStrip::TabStrip(Workspace &workspace, QWidget *parent)
    : QWidget(parent), m_workspace(workspace) {
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    setFixedHeight(int(TSL::stripHeight));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(&workspace, &Workspace::tabsChanged, this, [this] {
        watchModels();
        update();
    });
    connect(&workspace, &Workspace::activeChanged, this, [this] { update(); });
    connect(&ShortcutStore::shared(), &ShortcutStore::shortcutsChanged, this, [this] { update(); });
    watchModels();
}

QString TabStrip::closeHelp() {
    return QStringLiteral("Close Tab (") + shortcutText(ShortcutAction::closeTab, "Ctrl+W") + u')';
}

QString TabStrip::newTabHelp() {
    return QStringLiteral("New Tab (") + shortcutText(ShortcutAction::new_, "Ctrl+N") + u')';
}

// Old connections are dropped first; without this, each tabsChanged would add another set of
// connections for tabs that were already watched.
void TabStrip::watchModels() {
    for (const auto &c : m_modelWatch)
        disconnect(c);
    m_modelWatch.clear();
    for (EditorModel *m : m_workspace.tabs()) {
        // What the title, the dot and the close button show.
        for (auto signal :
             {&EditorModel::fileURLChanged, &EditorModel::isDirtyChanged,
              &EditorModel::pendingSessionPathChanged, &EditorModel::projectChanged,
              &EditorModel::openingDocumentChanged, &EditorModel::savingDocumentChanged})
            m_modelWatch.append(connect(m, signal, this, [this] { update(); }));
    }
}

// Only a blank document that is the workspace's sole tab has no close button.
bool TabStrip::hasClose(EditorModel *model) const {
    return !(m_workspace.count() == 1 && model->isBlank());
}

// Adds the leading pad, the title, room for the dot or ring when one is shown, and the close
// button or a trailing pad. Example: a 100-pixel title, unsaved, with close: 13 + 100 + 6 + 5 + 6
// + 16 + 6 = 152.
double TabStrip::idealTabWidth(EditorModel *model, bool close) const {
    const QFontMetricsF fm(Theme::font(titleSize, QFont::Medium));
    double w = leadingPad + fm.horizontalAdvance(model->documentName());
    if (model->hasUnsavedWork() || isBusy(model))
        w += gap + dotSize;
    if (close)
        w += gap + closeSide + 6;
    else
        w += leadingPad;
    return std::ceil(w);
}

TabStrip::Geometry TabStrip::geometry() const {
    Geometry g;
    const QList<EditorModel *> tabs = m_workspace.tabs();
    const double w = width();
    const double h = height();
    // The run is chosen with a fixed reserve for the more button, but the row below gets the width
    // actually left after the button's measured width.
    const TSL::Run run = TSL::visibleRun(tabs.size(), m_workspace.indexOf(m_workspace.active()), w);
    double x = 0;
    if (!run.hidden.isEmpty()) {
        const QFontMetricsF fm(Theme::font(titleSize, QFont::Medium));
        const double moreWidth =
            12 + fm.horizontalAdvance(TSL::moreTabsTitle(run.hidden.size())) + 5 + 9 + 12;
        g.more = QRectF(0, 0, std::ceil(moreWidth), h);
        for (qsizetype i : run.hidden)
            g.hidden.append(tabs[i]);
        x = g.more.width() + TSL::moreSpacing;
    }
    QList<double> ideal;
    QList<EditorModel *> shown;
    for (qsizetype i = run.start; i < run.start + run.count; ++i) {
        shown.append(tabs[i]);
        ideal.append(idealTabWidth(tabs[i], hasClose(tabs[i])));
    }
    const QList<double> widths = TSL::rowWidths(ideal, TSL::plusWidth, w - x);
    const bool single = tabs.size() == 1;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        Tab t;
        t.model = shown[i];
        t.rect = QRectF(x, 0, widths[i], h);
        t.active = shown[i] == m_workspace.active();
        if (hasClose(shown[i])) {
            t.close =
                QRectF(t.rect.right() - 6 - closeSide, (h - closeSide) / 2, closeSide, closeSide);
            // The active tab keeps its close button visible when there are other tabs. Any other
            // tab shows it only while the pointer is over that tab.
            t.closeVisible = (t.active && !single) || t.rect.contains(m_pointer);
        }
        g.tabs.append(t);
        // widths also ends with the plus width, which this loop never reads; the plus rect is
        // placed from x below.
        x += widths[i] + TSL::rowSpacing;
    }
    g.plus = QRectF(x, (h - TSL::plusWidth) / 2, TSL::plusWidth, TSL::plusWidth);
    return g;
}

QSize TabStrip::sizeHint() const { return QSize(600, int(TSL::stripHeight)); }

QSize TabStrip::minimumSizeHint() const { return QSize(120, int(TSL::stripHeight)); }

void TabStrip::paintEvent(QPaintEvent *) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const Geometry g = geometry();
    // A lone tab gets no capsule and a dim title, so it reads as a document title rather than a
    // tab.
    const bool single = m_workspace.count() == 1;
    const QFont font = Theme::font(titleSize, QFont::Medium);
    p.setFont(font);
    const QFontMetricsF fm(font);

    if (!g.more.isEmpty()) {
        const bool hover = g.more.contains(m_pointer);
        fillCapsule(p, g.more, Theme::ink(hover ? 0.08 : 0.04));
        p.setPen(hover ? Theme::text() : Theme::textDim());
        const QString title = TSL::moreTabsTitle(g.hidden.size());
        const QRectF textRect(g.more.left() + 12, 0, fm.horizontalAdvance(title) + 1, height());
        p.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft, title);
        const double cx = textRect.right() + 5 + 4.5;
        const double cy = height() / 2.0;
        p.setPen(QPen(hover ? Theme::text() : Theme::textDim(), 1.5, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
        p.drawPolyline(QList<QPointF>{{cx - 3.5, cy - 1.5}, {cx, cy + 2}, {cx + 3.5, cy - 1.5}});
    }

    for (const Tab &t : g.tabs) {
        const bool hover = t.rect.contains(m_pointer);
        if (!single)
            fillCapsule(p, t.rect, t.active ? Theme::ink(0.13) : Theme::ink(hover ? 0.06 : 0));
        const bool bright = t.active && !single;
        // The title ends before the close button if there is one, otherwise a pad from the tab's
        // edge, and it also gives up room for the dot or ring.
        double right = t.close.isEmpty() ? t.rect.right() - leadingPad : t.close.left() - gap;
        const bool busy = isBusy(t.model);
        // While busy, the ring replaces the unsaved dot, so the two are never drawn together.
        const bool dirty = !busy && t.model->hasUnsavedWork();
        if (dirty || busy)
            right -= gap + dotSize;
        const QRectF titleRect(t.rect.left() + leadingPad, 0,
                               std::max(0.0, right - t.rect.left() - leadingPad), height());
        p.setPen(bright ? Theme::text() : Theme::textDim());
        const QString title =
            fm.elidedText(t.model->documentName(), Qt::ElideRight, titleRect.width());
        p.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, title);
        if (dirty) {
            // The dot follows the elided title's actual end rather than the tab's right edge.
            const double dx = titleRect.left() + fm.horizontalAdvance(title) + gap;
            p.setPen(Qt::NoPen);
            p.setBrush(t.active ? Theme::textDim() : Theme::textFaint());
            p.drawEllipse(QRectF(dx, height() / 2.0 - dotSize / 2, dotSize, dotSize));
        } else if (busy) {
            const double dx = titleRect.left() + fm.horizontalAdvance(title) + gap;
            p.setPen(QPen(t.active ? Theme::textDim() : Theme::textFaint(), 1.3, Qt::SolidLine,
                          Qt::RoundCap));
            p.setBrush(Qt::NoBrush);
            const QRectF ring(dx - 1, height() / 2.0 - dotSize / 2 - 1, dotSize + 2, dotSize + 2);
            // Qt angles are in sixteenths of a degree: the arc starts at the top and runs 270
            // degrees clockwise, leaving a gap in the ring.
            p.drawArc(ring, 90 * 16, -270 * 16);
        }
        if (!t.close.isEmpty() && t.closeVisible) {
            const bool overClose = t.close.contains(m_pointer);
            if (overClose) {
                p.setPen(Qt::NoPen);
                p.setBrush(Theme::ink(0.12));
                p.drawEllipse(t.close);
            }
            p.setPen(QPen(overClose ? Theme::text() : Theme::textDim(), 1.4, Qt::SolidLine,
                          Qt::RoundCap));
            const QPointF c = t.close.center();
            p.drawLine(c + QPointF(-3, -3), c + QPointF(3, 3));
            p.drawLine(c + QPointF(-3, 3), c + QPointF(3, -3));
        }
    }

    const bool overPlus = g.plus.contains(m_pointer);
    if (overPlus) {
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::ink(0.08));
        p.drawEllipse(g.plus);
    }
    p.setPen(QPen(overPlus ? Theme::text() : Theme::textDim(), 1.5, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = g.plus.center();
    p.drawLine(c + QPointF(-5, 0), c + QPointF(5, 0));
    p.drawLine(c + QPointF(0, -5), c + QPointF(0, 5));
}

void TabStrip::mouseMoveEvent(QMouseEvent *event) {
    // Each move repaints, because hover fills and close-button visibility both depend on the
    // pointer.
    m_pointer = event->position();
    update();
}

void TabStrip::leaveEvent(QEvent *) {
    // (-1, -1) lies outside every rect, since all of them start at x ≥ 0 and y ≥ 0.
    m_pointer = QPointF(-1, -1);
    update();
}

// Accepted so the press stays with this widget rather than passing to the parent; the action
// happens on release.
void TabStrip::mousePressEvent(QMouseEvent *event) { event->accept(); }

void TabStrip::mouseReleaseEvent(QMouseEvent *event) {
    if (event->button() != Qt::LeftButton)
        return;
    const QPointF at = event->position();
    // The pointer is updated before geometry() so closeVisible matches the release point even
    // without a prior move event.
    m_pointer = at;
    const Geometry g = geometry();
    // Checked in order: plus, the more button, then the tabs; the rects do not overlap.
    if (g.plus.contains(at)) {
        m_workspace.newTab();
        return;
    }
    if (!g.more.isEmpty() && g.more.contains(at)) {
        showMoreMenu(g.hidden);
        return;
    }
    for (const Tab &t : g.tabs) {
        if (!t.rect.contains(at))
            continue;
        // An invisible close button takes no clicks.
        if (!t.close.isEmpty() && t.closeVisible && t.close.contains(at))
            m_workspace.close(t.model);
        else
            m_workspace.activate(t.model);
        return;
    }
}

void TabStrip::showMoreMenu(const QList<EditorModel *> &hidden) {
    QMenu menu(this);
    for (EditorModel *m : hidden) {
        QString title = m->documentName();
        if (m->hasUnsavedWork())
            title += QStringLiteral(" •");
        QAction *a = menu.addAction(escapedForAction(title));
        // The menu runs its own event loop, so a model can be closed before an entry is triggered;
        // the guard then turns the action into a no-op.
        QPointer<EditorModel> guard(m);
        connect(a, &QAction::triggered, this, [this, guard] {
            if (guard)
                m_workspace.activate(guard);
        });
    }
    menu.exec(QCursor::pos());
}

void TabStrip::contextMenuEvent(QContextMenuEvent *event) {
    for (const Tab &t : geometry().tabs) {
        if (!t.rect.contains(event->pos()))
            continue;
        QMenu menu(this);
        QPointer<EditorModel> guard(t.model);
        connect(menu.addAction(QStringLiteral("Close Tab")), &QAction::triggered, this,
                [this, guard] {
                    if (guard)
                        m_workspace.close(guard);
                });
        // Close Other Tabs is offered only when there is another tab to close.
        if (m_workspace.count() >= 2)
            connect(menu.addAction(QStringLiteral("Close Other Tabs")), &QAction::triggered, this,
                    [this, guard] {
                        if (guard)
                            m_workspace.closeOtherTabs(guard);
                    });
        // A right-click outside every tab falls through the loop and shows no menu.
        menu.exec(event->globalPos());
        return;
    }
}

bool TabStrip::event(QEvent *event) {
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    auto *help = static_cast<QHelpEvent *>(event);
    const Geometry g = geometry();
    QString text;
    // Tabs are checked after the plus button, but the rects do not overlap, so at most one sets
    // the text.
    if (g.plus.contains(help->pos()))
        text = newTabHelp();
    for (const Tab &t : g.tabs) {
        if (!t.rect.contains(help->pos()))
            continue;
        if (t.closeVisible && t.close.contains(help->pos()))
            text = closeHelp();
        else
            text = t.model->documentPath().value_or(t.model->documentName());
    }
    if (text.isEmpty())
        QToolTip::hideText();
    else
        // Plain text: a file name is never markup.
        QToolTip::showText(help->globalPos(), text.toHtmlEscaped().prepend("<qt>"), this);
    // Returning true consumes the tooltip event, so the base class does not show one of its own.
    return true;
}
