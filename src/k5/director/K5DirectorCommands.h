// The director tools an agent or the `k5` command line runs in this process (through the
// tool dispatcher): `k5_plan` drafts or reviews a storyboard for a saved document and
// `k5_director_options` lists what an agent's session offers. Neither writes anything; every
// agent they start is stopped (its whole process group) before they answer, and at once when
// the caller's `cancel` is cancelled. `k5_apply_plan` stores a proposed plan through the tab
// that shows the document. Main thread (with an event loop).
#pragma once

#include "k5/K5Error.h"
#include "k5/reference/K5ReferenceCancel.h"
#include "model/K5DirectorPlan.h"
#include "model/Project.h"

#include <QJsonObject>

#include <qcoro/qcorotask.h>

#include <optional>

class EditorModel;

namespace K5DirectorCommands {

// The keys each tool declares; any other key is refused before the tool runs.
QStringList planArguments();
QStringList optionsArguments();
QStringList applyPlanArguments();

QCoro::Task<K5Result<QJsonObject>> plan(QJsonObject arguments, K5ReferenceCancelPtr cancel = {});
QCoro::Task<K5Result<QJsonObject>> directorOptions(QJsonObject arguments,
                                                   K5ReferenceCancelPtr cancel = {});

// k5_apply_plan: "save_draft" stores the proposed "plan", "adopt_shots" also writes its rows
// into the shots, both under "expected_plan_revision" (the stored plan's id as k5_plan handed
// it out, or "new"). `model` is the editor model of the tab showing `document` (none: no open
// tab). Every check here comes before the model's; it writes nothing itself.
K5Result<QJsonObject> applyPlan(const QJsonObject &arguments, EditorModel *model,
                                const QString &document, const QUuid &project);

} // namespace K5DirectorCommands
