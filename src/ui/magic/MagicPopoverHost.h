// Shows the Magic popover under the toolbar's Magic button: the prompt while the runner is
// asked for (`MagicAgent::asking`), or the note a run left, which takes the popover's place
// until it is closed. Closing the pop-up (a click outside, Escape, a send) ends the asking.
// Main thread only.
#pragma once

#include <QObject>
#include <QPointer>

class MagicNoteView;
class MagicPopover;
class QFrame;
class QWidget;
class Workspace;

class MagicPopoverHost : public QObject {
    Q_OBJECT
  public:
    MagicPopoverHost(QWidget *button, Workspace &workspace);
    ~MagicPopoverHost() override;

    // The Magic button was clicked at rest.
    void open();
    void close();
    QFrame *popup() const;
    MagicPopover *popover() const;
    MagicNoteView *noteView() const;

  private:
    void sync();
    void showPopup(QWidget *content);
    void finishNote(bool undo);
    bool hasNote() const;

    QWidget *m_button;
    Workspace &m_workspace;
    QPointer<QFrame> m_popup;
    QPointer<MagicPopover> m_popover;
    QPointer<MagicNoteView> m_note;
    bool m_closing = false;
};
