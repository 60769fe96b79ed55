/*
 * Lists the magic group of self-test checks in run order. Each entry pairs a report name with a
 * coroutine that awaits one check against the shared RunState and folds its result into run.ok.
 */
#include "diagnostics/selftest/SelfTestChecks.h"

#include "diagnostics/selftest/MCPFinishingToolsCheck.h"
#include "diagnostics/selftest/MCPToolsCheck.h"
#include "diagnostics/selftest/MagicDraftCheck.h"
#include "diagnostics/selftest/ZoomToolCheck.h"

#include <QCoreApplication>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

// Awaited tasks are named: GCC 12 frees temporaries of a co_await full-expression twice.
QList<CheckEntry> magicChecks() {
    using Run = RunState;
    return {
        {{u"ZOOM TOOL"_s},
         [](Run &run) -> QCoro::Task<> {
             auto check = checkZoomTool(run.ok);
             co_await check;
         }},
        {{u"MCP TOOLS"_s},
         [](Run &run) -> QCoro::Task<> {
             auto check = checkMCPTools(run.base, run.ok);
             co_await check;
         }},
        {{u"MCP MORE"_s},
         [](Run &run) -> QCoro::Task<> {
             auto check = checkMCPMore(run.base, run.outDir, run.ok);
             co_await check;
         }},
        {{u"MAGIC DRAFT"_s},
         [](Run &run) -> QCoro::Task<> {
             // The flag is read from the process's own arguments here, so only MAGIC DRAFT sees
             // it; with it, every differing replay order is reported.
             const bool verbose = QCoreApplication::arguments().contains(u"--verbose"_s);
             auto check = checkMagicDraft(run.base, verbose, run.ok);
             co_await check;
         }},
    };
}

} // namespace SelfTest
