// The view-limit probes of the main run: a tab's timeline viewport already inside every limit
// the editor keeps, and one zoom-bar grip drag against its expected ends. Each writes one
// "VIEW FAIL …" or "GRIP FAIL …" line and clears `ok` only when its condition fails. Main thread.
#pragma once

#include <QString>

class EditorModel;

namespace SelfTest {

// Re-applies the model's clamps (which may move its viewport: that is what it detects) and
// checks the values against the limits itself.
void checkView(const QString &label, EditorModel &model, bool &ok);
// The grip (2 the end grip, else the start grip) dragged on a 400-point bar, thumb 20…400
// long, against the expected ends within 0.01.
void checkGrip(const QString &label, int part, double start, double end, double drag,
               double expectedStart, double expectedEnd, bool &ok);

} // namespace SelfTest
