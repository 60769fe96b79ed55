#include "diagnostics/selftest/SelfTestChecks.h"

#include "diagnostics/selftest/FreezeReverseCheck.h"
#include "diagnostics/selftest/HdrCheck.h"
#include "diagnostics/selftest/RangeExportCheck.h"
#include "diagnostics/selftest/UpscaleCheck.h"
#include "diagnostics/selftest/VerticalShapesCheck.h"

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

// Each entry hands back the check's own task, so no co_await holds a temporary (GCC 12 frees
// those twice); the check copies what it keeps and refers to the run, which outlives it.
QList<CheckEntry> exportChecks() {
    using Run = RunState;
    return {
        {{u"UPSCALE"_s}, [](Run &run) { return checkUpscale(run.ok); }},
        {{u"HDR"_s}, [](Run &run) { return checkHDR(run.outDir, *run.media, run.ok); }},
        {{u"FREEZE"_s},
         [](Run &run) { return checkFreeze(run.base, run.outDir, *run.media, run.ok); }},
        {{u"REVERSE"_s},
         [](Run &run) { return checkReverse(run.base, run.outDir, *run.media, run.ok); }},
        {{u"RANGE"_s},
         [](Run &run) { return checkRangeExport(run.base, run.outDir, *run.media, run.ok); }},
        {{u"SHAPES"_s},
         [](Run &run) { return checkVerticalShapes(run.outDir, run.base, *run.media, run.ok); }},
    };
}

} // namespace SelfTest
