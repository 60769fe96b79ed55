#include "diagnostics/launch/LaunchSteps.h"

using namespace Qt::StringLiterals;

namespace Launch {

QCoro::Task<> runScenesStep(QPointer<EditorModel>, QString) {
    writeNotBuilt(u"--scenes"_s, u"the scenes step"_s);
    co_return;
}

QCoro::Task<> runTranscriptionStep(QPointer<EditorModel>, QString) {
    writeNotBuilt(u"--transcribe"_s, u"the transcription step"_s);
    co_return;
}

} // namespace Launch
