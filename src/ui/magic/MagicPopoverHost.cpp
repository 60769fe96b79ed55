/*
 * Keeps one frameless pop-up under the Magic button and puts either a run's note or the prompt
 * popover in it, with the note shown first whenever one exists. `sync` decides what to show. It
 * runs on the agent's and the outcome's change signals and from `open`, and it builds new content
 * only when the right kind is not already visible. `finishNote` handles Done and Undo on a note.
 * The frame's hide callback clears the agent's asking flag however the pop-up closes. `m_closing`
 * is shared by `sync`, `close`, `finishNote` and that callback, and it stops a hide that one of
 * them starts from running the others again.
 */
#include "MagicPopoverHost.h"

#include "MagicNoteView.h"
#include "MagicPopover.h"
#include "editor/EditorModel.h"
#include "editor/Workspace.h"
#include "magic/AgentRun.h"
#include "magic/MagicOutcome.h"
#include "mcp/AgentConnect.h"
#include "mcp/MCPServer.h"
#include "ui/kit/Theme.h"
#include "ui/kit/ThemeStore.h"

#include <QEvent>
#include <QFrame>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Hides with the pop-up and reports it, whatever closed it.
class MagicPopupFrame : public QFrame {
  public:
    // Set by `showPopup`. It runs after the base hide handling on every hide: an outside click,
    // Escape, or an explicit `hide()`.
    std::function<void()> hidden;

  protected:
    void hideEvent(QHideEvent *event) override {
        QFrame::hideEvent(event);
        if (hidden)
            hidden();
    }
};

// A missing raw value stays missing; otherwise the result is whatever `kindFrom` gives for the
// string.
std::optional<AgentKind> agentOf(const std::optional<QString> &raw) {
    return raw ? AgentModels::kindFrom(*raw) : std::nullopt;
}

} // namespace

// Parented to the button, so the host goes away with it.
MagicPopoverHost::MagicPopoverHost(QWidget *button, Workspace &workspace)
    : QObject(button), m_button(button), m_workspace(workspace) {
    connect(&MagicAgent::shared(), &MagicAgent::changed, this, &MagicPopoverHost::sync);
    connect(&MagicOutcome::shared(), &MagicOutcome::noteChanged, this, &MagicPopoverHost::sync);
}

// The frame is created without a parent, so it is deleted here. The `QPointer` is null if it is
// already gone.
MagicPopoverHost::~MagicPopoverHost() {
    if (m_popup)
        delete m_popup.data();
}

QFrame *MagicPopoverHost::popup() const { return m_popup; }
MagicPopover *MagicPopoverHost::popover() const { return m_popover; }
MagicNoteView *MagicPopoverHost::noteView() const { return m_note; }

bool MagicPopoverHost::hasNote() const {
    return MagicOutcome::shared().note().has_value() || MagicAgent::shared().note().has_value();
}

// A pending note is shown at once. Otherwise only the asking flag is set, and the prompt is built
// by `sync` once it runs with asking on.
void MagicPopoverHost::open() {
    if (hasNote())
        sync();
    else
        MagicAgent::shared().setAsking(true);
}

void MagicPopoverHost::close() {
    if (MagicAgent::shared().asking())
        MagicAgent::shared().setAsking(false);
    // Skipped while `m_closing` is set, so a hide already in progress from `finishNote` or the
    // frame callback is not repeated.
    if (m_popup && m_popup->isVisible() && !m_closing)
        m_popup->hide();
}

// Priority: a local outcome note, then an agent note, then the prompt (only while asking and with
// an active model). A local note may name its own model, which then replaces the active one.
void MagicPopoverHost::sync() {
    if (m_closing)
        return;
    EditorModel *model = m_workspace.active();
    const auto &local = MagicOutcome::shared().note();
    const auto &agent = MagicAgent::shared().note();
    if (local || agent) {
        MagicNoteView::Shown shown;
        if (local) {
            shown = {agentOf(local->agent), local->text, local->changed, local->detail};
            if (local->model)
                model = local->model;
        } else {
            shown = {agent->agent, agent->text, agent->changed, agent->detail};
        }
        // A note view already visible is kept as it is and not rebuilt, even if the note's values
        // changed.
        if (m_note && m_popup && m_popup->isVisible())
            return;
        auto *view = new MagicNoteView(shown, model);
        connect(view, &MagicNoteView::doneRequested, this, [this] { finishNote(false); });
        connect(view, &MagicNoteView::undoRequested, this, [this] { finishNote(true); });
        // Only the pointer is cleared here; the old popover widget is removed and deleted by
        // `showPopup`'s layout clear.
        m_popover.clear();
        m_note = view;
        showPopup(view);
        view->setFocus();
        return;
    }
    if (!MagicAgent::shared().asking() || !model) {
        if (m_popup && m_popup->isVisible())
            close();
        return;
    }
    if (m_popover && m_popup && m_popup->isVisible())
        return;
    auto *popover =
        new MagicPopover(*model, MagicAgent::shared(), AgentConnect::shared(), MCPServer::shared());
    connect(popover, &MagicPopover::closeRequested, this, &MagicPopoverHost::close);
    m_note.clear();
    m_popover = popover;
    showPopup(popover);
}

void MagicPopoverHost::finishNote(bool undo) {
    // Read before the hide, because the hide can start other updates. `m_closing` makes `sync` and
    // the hide callback do nothing during it. A local note is undone or cleared through the
    // outcome; an agent note is dropped, and Undo undoes the active model.
    EditorModel *active = m_workspace.active();
    m_closing = true;
    if (m_popup)
        m_popup->hide();
    m_closing = false;
    if (MagicOutcome::shared().note()) {
        if (undo)
            MagicOutcome::shared().undo();
        else
            MagicOutcome::shared().clearNote();
        return;
    }
    MagicAgent::shared().setNote(std::nullopt);
    if (undo && active)
        active->undo();
}

void MagicPopoverHost::showPopup(QWidget *content) {
    // The frame is made once and reused; only its content is swapped.
    if (!m_popup) {
        auto *frame = new MagicPopupFrame;
        frame->setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
        frame->setObjectName(QStringLiteral("magicPopover"));
        auto *layout = new QVBoxLayout(frame);
        layout->setContentsMargins(0, 0, 0, 0);
        // A fixed-size constraint makes the frame take its content's size hint, so `adjustSize`
        // fits each new content.
        layout->setSizeConstraint(QLayout::SetFixedSize);
        frame->hidden = [this] {
            if (m_closing)
                return;
            m_closing = true;
            // `m_closing` is set around this call so that a `sync` started by clearing the flag
            // returns early instead of acting on the closing pop-up.
            if (MagicAgent::shared().asking())
                MagicAgent::shared().setAsking(false);
            m_closing = false;
        };
        m_popup = frame;
    }
    QLayout *layout = m_popup->layout();
    while (QLayoutItem *item = layout->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    content->setParent(m_popup);
    layout->addWidget(content);
    ThemeStore::setColor(m_popup, QPalette::Window, &Theme::panel);
    m_popup->setAutoFillBackground(true);
    m_popup->adjustSize();
    // Under the button, its right edges lined up, kept on the button's screen.
    const QPoint corner = m_button->mapToGlobal(QPoint(m_button->width(), m_button->height() + 6));
    // Right edge on the button's right edge, 6 px below it. Example: button at global (100, 50),
    // 30×20, pop-up 300 wide gives corner (130, 76) and left −170, which the clamp moves to the
    // screen's left edge. The `std::max` keeps the upper bound at or above the lower one when the
    // pop-up is larger than the screen, because `std::clamp` needs lo ≤ hi.
    QRect r(QPoint(corner.x() - m_popup->width(), corner.y()), m_popup->size());
    if (QScreen *screen = m_button->screen()) {
        const QRect area = screen->availableGeometry();
        r.moveLeft(
            std::clamp(r.left(), area.left(), std::max(area.left(), area.right() - r.width())));
        r.moveTop(
            std::clamp(r.top(), area.top(), std::max(area.top(), area.bottom() - r.height())));
    }
    m_popup->move(r.topLeft());
    m_popup->show();
    content->show();
}
