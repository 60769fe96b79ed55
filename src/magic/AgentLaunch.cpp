/*
 * Builds the command lines and private files for an agent run, and owns the running child.
 * claudeArguments and claudeConfig pair up: the config, written by writePrivateFile into a folder
 * from makeRunFolder, names the MCP server, and the arguments point at that file. AgentChild
 * installs a child modifier at construction, records the pid once started, and routes stop,
 * endGroup and killNow through signal(), which picks group or single delivery by m_reach.
 */
#include "magic/AgentLaunch.h"

#include "magic/AgentStream.h"
#include "platform/AppPaths.h"
#include "platform/GroupGuard.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>
#include <QUuid>

#include <csignal>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace AgentLaunch {

// The server's tools are allowed by prefix and four of them are then denied; built-in tools are
// limited to web search and fetch.
QStringList claudeArguments(const QString &configPath, const QString &model,
                            const QString &effort) {
    const QString tools = u"mcp__"_s + AgentStream::serverName();
    QStringList args{u"-p"_s,
                     u"--output-format"_s,
                     u"stream-json"_s,
                     u"--verbose"_s,
                     u"--no-session-persistence"_s,
                     u"--mcp-config"_s,
                     configPath,
                     u"--strict-mcp-config"_s,
                     u"--permission-mode"_s,
                     u"dontAsk"_s,
                     u"--tools"_s,
                     u"WebSearch,WebFetch"_s,
                     u"--allowedTools"_s,
                     tools,
                     u"WebSearch"_s,
                     u"WebFetch"_s,
                     u"--disallowedTools"_s,
                     tools + u"__auto_edit"_s,
                     tools + u"__import_media"_s,
                     tools + u"__save_project"_s,
                     tools + u"__export"_s};
    // An empty model or effort leaves its flag out.
    if (!model.isEmpty())
        args << u"--model"_s << model;
    if (!effort.isEmpty())
        args << u"--effort"_s << effort;
    return args;
}

QStringList codexArguments(const QString &workFolder, const QString &server, const QString &model,
                           const QString &effort) {
    const QString table = u"mcp_servers."_s + AgentStream::serverName();
    // Here the server address goes on argv itself, inside a quoted -c override.
    QStringList args{u"--search"_s,
                     u"exec"_s,
                     u"--json"_s,
                     u"--ephemeral"_s,
                     u"--skip-git-repo-check"_s,
                     u"--ignore-user-config"_s,
                     u"-s"_s,
                     u"read-only"_s,
                     u"-C"_s,
                     workFolder,
                     u"-c"_s,
                     table + u".url=\""_s + server + u"\""_s,
                     u"-c"_s,
                     table + u".tool_timeout_sec=300"_s,
                     u"-c"_s,
                     table + u".startup_timeout_sec=30"_s,
                     u"-c"_s,
                     u"approval_policy=\"never\""_s};
    if (!model.isEmpty())
        args << u"-m"_s << model;
    if (!effort.isEmpty())
        args << u"-c"_s << u"model_reasoning_effort=\""_s + effort + u"\""_s;
    // Must stay last: "-" makes codex exec read the prompt from standard input.
    args << u"-"_s;
    return args;
}

QByteArray claudeConfig(const QString &server) {
    const QJsonObject entry{{u"type"_s, u"http"_s}, {u"url"_s, server}};
    const QJsonObject servers{{AgentStream::serverName(), entry}};
    return QJsonDocument(QJsonObject{{u"mcpServers"_s, servers}}).toJson(QJsonDocument::Compact);
}

QString workFolder() { return AppPaths::folder(AppPaths::Kind::state, u"Magic"_s); }

std::optional<QString> makeRunFolder(QString *error) {
    const QString base = workFolder();
    QDir().mkpath(base);
    // Eight characters of a fresh UUID name the folder; mkdir fails on an existing name, so a
    // clash reports an error rather than reusing a folder.
    const QString path =
        base + u"/run-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).left(8);
    // The 0700 mode is given at creation, so the folder never exists with wider bits than that.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0) {
        if (error)
            *error = u"The folder for Magic's agent couldn't be made."_s;
        return std::nullopt;
    }
    return path;
}

bool writePrivateFile(const QString &path, const QByteArray &bytes, QString *error) {
    QFile file(path);
    // Made owner-only before anything is written into it.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size()) {
        if (error)
            *error = file.errorString();
        file.remove();
        return false;
    }
    return true;
}

} // namespace AgentLaunch

AgentChild::AgentChild(Signals reach, QObject *parent) : QObject(parent), m_reach(reach) {
    // The agent dies with us (the parent-death signal), and so does everything of its group
    // (the guard); a sign-in command's group is spared, with the browser it opened.
    if (reach == Signals::group) {
        GroupGuard::prepare();
        // Runs in the child before exec: setsid makes it a session and group leader, so its pid is
        // also the group id, and PR_SET_PDEATHSIG sends it SIGKILL when its parent dies.
        m_process.setChildProcessModifier([] {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            GroupGuard::armInChild();
        });
    } else {
        m_process.setChildProcessModifier([] {
            ::setsid();
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        });
    }
    // A crash reports -1 and a normal exit reports its code; m_ended tells signal() that the
    // leader is gone.
    connect(&m_process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        m_ended = true;
        emit ended(status == QProcess::NormalExit ? code : -1, {});
    });
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // Only a failed start is reported here, and only once; other process errors are left to
        // the finished handler.
        if (error == QProcess::FailedToStart && !m_ended) {
            m_ended = true;
            emit ended(-1, m_process.errorString());
        }
    });
}

AgentChild::~AgentChild() {
    // A started child is killed outright, then its signals are cut so no ended() fires during
    // destruction, then up to 1 s is spent waiting for it to exit.
    if (m_pid > 0)
        killNow();
    m_process.disconnect(this);
    if (m_process.state() != QProcess::NotRunning)
        m_process.waitForFinished(1000);
}

void AgentChild::start(const QString &program, const QStringList &arguments,
                       const QProcessEnvironment &environment, const QString &folder) {
    m_process.setProgram(program);
    m_process.setArguments(arguments);
    m_process.setProcessEnvironment(environment);
    m_process.setWorkingDirectory(folder);
    m_process.start();
    // Blocks until the process starts or fails; on failure m_pid stays 0, so later signals do
    // nothing.
    if (m_process.waitForStarted(-1))
        m_pid = m_process.processId();
}

void AgentChild::signal(int number) {
    if (m_pid <= 0)
        return;
    // A negative pid reaches the whole group, even after the leader ended; a lone process is
    // signalled only while it runs, since its pid may be reused after exit.
    if (m_reach == Signals::group)
        ::kill(-pid_t(m_pid), number);
    else if (!m_ended)
        ::kill(pid_t(m_pid), number);
}

void AgentChild::stop() {
    signal(SIGTERM);
    // The kill timer is made once: a repeated stop() resends SIGTERM without pushing back the
    // SIGKILL, which comes 2000 ms after the first stop.
    if (!m_killTimer) {
        m_killTimer = new QTimer(this);
        m_killTimer->setSingleShot(true);
        connect(m_killTimer, &QTimer::timeout, this, [this] { signal(SIGKILL); });
        m_killTimer->start(killDelayMs);
    }
}

void AgentChild::endGroup() {
    if (m_reach == Signals::group)
        stop();
}

void AgentChild::killNow() { signal(SIGKILL); }
