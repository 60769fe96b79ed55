/*
 * Lists the planner group of self-test checks. The two synchronous checks are wrapped in
 * coroutines so that every entry fits the same CheckEntry shape.
 */
#include "diagnostics/selftest/AutoPlanCheck.h"
#include "diagnostics/selftest/LocalPlannersCheck.h"
#include "diagnostics/selftest/SelfTestChecks.h"
#include "diagnostics/selftest/SpeechLanguageCheck.h"

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

namespace {

QCoro::Task<> localPlanners(RunState &run) {
    checkLocalPlanners(run.ok);
    co_return;
}

QCoro::Task<> speechLanguage(RunState &run) {
    checkSpeechLanguage(run);
    co_return;
}

} // namespace

QList<CheckEntry> plannerChecks() {
    return {
        {{u"AUTO PLAN"_s}, checkAutoPlan},
        {{u"SPEECH LANGUAGE"_s}, speechLanguage},
        {{u"SHOWING"_s, u"MOMENTS"_s, u"MENTIONS"_s, u"LOCAL IMPROVE"_s}, localPlanners},
    };
}

} // namespace SelfTest
