/*
 * Writes the shared SKIP line for a chain step whose scenario has not been built.
 */
#include "diagnostics/launch/LaunchSteps.h"

#include "diagnostics/ReportLine.h"

using namespace Qt::StringLiterals;

namespace Launch {

void writeNotBuilt(const QString &switchText, const QString &what) {
    writeLineToStandardError(switchText + u" SKIP needs "_s + what + u", not built yet"_s);
}

} // namespace Launch
