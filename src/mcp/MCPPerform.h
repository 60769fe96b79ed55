// The common edit path of every editing tool. With a draft the edits become one step of the
// draft; otherwise they are revealed on the tab's timeline and played through the Magic show as
// one undo step by the agent's cursor. A live call waits its turn behind running shows and busy
// Magic, at most `waitLimitMs`; when the project moved meanwhile the tool's check-and-build runs
// again on the project as it is then, so edits never land on a project they were not checked
// against. Main thread only.
#pragma once

#include "magic/MagicEdit.h"

#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class EditorModel;
class MCPDraft;
class QObject;

namespace MCPTools {

// "lumo-k5 isn't ready yet.": no tab to act on yet, or a live call that waited too long.
extern const QString notReady;

// Checks a tool's arguments against a project and builds its edits; throws MCPToolError.
using BuildEdits = std::function<QList<MagicEdit>(const Project &)>;

struct PerformCall {
    QPointer<EditorModel> model;
    QString clientName;
    std::shared_ptr<MCPDraft> draft;
    // The request's connection: when it goes while the call waits, the call is dropped.
    QPointer<QObject> connection;
};

// Calls `done` once: with no message when the edits are in, else with the refusal or the
// reason they could not land.
void perform(const PerformCall &call, const BuildEdits &build,
             std::function<void(std::optional<QString>)> done);

// Scrolls (and zooms out when needed) the tab's timeline so the times the edits touch show.
void reveal(const QList<MagicEdit> &edits, EditorModel &model);

// How long a live call waits for its turn (120 s); tests shorten it.
int waitLimitMs();
void setWaitLimitMs(int ms);

} // namespace MCPTools
