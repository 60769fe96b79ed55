/*
 * Turns two kinds of backend into the same `Writer`, a callable taking system text, user text and
 * a JSON flag and returning a task for a `WriterReply`. `memberWriter` and `agentWriter` capture a
 * gateway or a started agent by value and pass each call to `askMember` or `askAgent`. `askMember`
 * wraps the gateway as the `JSONCall` that `qwenChat` expects and keeps only the text and model
 * id. `startAgent` has to finish before `agentWriter` is built: it launches, connects and applies
 * string options one at a time, and builds a label from the options the agent last reported.
 */
#include "k5/director/K5DirectorWriters.h"

#include "k5/director/K5PromptSkill.h"

#include <QJsonObject>

#include <algorithm>

using namespace Qt::StringLiterals;

std::optional<K5AnalysisProvider> K5DirectorCommands::provider(const QString &director) {
    // The comparison is exact and case-sensitive, so "Codex" or "codex " both give none.
    if (director == "codex"_L1)
        return K5AnalysisProvider::codex;
    if (director == "antigravity"_L1)
        return K5AnalysisProvider::antigravity;
    return std::nullopt;
}

QCoro::Task<K5Result<K5DirectorCommands::WriterReply>>
K5DirectorCommands::askMember(QString system, QString user, bool json, K5Gateway gateway) {
    // The lambda holds its own copy of the gateway, so both requests `qwenChat` makes through it
    // (the model list, then the completion) use the same gateway.
    K5ReferenceWriter::JSONCall call =
        [gateway](QString path, QByteArray method,
                  std::optional<QJsonObject> body) -> QCoro::Task<K5Result<QJsonObject>> {
        return gateway.json(std::move(path), std::move(method), std::move(body));
    };
    // The one flag sets both the token cap (4096 or 1000) and whether `qwenChat` asks for a JSON
    // object reply.
    QCoro::Task<K5Result<K5ReferenceWriter::QwenReply>> chatting =
        K5ReferenceWriter::qwenChat(system, QJsonValue(user), json ? 4096 : 1000, json, call);
    K5Result<K5ReferenceWriter::QwenReply> reply = co_await std::move(chatting);
    if (!reply)
        co_return reply.error();
    co_return WriterReply{reply.value().text, reply.value().model};
}

K5DirectorCommands::Writer K5DirectorCommands::memberWriter(K5Gateway gateway) {
    return [gateway](QString system, QString user, bool json) {
        return askMember(std::move(system), std::move(user), json, gateway);
    };
}

QString K5DirectorCommands::agentLabel(K5AnalysisProvider provider, const K5ACPReady &ready) {
    // With options model=a and effort=high, the label is the raw value, then " · model=a ·
    // effort=high", in the order `ready.options` lists them.
    QStringList parts{K5AnalysisProviders::rawValue(provider)};
    for (const K5ACPOption &option : ready.options)
        parts.append(option.name + u'=' + option.current);
    return parts.join(u" · "_s);
}

QCoro::Task<K5Result<K5DirectorCommands::AgentSession>>
K5DirectorCommands::startAgent(K5AnalysisProvider provider, std::optional<QJsonValue> config,
                               QString notInstalled) {
    const std::optional<QString> program = K5AnalysisProviders::executable(provider);
    if (!program)
        co_return K5Problem{notInstalled};
    K5Result<std::shared_ptr<K5AnalysisACP>> launched = K5AnalysisACP::launch(
        *program, K5AnalysisProviders::arguments(provider), K5AnalysisACP::defaultTimeout);
    if (!launched)
        co_return launched.error();
    std::shared_ptr<K5AnalysisACP> agent = launched.value();
    QCoro::Task<K5Result<K5ACPReady>> connecting = agent->connect();
    K5Result<K5ACPReady> ready = co_await std::move(connecting);
    if (!ready)
        co_return ready.error(); // the failed operation stopped the agent

    if (config) {
        const QJsonObject pairs = config->toObject();
        // `toObject` on a non-object gives an empty object, so the loop runs zero times; starting
        // from `isObject` still rejects an array, string or null config.
        bool strings = config->isObject();
        for (auto it = pairs.begin(); it != pairs.end(); ++it)
            strings = strings && it.value().isString();
        if (!strings) {
            // The agent is connected and running at this point, and this rejection comes from no
            // agent operation, so the agent is closed here before returning.
            agent->close();
            co_return K5Problem{u"config 应为会话实际选项的字符串对。"_s};
        }
        QStringList ids = pairs.keys();
        // Code-point order, whatever order the object came in.
        std::sort(ids.begin(), ids.end(),
                  [](const QString &a, const QString &b) { return a.toUcs4() < b.toUcs4(); });
        // Each reply replaces `ready`, so the returned session and label reflect the options after
        // the last successful set; the first failure returns its error and leaves the remaining
        // ids unset.
        for (const QString &id : ids) {
            QCoro::Task<K5Result<K5ACPReady>> setting =
                agent->setConfigOption(id, pairs.value(id).toString());
            ready = co_await std::move(setting);
            if (!ready)
                co_return ready.error();
        }
    }
    co_return AgentSession{agent, ready.value(), agentLabel(provider, ready.value())};
}

QCoro::Task<K5Result<K5DirectorCommands::WriterReply>>
K5DirectorCommands::askAgent(QString system, QString user, std::shared_ptr<K5AnalysisACP> agent,
                             QString label) {
    // The system and user texts travel as one prompt, so the agent sees no separate system role.
    QCoro::Task<K5Result<QString>> asking = agent->ask(system + u"\n\n"_s + user);
    K5Result<QString> text = co_await std::move(asking);
    if (!text)
        co_return text.error();
    co_return WriterReply{text.value(), label};
}

K5DirectorCommands::Writer K5DirectorCommands::agentWriter(std::shared_ptr<K5AnalysisACP> agent,
                                                           QString label) {
    // The JSON flag is dropped, so agent writers get no JSON reply mode and their reply form
    // depends on the prompt text alone.
    return [agent, label](QString system, QString user, bool) {
        return askAgent(std::move(system), std::move(user), agent, label);
    };
}
