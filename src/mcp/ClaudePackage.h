// The Claude desktop app's extension package for this server: a ZIP archive ("lumo-k5.mcpb")
// of a manifest, the launcher that starts the stdio bridge for "claude-app", and the icon.
// Main thread; the zip run blocks it until the archive is written.
#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <optional>

class AgentConnect;

namespace ClaudePackage {

// Three dot-separated numbers from a version text ("2.1" gives "2.1.0", "2.1 beta" "2.0.0").
QString manifestVersion(const std::optional<QString> &shortVersion);
// One {"name", "description"} per definition with a name: the first sentence of its description.
QJsonArray manifestTools(const QJsonArray &definitions);
QJsonObject manifest(const QJsonArray &tools, const QString &version, bool withIcon);

// Rebuilds the extension folder and the package; the package's path, or none with `error`.
std::optional<QString> make(const AgentConnect &connect, QString *error);

} // namespace ClaudePackage
