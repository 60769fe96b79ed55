/*
 * Lists the checks of the agent connection and of the music download as run entries; each entry's
 * coroutine hands the run's output folder and its `ok` flag to its check.
 */
#include "diagnostics/selftest/AgentConnectCheck.h"
#include "diagnostics/selftest/DownloadCheck.h"
#include "diagnostics/selftest/SelfTestChecks.h"

using namespace Qt::StringLiterals;

namespace SelfTest {

QList<CheckEntry> connectChecks() {
    return {
        {{u"AGENT CONNECT"_s},
         [](RunState &run) -> QCoro::Task<> {
             // The check's task is held in a named local before it is awaited, so no co_await
             // works on a temporary.
             auto checking = checkAgentConnect(run.outDir, run.ok);
             co_await checking;
         }},
        {{u"DOWNLOAD"_s},
         [](RunState &run) -> QCoro::Task<> {
             auto checking = checkDownload(run.outDir, run.base, run.ok);
             co_await checking;
         }},
    };
}

} // namespace SelfTest
