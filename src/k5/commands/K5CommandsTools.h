// The tools that work on a saved project, reached only through K5Commands::dispatch once the
// document was read and its identity checked.
#pragma once

#include "k5/K5Error.h"
#include "k5/reference/K5ReferenceCancel.h"
#include "model/Project.h"

#include <QJsonObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

class EditorModel;

namespace K5Commands {

struct ToolContext {
    QJsonObject arguments;
    QUrl document;                // canonical
    QPointer<EditorModel> editor; // the matching editor, or none
    Project saved;                // the project as the file holds it
    QUuid project;                // its generation identity
    QUuid intent;                 // the intent tools only
    K5ReferenceCancelPtr cancel;  // the caller's; the submissions stop on it before the create
};

K5Result<QJsonObject> projectTool(const ToolContext &context);
// k5_shot_history, k5_edit_shot, k5_restore_shot, k5_new_shot, k5_bind on the active editor.
K5Result<QJsonObject> shotTool(const QString &name, const ToolContext &context,
                               EditorModel *editor);
// k5_submit, k5_orlo_submit, k5_status, k5_resume, k5_cancel, k5_adopt.
QCoro::Task<K5Result<QJsonObject>> intentTool(QString name, ToolContext context);

} // namespace K5Commands
