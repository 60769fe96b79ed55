// The chain's Magic steps: the one place that starts Magic from the command line. "--magic"
// makes a best cut, "--magic-ask" opens the popover ("--magic-tab" first, "--magic-reopen"
// closes, reports the surviving request and reopens), "--magic-note" shows a sample agent
// note, "--magic-local" runs its text locally, "--magic-ai" hands a request to an agent. Each
// starts its work and returns; only the reopen holds the chain. Main thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QStringList>

class EditorModel;

namespace Launch {

// Steps 21 to 25 in order, each with its wait before it.
QCoro::Task<> runMagicSteps(QPointer<EditorModel> model, QStringList arguments);

// The request after "--magic-ai <kind>": the next argument unless it is missing or begins
// with "--".
QString agentRequest(const QStringList &arguments);

} // namespace Launch
