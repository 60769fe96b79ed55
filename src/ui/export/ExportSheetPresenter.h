// Shows a tab's export sheet over the window while its model asks for it (`showExport`), points
// the toolbar's export pill at the active tab's queue, and at launch with "--export-vertical" or
// "--play-export-preview" opens the sheet once the front tab's project and media are loaded.
// Main thread only.
#pragma once

#include "editor/TabWatch.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>

class EditorModel;
class ExportProgressPill;
class ExportSheet;
class Workspace;

class ExportSheetPresenter : public QObject {
    Q_OBJECT
  public:
    ExportSheetPresenter(Workspace &workspace, QWidget *window, const QStringList &arguments,
                         ExportProgressPill *pill);

    // The sheet shown for a tab, if any.
    ExportSheet *sheet(EditorModel *model) const;

  private:
    void follow(EditorModel *model);
    void openAtLaunch(int tries);

    Workspace &m_workspace;
    QWidget *m_window;
    QStringList m_arguments;
    QPointer<ExportProgressPill> m_pill;
    QHash<EditorModel *, QPointer<ExportSheet>> m_sheets;
    TabWatch m_tabs;
};
