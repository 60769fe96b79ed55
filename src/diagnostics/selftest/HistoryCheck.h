// HISTORY: the Magic prompt history kept in the project: trimmed prompts, a repeat moving to
// the front with its newer tab, undo taking the edit back while it leaves the history alone,
// the history written to and read from the document, none written for a fresh project, and the
// cap of 20. Main thread only.
#pragma once

#include "diagnostics/selftest/ClipModelChecks.h"

#include <QString>

#include <functional>

class EditorModel;

namespace SelfTest {

// How a prompt is remembered; the model's own rule by default.
using RememberPrompt = std::function<void(EditorModel &, const QString &text, const QString &tab)>;
RememberPrompt modelRemembersPrompt();
// How the latest edit is taken back; the model's own undo by default.
using TakeBack = std::function<void(EditorModel &)>;
TakeBack modelUndoes();

CheckLine historyCheck(const RememberPrompt &remember = modelRemembersPrompt(),
                       const TakeBack &undo = modelUndoes());

} // namespace SelfTest
