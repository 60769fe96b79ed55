// The launch chain: once "--open" has opened its document in a tab's model, the switches on the
// command line drive that model step by step in a fixed order (seek, zoom, rows, selection,
// reverse, marker, probes, sheets, import, theme, menus, Magic, exports, viewer), waiting
// before the steps that need the interface settled. The chain writes no line of its own; the
// scenarios it hands over to do. Main thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <optional>

class EditorModel;

namespace Launch {

// Makes every editor model walk the chain after its "--open" (main calls it once).
void installChain();

// The chain on `model`; `arguments` are the program's, the first being the program path.
QCoro::Task<> runChain(QPointer<EditorModel> model, QStringList arguments);

// The argument after the first occurrence of `switchText`, whatever it looks like; none when
// the switch is absent or last.
std::optional<QString> valueAfter(const QStringList &arguments, const QString &switchText);
// The whole text read as a C-locale number: none when empty, when it begins with white
// space, when anything is left over, or when it is not finite.
std::optional<double> numberFrom(const QString &text);
// Suspends the calling task for `seconds` without blocking the main thread.
QCoro::Task<> wait(double seconds);
// Tests: each wait is appended to `recorder` and ends at once; null brings real waits back.
void setWaitRecorderForTesting(QList<double> *recorder);

} // namespace Launch
