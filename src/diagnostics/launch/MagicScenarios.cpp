/*
 * Runs the Magic switches in a fixed order, each after its own wait. Every step starts its work
 * through LocalMagic or the shared MagicAgent and returns without waiting for the work to finish.
 * The model is rechecked only before steps that pass it on. The popover steps act on the shared
 * agent alone.
 */
#include "diagnostics/launch/MagicScenarios.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/launch/LaunchRunner.h"
#include "editor/EditorModel.h"
#include "magic/AgentModels.h"
#include "magic/AgentRun.h"
#include "magic/LocalMagic.h"

using namespace Qt::StringLiterals;

namespace Launch {

// ["app", "--magic-ai", "k", "trim it"] gives "trim it". If "--play" followed the kind instead,
// the result would be empty. The kind itself is at index at + 1.
QString agentRequest(const QStringList &arguments) {
    const qsizetype at = arguments.indexOf(u"--magic-ai"_s);
    if (at < 0 || at + 2 >= arguments.size() || arguments[at + 2].startsWith(u"--"_s))
        return {};
    return arguments[at + 2];
}

QCoro::Task<> runMagicSteps(QPointer<EditorModel> model, QStringList arguments) {
    // One shared agent, so tab, asking state, note and requests all act on the same object across
    // steps.
    MagicAgent &agent = MagicAgent::shared();
    if (arguments.contains(u"--magic"_s)) {
        auto w = wait(2);
        co_await w;
        if (!model)
            co_return;
        // An empty request.
        LocalMagic::start(QString(), model);
    }
    if (arguments.contains(u"--magic-ask"_s)) {
        auto w = wait(1.5);
        co_await w;
        if (const auto word = valueAfter(arguments, u"--magic-tab"_s))
            if (const auto tab = MagicAgent::tabFrom(*word))
                agent.setTab(*tab);
        agent.setAsking(true);
        // Keeps the popover open 2.5 s, closes it for 1 s, reports the prompt that survived the
        // close, then opens it again.
        if (arguments.contains(u"--magic-reopen"_s)) {
            auto open = wait(2.5);
            co_await open;
            agent.setAsking(false);
            auto closed = wait(1);
            co_await closed;
            writeLineToStandardError(u"MAGIC REOPEN kept \""_s + agent.prompt() + u'"');
            agent.setAsking(true);
        }
    }
    if (arguments.contains(u"--magic-note"_s)) {
        auto w = wait(1.5);
        co_await w;
        MagicAgent::Note note;
        note.agent = AgentKind::chatgpt;
        note.text = u"I cut it from 12 seconds to 8, took out the repeated shots, and timed the "
                    u"cuts to the music. Your library has no sound effects, so I couldn't add "
                    u"any."_s;
        note.changed = true;
        note.detail = u"GPT-6.2-Sol · Low · 56s"_s;
        agent.setNote(note);
    }
    if (const auto request = valueAfter(arguments, u"--magic-local"_s)) {
        auto w = wait(2);
        co_await w;
        if (!model)
            co_return;
        LocalMagic::start(*request, model);
    }
    if (const auto word = valueAfter(arguments, u"--magic-ai"_s))
        if (const auto kind = AgentModels::kindFrom(*word)) {
            auto w = wait(2);
            co_await w;
            if (!model)
                co_return;
            // The request may be empty when no text follows the kind.
            agent.ask(agentRequest(arguments), *kind, model);
        }
}

} // namespace Launch
