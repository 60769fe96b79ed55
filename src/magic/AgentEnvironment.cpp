/*
 * Builds what an agent child is started with and reads what it says. childEnvironment copies an
 * environment, drops secretVariables() and rebuilds PATH from absolute folders only, while
 * soundsSignedOut and redacted are pure string checks. Tracing rests on two file-scope values that
 * setTraceForTesting overrides; trace() asks tracing(), redacts the line, then either appends it
 * to the test sink or writes it to standard error.
 */
#include "magic/AgentEnvironment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <optional>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace AgentEnvironment {

namespace {

// Empty means the program's arguments decide; only setTraceForTesting sets it.
std::optional<bool> forcedTrace;
QStringList *traceSink = nullptr;

} // namespace

const QStringList &secretVariables() {
    static const QStringList names{u"TRIVO_API_KEY"_s, u"TRIVO_API_KEY_FILE"_s};
    return names;
}

QProcessEnvironment childEnvironment(const QString &toolPath, const QProcessEnvironment &inherited,
                                     const QString &home) {
    QProcessEnvironment env = inherited;
    for (const QString &name : secretVariables())
        env.remove(name);

    QStringList folders;
    // Keeps first-seen order, so earlier sources win; cleanPath makes "/usr/bin/" and "/usr/bin"
    // one entry.
    const auto add = [&folders](const QString &folder) {
        // An empty or relative entry would search the working folder.
        if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
            return;
        const QString clean = QDir::cleanPath(folder);
        if (!folders.contains(clean))
            folders.append(clean);
    };
    if (!toolPath.isEmpty()) {
        const QFileInfo tool(toolPath);
        add(tool.absolutePath());
        // For a symbolic link, the target's folder is added too, after the link's own folder.
        if (tool.isSymLink())
            add(QFileInfo(tool.canonicalFilePath()).absolutePath());
    }
    if (!home.isEmpty()) {
        add(home + u"/.local/bin"_s);
        add(home + u"/.npm-global/bin"_s);
    }
    for (const QString &fixed : {u"/usr/local/bin"_s, u"/usr/bin"_s, u"/bin"_s})
        add(fixed);
    // An inherited "/opt/x::bin" contributes only /opt/x, and only if not already listed; the
    // empty and relative pieces are dropped.
    for (const QString &folder : inherited.value(u"PATH"_s).split(u':'))
        add(folder);
    env.insert(u"PATH"_s, folders.join(u':'));
    return env;
}

QProcessEnvironment childEnvironment(const QString &toolPath) {
    return childEnvironment(toolPath, QProcessEnvironment::systemEnvironment(), QDir::homePath());
}

bool soundsSignedOut(const QString &text) {
    // The lookarounds reject a digit on either side: "HTTP 401" matches, while "14010" and "4011"
    // do not.
    static const QRegularExpression status(u"(?<![0-9])401(?![0-9])"_s);
    const QString lower = text.toLower();
    if (status.match(lower).hasMatch())
        return true;
    for (const char *piece : {"oauth", "authenticat", "/login", "not logged in", "unauthorized",
                              "token has expired", "refresh token"})
        if (lower.contains(QLatin1String(piece)))
            return true;
    return false;
}

QString redacted(QString text) {
    static const QRegularExpression token(u"draft=[0-9a-fA-F]{32}"_s);
    return text.replace(token, u"draft=[hidden]"_s);
}

bool tracing() {
    if (forcedTrace)
        return *forcedTrace;
    // Without an application object there are no arguments to read, so tracing stays off.
    return QCoreApplication::instance() && QCoreApplication::arguments().contains(u"--magic-ai"_s);
}

void setTraceForTesting(std::optional<bool> on, QStringList *sink) {
    forcedTrace = on;
    traceSink = sink;
}

void trace(const QString &line) {
    if (!tracing())
        return;
    const QString clean = redacted(line);
    if (traceSink) {
        traceSink->append(clean);
        return;
    }
    // The newline is joined on before the single write call, so a line goes out together with its
    // end; the write's result is ignored.
    const QByteArray bytes = clean.toUtf8() + '\n';
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, bytes.constData(), bytes.size());
}

} // namespace AgentEnvironment
