#include "diagnostics/launch/LaunchSteps.h"

using namespace Qt::StringLiterals;

namespace Launch {

QCoro::Task<> runScrubProbe(QPointer<EditorModel>, QStringList) {
    writeNotBuilt(u"--scrub-test"_s, u"the scrub and seek probes"_s);
    co_return;
}

QCoro::Task<> countFilmstripFrames(QPointer<EditorModel>) {
    writeNotBuilt(u"--scrub-test"_s, u"the filmstrip count"_s);
    co_return;
}

} // namespace Launch
