#include "diagnostics/selftest/SelfTestChecks.h"

#include "diagnostics/selftest/FreezeReverseCheck.h"
#include "diagnostics/selftest/HdrCheck.h"
#include "diagnostics/selftest/RangeExportCheck.h"
#include "diagnostics/selftest/UpscaleCheck.h"
#include "diagnostics/selftest/VerticalShapesCheck.h"

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

// Awaited tasks are named: GCC 12 frees temporaries of a co_await full-expression twice.
QList<CheckEntry> exportChecks() {
    using Run = RunState;
    return {
        {{u"UPSCALE"_s},
         [](Run &run) -> QCoro::Task<> {
             auto upscale = checkUpscale(run.ok);
             co_await upscale;
         }},
        {{u"HDR"_s},
         [](Run &run) -> QCoro::Task<> {
             auto hdr = checkHDR(run.outDir, *run.media, run.ok);
             co_await hdr;
         }},
        {{u"FREEZE"_s},
         [](Run &run) -> QCoro::Task<> {
             auto freeze = checkFreeze(run.base, run.outDir, *run.media, run.ok);
             co_await freeze;
         }},
        {{u"REVERSE"_s},
         [](Run &run) -> QCoro::Task<> {
             auto reverse = checkReverse(run.base, run.outDir, *run.media, run.ok);
             co_await reverse;
         }},
        {{u"RANGE"_s},
         [](Run &run) -> QCoro::Task<> {
             auto range = checkRangeExport(run.base, run.outDir, *run.media, run.ok);
             co_await range;
         }},
        {{u"SHAPES"_s},
         [](Run &run) -> QCoro::Task<> {
             auto shapes = checkVerticalShapes(run.outDir, run.base, *run.media, run.ok);
             co_await shapes;
         }},
    };
}

} // namespace SelfTest
