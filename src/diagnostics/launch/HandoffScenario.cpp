#include "diagnostics/launch/LaunchSteps.h"

using namespace Qt::StringLiterals;

namespace Launch {

QCoro::Task<> runHandoffScenario(QPointer<EditorModel>, QList<MediaAsset>, QStringList) {
    writeNotBuilt(u"--handoff-test"_s, u"the handoff scenario"_s);
    co_return;
}

} // namespace Launch
