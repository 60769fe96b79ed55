#include "diagnostics/launch/LaunchSteps.h"

using namespace Qt::StringLiterals;

namespace Launch {

QCoro::Task<> runLoopProbe(QPointer<EditorModel>, QStringList) {
    writeNotBuilt(u"--loop-test"_s, u"the loop probe"_s);
    co_return;
}

} // namespace Launch
