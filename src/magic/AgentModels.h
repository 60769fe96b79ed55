// The two outside agents a Magic request can go to (Claude Code and Codex), the models and
// reasoning efforts each offers, the stored choice with its fall-backs, and the labels shown for
// it. Read fresh on every call (Codex rewrites its model cache while we run); the choice lives in
// the user defaults under "magicModel.<kind>" and "magicEffort.<kind>". Main thread only.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

enum class AgentKind { claude, chatgpt };

namespace AgentModels {

QString rawValue(AgentKind kind);
// Exactly "claude" or "chatgpt".
std::optional<AgentKind> kindFrom(const QString &raw);
// "Claude" or "ChatGPT".
QString name(AgentKind kind);

struct ModelOption {
    QString id;
    QString name;
    QString blurb;
    QStringList efforts;
    QString defaultEffort = QStringLiteral("medium");
    bool operator==(const ModelOption &) const = default;
};

// Codex's own folder: $CODEX_HOME when set, else ~/.codex.
QString codexHome();
// The model cache Codex writes; read, never written.
QString codexCachePath();

QList<ModelOption> models(AgentKind kind);
// The options Codex offers given the cache at `cachePath` (a missing file counts as no cache).
QList<ModelOption> codexModels(const QString &cachePath);

QString modelID(AgentKind kind);
// Empty when the model offers none, or the stored or default level is not a plain word
// (`[a-z0-9_-]{1,32}`): the level reaches Codex's `-c` and Claude's `--effort`.
QString effort(AgentKind kind);
QString modelName(AgentKind kind);
// "Opus 5.5 · Medium"; the model name alone without an effort.
QString choiceLabel(AgentKind kind);
QString effortName(const QString &level);
QString effortHint(const QString &level);
void choose(const QString &model, const QString &effort, AgentKind kind);
bool isPlainLevel(const QString &level);

} // namespace AgentModels
