/*
 * Keeps one export sheet per tab in step with that tab's `showExport` flag, and keeps the export
 * pill pointed at the active tab's queue. The first callback given to the tab watch connects the
 * tab's `showExportChanged` to `follow`. The second takes the tab's sheet out of the map and
 * deletes it later. With either launch switch, `openAtLaunch` polls every 100 ms until the front
 * tab is restored, has a positive duration and has a runtime for every asset, then sets
 * `showExport`, which opens the sheet through `follow`.
 */
#include "ui/export/ExportSheetPresenter.h"

#include "editor/EditorModel.h"
#include "editor/Workspace.h"
#include "export/ExportQueue.h"
#include "media/MediaStore.h"
#include "ui/export/ExportProgressPill.h"
#include "ui/export/ExportSheet.h"

#include <QTimer>

using namespace Qt::Literals::StringLiterals;

namespace {
// The launch switches wait for the front tab's media this long: 600 checks 100 ms apart.
constexpr int launchChecks = 600;
constexpr int launchCheckMs = 100;
} // namespace

ExportSheetPresenter::ExportSheetPresenter(Workspace &workspace, QWidget *window,
                                           const QStringList &arguments, ExportProgressPill *pill)
    : QObject(window), m_workspace(workspace), m_window(window), m_arguments(arguments),
      m_pill(pill), m_tabs(workspace) {
    // A null active model leaves the pill with no queue.
    connect(&workspace, &Workspace::activeChanged, this, [this](EditorModel *model) {
        if (m_pill)
            m_pill->setQueue(model ? &model->exports() : nullptr);
    });
    m_tabs.start(
        this,
        [this](EditorModel *tab) {
            QList<QMetaObject::Connection> watches{
                connect(tab, &EditorModel::showExportChanged, this, [this, tab] { follow(tab); })};
            // Runs once right away, so a tab that already asks for its sheet gets one without
            // waiting for a change.
            follow(tab);
            return watches;
        },
        [this](EditorModel *tab) {
            if (ExportSheet *sheet = m_sheets.take(tab))
                sheet->deleteLater();
        });
    if (m_pill && workspace.active())
        m_pill->setQueue(&workspace.active()->exports());
    if (arguments.contains(u"--export-vertical"_s) ||
        arguments.contains(u"--play-export-preview"_s))
        QTimer::singleShot(launchCheckMs, this, [this] { openAtLaunch(0); });
}

ExportSheet *ExportSheetPresenter::sheet(EditorModel *model) const { return m_sheets.value(model); }

void ExportSheetPresenter::follow(EditorModel *model) {
    // `operator[]` inserts a null pointer for a tab seen for the first time.
    QPointer<ExportSheet> &sheet = m_sheets[model];
    // A sheet just closed is hidden until its deferred deletion; a new opening gets its own.
    if (model->showExport() && (!sheet || !sheet->isVisible())) {
        sheet = new ExportSheet(*model, m_arguments, m_window);
        // The sheet deletes itself once closed, and the `QPointer` in the map then turns null.
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        // `open` shows the sheet window-modal and returns at once.
        sheet->open();
    } else if (!model->showExport() && sheet && sheet->isVisible()) {
        sheet->reject();
    }
}

void ExportSheetPresenter::openAtLaunch(int tries) {
    EditorModel *model = m_workspace.active();
    // Every asset of the project must have a runtime in the media store before the sheet opens.
    bool ready = model && !model->needsRestore() && model->project().duration() > 0;
    if (ready)
        for (const MediaAsset &asset : model->project().assets)
            ready = ready && model->media().runtimes.contains(asset.id);
    // After 600 tries, about 60 seconds, the sheet opens anyway if there is an active model.
    if (!ready && tries < launchChecks) {
        QTimer::singleShot(launchCheckMs, this, [this, tries] { openAtLaunch(tries + 1); });
        return;
    }
    if (model)
        model->setShowExport(true);
}
