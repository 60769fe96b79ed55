/*
 * Follows each workspace tab through TabWatch: a new tab gets its two show flags and file URL
 * watched, its sheets synced at once and its fonts registered; a leaving tab has its sheets taken
 * from the maps and deleted later. follow opens a fresh sheet when a flag is set and no visible
 * sheet exists, and rejects a visible idle sheet when the flag clears. Closing a sheet clears its
 * flag again, so the model's flag and the sheet stay in step.
 */
#include "ui/k5/K5HandoffPresenter.h"

#include "editor/EditorModel.h"
#include "editor/ErrorReport.h"
#include "editor/Workspace.h"
#include "k5/K5Jobs.h"
#include "platform/fonts/FontFiles.h"
#include "ui/k5/K5HandoffSheet.h"
#include "ui/k5/K5ReceiveSheet.h"

using namespace Qt::Literals::StringLiterals;

K5HandoffPresenter::K5HandoffPresenter(Workspace &workspace, QWidget *window)
    : QObject(window), m_workspace(workspace), m_window(window), m_tabs(workspace) {
    m_tabs.start(
        this,
        [this](EditorModel *tab) {
            QList<QMetaObject::Connection> watches{connect(tab, &EditorModel::showK5HandoffChanged,
                                                           this, [this, tab] { follow(tab); }),
                                                   connect(tab, &EditorModel::showK5ReceiveChanged,
                                                           this, [this, tab] { follow(tab); }),
                                                   connect(tab, &EditorModel::fileURLChanged, this,
                                                           [this, tab] { registerFonts(tab); })};
            // Run once here so a tab that arrives with a flag already set shows its sheet at once.
            follow(tab);
            registerFonts(tab);
            return watches;
        },
        [this](EditorModel *tab) {
            // A sheet already deleted on close leaves a null QPointer, so nothing is deleted
            // twice; take also drops the tab's map entry.
            if (K5HandoffSheet *sheet = m_handoff.take(tab))
                sheet->deleteLater();
            if (K5ReceiveSheet *sheet = m_receive.take(tab))
                sheet->deleteLater();
        });
}

K5HandoffSheet *K5HandoffPresenter::handoffSheet(EditorModel *model) const {
    return m_handoff.value(model);
}

K5ReceiveSheet *K5HandoffPresenter::receiveSheet(EditorModel *model) const {
    return m_receive.value(model);
}

void K5HandoffPresenter::follow(EditorModel *model) {
    Workspace *workspace = &m_workspace;
    const auto open = [workspace](const QString &path) { workspace->open(path); };
    // A reference into the map: operator[] makes an empty entry on first use, and assigning to it
    // stores the new sheet for this tab.
    QPointer<K5HandoffSheet> &handoff = m_handoff[model];
    // A sheet that is still alive but hidden counts as absent, so a new sheet replaces it in the
    // slot.
    if (model->showK5Handoff() && (!handoff || !handoff->isVisible())) {
        handoff = new K5HandoffSheet(*model, K5Jobs::shared(), open, m_window);
        handoff->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<EditorModel> tab(model);
        // Closing the sheet by any path clears the tab's flag; the QPointer skips this if the tab
        // is already gone.
        connect(handoff, &QDialog::finished, this, [tab](int) {
            if (tab)
                tab->setShowK5Handoff(false);
        });
        handoff->open();
    } else if (!model->showK5Handoff() && handoff && handoff->isVisible() && !handoff->busy()) {
        handoff->reject();
    }
    QPointer<K5ReceiveSheet> &receive = m_receive[model];
    if (model->showK5Receive() && (!receive || !receive->isVisible())) {
        receive = new K5ReceiveSheet(open, m_window);
        receive->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<EditorModel> tab(model);
        connect(receive, &QDialog::finished, this, [tab](int) {
            if (tab)
                tab->setShowK5Receive(false);
        });
        receive->open();
    } else if (!model->showK5Receive() && receive && receive->isVisible() && !receive->busy()) {
        receive->reject();
    }
}

void K5HandoffPresenter::registerFonts(EditorModel *model) {
    const auto &archive = model->project().k5Archive;
    // Nothing to do for a project with no received archive or no carried font files.
    if (!archive || !archive->fontFiles || archive->fontFiles->isEmpty())
        return;
    // Only the files that failed are reported, joined into a single alert on the tab.
    const QStringList failed = FontFiles::registerFiles(*archive->fontFiles);
    if (!failed.isEmpty())
        ErrorReport::report(*model, u"Open"_s,
                            u"这些随包字体未能在本次会话中加载："_s + failed.join(u"、"_s));
}
