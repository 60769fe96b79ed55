// Shows a tab's handoff sheet or receive sheet over the window while its model asks for one
// (`showK5Handoff`, `showK5Receive`), opens what they hand back through the workspace, and
// registers the font files a received project carries when a tab opens it (a failure is the
// tab's alert). Main thread only.
#pragma once

#include "editor/TabWatch.h"

#include <QHash>
#include <QObject>
#include <QPointer>

class EditorModel;
class K5HandoffSheet;
class K5ReceiveSheet;
class Workspace;

class K5HandoffPresenter : public QObject {
    Q_OBJECT
  public:
    K5HandoffPresenter(Workspace &workspace, QWidget *window);

    // Defined beside the sheets' types, so a window source needs only this header.
    K5HandoffSheet *handoffSheet(EditorModel *model) const;
    K5ReceiveSheet *receiveSheet(EditorModel *model) const;

  private:
    void follow(EditorModel *model);
    void registerFonts(EditorModel *model);

    Workspace &m_workspace;
    QWidget *m_window;
    QHash<EditorModel *, QPointer<K5HandoffSheet>> m_handoff;
    QHash<EditorModel *, QPointer<K5ReceiveSheet>> m_receive;
    TabWatch m_tabs;
};
