// The director tools an agent or the `k5` command line runs in this process: `k5_plan` drafts
// or reviews a storyboard for a saved document and `k5_director_options` lists what an agent's
// session offers. Neither writes anything; every agent they start is stopped (its whole
// process group) before they answer. `k5_apply_plan` stores a proposed plan through the tab
// that shows the document. Main thread (with an event loop).
#pragma once

#include "k5/K5Error.h"
#include "model/K5DirectorPlan.h"
#include "model/Project.h"

#include <QJsonObject>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class EditorModel;

namespace K5DirectorCommands {

// The keys each tool declares; any other key is refused before the tool runs.
QStringList planArguments();
QStringList optionsArguments();
QStringList applyPlanArguments();

QCoro::Task<K5Result<QJsonObject>> plan(QJsonObject arguments);
QCoro::Task<K5Result<QJsonObject>> directorOptions(QJsonObject arguments);

// k5_apply_plan: "save_draft" stores the proposed "plan", "adopt_shots" also writes its rows
// into the shots, both under "expected_plan_revision" (the stored plan's id as k5_plan handed
// it out, or "new"). `model` is the editor model of the tab showing `document` (none: no open
// tab). Every check here comes before the model's; it writes nothing itself.
K5Result<QJsonObject> applyPlan(const QJsonObject &arguments, EditorModel *model,
                                const QString &document, const QUuid &project);

} // namespace K5DirectorCommands

namespace K5DirectorCommandLine {

// `lumo-k5 k5 <word>` for the director's words ("plan", "director_options"): the request is
// one JSON object (`input`, standard input's bytes); the answer is compact with sorted keys, or
// {"error": message} with status 1. Runs on the main thread's loop and calls `finished` once.
// Whether the word is one of the director's; only then is standard input read.
bool handles(const QString &word);
void run(const QStringList &words, const QByteArray &input,
         std::function<void(QByteArray output, int status)> finished);

} // namespace K5DirectorCommandLine
