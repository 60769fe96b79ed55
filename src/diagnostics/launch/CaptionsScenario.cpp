#include "diagnostics/launch/LaunchSteps.h"

using namespace Qt::StringLiterals;

namespace Launch {

QCoro::Task<> runCaptionsScenario(QPointer<EditorModel>, QList<MediaAsset>, QStringList,
                                  qsizetype) {
    writeNotBuilt(u"--captions-test"_s, u"the captions scenario"_s);
    co_return;
}

} // namespace Launch
