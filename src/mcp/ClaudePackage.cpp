/*
 * Builds the desktop-app extension package for the editor's MCP server. `make` wipes and refills a
 * folder under the agents folder with a launcher, an optional icon and manifest.json, then zips
 * that folder into lumo-k5.mcpb beside it. `manifestTools` and `manifestVersion` shape the tool
 * list and the version text, which `manifest` places into a fixed JSON object. The manifest names
 * icon.png only when that file exists in the folder at that moment. Every failure stops the build,
 * writes a sentence through `error` and returns none, so `error` must be non-null.
 */
#include "mcp/ClaudePackage.h"

#include "mcp/AgentConnect.h"
#include "mcp/MCPTools.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QProcess>

namespace ClaudePackage {

QString manifestVersion(const std::optional<QString> &shortVersion) {
    QStringList pieces;
    for (const QString &piece :
         shortVersion.value_or(QStringLiteral("1.0")).split(u'.', Qt::SkipEmptyParts)) {
        bool ok = false;
        piece.toLongLong(&ok);
        if (ok)
            pieces.append(piece);
    }
    while (pieces.size() < 3)
        pieces.append(QStringLiteral("0"));
    return pieces.mid(0, 3).join(u'.');
}

QJsonArray manifestTools(const QJsonArray &definitions) {
    QJsonArray tools;
    for (const QJsonValue &value : definitions) {
        const QJsonObject definition = value.toObject();
        const QJsonValue name = definition.value(QStringLiteral("name"));
        // Definitions whose name is absent or not a string are left out of the list.
        if (!name.isString())
            continue;
        QString description = definition.value(QStringLiteral("description")).toString();
        // Cuts the description at its first ". " and ends it with a period: "Cuts a clip. Keeps
        // both halves." becomes "Cuts a clip.", and a missing or empty description becomes ".".
        const qsizetype stop = description.indexOf(QStringLiteral(". "));
        if (stop >= 0)
            description.truncate(stop);
        if (!description.endsWith(u'.'))
            description += u'.';
        tools.append(QJsonObject{{QStringLiteral("name"), name},
                                 {QStringLiteral("description"), description}});
    }
    return tools;
}

// Fixed metadata for the package. The server entry runs the launcher under server/ through
// /bin/sh, and ${__dirname} stays literal text in the arguments here.
QJsonObject manifest(const QJsonArray &tools, const QString &version, bool withIcon) {
    QJsonObject object{
        {QStringLiteral("author"),
         QJsonObject{{QStringLiteral("name"), QStringLiteral("lumo-k5")}}},
        {QStringLiteral("compatibility"),
         QJsonObject{{QStringLiteral("platforms"), QJsonArray{QStringLiteral("linux")}}}},
        {QStringLiteral("description"),
         QStringLiteral("Edit your videos in lumo-k5: cut, trim, arrange, grade, add titles and "
                        "music.")},
        {QStringLiteral("display_name"), QStringLiteral("lumo-k5")},
        {QStringLiteral("keywords"),
         QJsonArray{QStringLiteral("video"), QStringLiteral("editing"), QStringLiteral("lumo-k5")}},
        {QStringLiteral("long_description"),
         QStringLiteral("Lets Claude edit in lumo-k5, the video editor on your computer. Claude "
                        "gets its own cursor in lumo-k5, so you can watch every edit, and each "
                        "one can be undone. lumo-k5 opens by itself when Claude needs it.")},
        {QStringLiteral("manifest_version"), QStringLiteral("0.3")},
        {QStringLiteral("name"), QStringLiteral("lumo-k5")},
        {QStringLiteral("server"),
         QJsonObject{
             {QStringLiteral("type"), QStringLiteral("binary")},
             {QStringLiteral("entry_point"), QStringLiteral("server/lumo-k5-mcp")},
             {QStringLiteral("mcp_config"),
              QJsonObject{{QStringLiteral("command"), QStringLiteral("/bin/sh")},
                          {QStringLiteral("args"),
                           QJsonArray{QStringLiteral("${__dirname}/server/lumo-k5-mcp")}}}}}},
        {QStringLiteral("tools"), tools},
        {QStringLiteral("version"), version},
    };
    if (withIcon)
        object.insert(QStringLiteral("icon"), QStringLiteral("icon.png"));
    return object;
}

std::optional<QString> make(const AgentConnect &connect, QString *error) {
    const QString folder = connect.agentsFolder() + QStringLiteral("/claude-extension");
    // The old folder is removed first so files from an earlier build, such as a previous icon,
    // cannot end up in the new archive.
    QDir(folder).removeRecursively();
    if (!QDir().mkpath(folder + QStringLiteral("/server"))) {
        *error = QStringLiteral("Couldn't create the folder %1.").arg(folder);
        return std::nullopt;
    }
    // The launcher goes into server/, matching the entry_point path in the manifest.
    if (!connect.writeLauncher(folder + QStringLiteral("/server"), QStringLiteral("claude-app"),
                               error))
        return std::nullopt;

    const QString iconFile = folder + QStringLiteral("/icon.png");
    // The icon is optional: an empty iconPath or an unreadable image simply leaves icon.png out,
    // and only a failed save counts as an error.
    if (!connect.iconPath.isEmpty()) {
        QImageReader reader(connect.iconPath);
        // setScaledSize gives exactly 256 by 256 pixels, stretching a non-square source.
        reader.setScaledSize(QSize(256, 256));
        const QImage icon = reader.read();
        if (!icon.isNull() && !icon.save(iconFile, "PNG")) {
            *error = QStringLiteral("Couldn't write %1.").arg(iconFile);
            return std::nullopt;
        }
    }

    // The folder was just wiped, so icon.png exists here only if it was saved above. An empty
    // version text falls back to "1.0.0".
    const QJsonObject object = manifest(
        manifestTools(MCPTools::definitions()),
        manifestVersion(connect.version.isEmpty() ? std::nullopt : std::optional(connect.version)),
        QFile::exists(iconFile));
    QFile manifestFile(folder + QStringLiteral("/manifest.json"));
    if (!manifestFile.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        manifestFile.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) < 0) {
        *error = QStringLiteral("Couldn't write %1.").arg(manifestFile.fileName());
        return std::nullopt;
    }
    manifestFile.close();

    const QString package = connect.agentsFolder() + QStringLiteral("/lumo-k5.mcpb");
    // An existing archive is deleted because zip adds to an archive it finds rather than replacing
    // it.
    QFile::remove(package);
    QProcess zip;
    // Running in the folder and archiving "." puts manifest.json and server/ at the archive's
    // root. -q is quiet, -r is recursive, and -X leaves out extra file attributes.
    zip.setWorkingDirectory(folder);
    zip.start(QStringLiteral("/usr/bin/zip"),
              {QStringLiteral("-qrX"), package, QStringLiteral(".")});
    // Fails when /usr/bin/zip cannot be started, for example when it is absent; the process's own
    // error text is passed on.
    if (!zip.waitForStarted()) {
        *error = zip.errorString();
        return std::nullopt;
    }
    // No timeout: the calling thread waits for as long as zip runs.
    zip.waitForFinished(-1);
    if (zip.exitStatus() != QProcess::NormalExit || zip.exitCode() != 0) {
        *error = QStringLiteral("Couldn't make the Claude extension.");
        return std::nullopt;
    }
    return package;
}

} // namespace ClaudePackage
