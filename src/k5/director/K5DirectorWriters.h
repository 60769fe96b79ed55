// The two kinds of director behind a `Writer`: the member's Qwen through a gateway, and a local
// ACP agent started, connected and configured for one command and stopped after it. A session
// is configured only through the agent client's filtered options, so "config" can never pick
// an agent's permission mode.
#pragma once

#include "k5/K5Gateway.h"
#include "k5/acp/K5ACPOption.h"
#include "k5/acp/K5AnalysisACP.h"
#include "k5/acp/K5AnalysisProvider.h"
#include "k5/director/K5DirectorDrafting.h"

#include <QJsonValue>

#include <memory>
#include <optional>

namespace K5DirectorCommands {

// "codex" and "antigravity" name agents (compared exactly); every other name none.
std::optional<K5AnalysisProvider> provider(const QString &director);

// One member call: 4096 tokens and a JSON object reply when `json`, else 1000 tokens.
QCoro::Task<K5Result<WriterReply>> askMember(QString system, QString user, bool json,
                                             K5Gateway gateway);
Writer memberWriter(K5Gateway gateway);

// The provider's raw value, then "name=current" of every session option, joined by " · ".
QString agentLabel(K5AnalysisProvider provider, const K5ACPReady &ready);

struct AgentSession {
    std::shared_ptr<K5AnalysisACP> agent;
    K5ACPReady ready;
    QString label;
};

// Launches the provider's agent (180 s a prompt), connects and, when given, applies `config`:
// an object of string values, set in ascending order of option id. Any failure after the
// launch stops the agent before it is reported. `notInstalled` is the refusal when no program
// is found.
QCoro::Task<K5Result<AgentSession>>
startAgent(K5AnalysisProvider provider, std::optional<QJsonValue> config, QString notInstalled);

// One agent call: the system text, a blank line, the user text, as one text prompt.
QCoro::Task<K5Result<WriterReply>> askAgent(QString system, QString user,
                                            std::shared_ptr<K5AnalysisACP> agent, QString label);
Writer agentWriter(std::shared_ptr<K5AnalysisACP> agent, QString label);

} // namespace K5DirectorCommands
