// Starting an agent's command-line tool: its argument vector, the private folder of each run
// (0700, under the state folder "Magic") holding Claude Code's MCP config (0600) so the draft
// token never sits on Claude's argv, and AgentChild, a child process in a process group of its
// own that dies with us. Stopping ends the whole group (SIGTERM, then SIGKILL after 2 s), so
// helpers the agent started go too; a sign-in command is signalled alone, sparing the browser
// it opened. Main thread only.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>

class QTimer;

namespace AgentLaunch {

// Claude Code in print mode with stream-json events, its MCP config read from `configPath`.
QStringList claudeArguments(const QString &configPath, const QString &model, const QString &effort);
// `codex exec` with JSON events; the prompt is read from standard input ("-").
QStringList codexArguments(const QString &workFolder, const QString &server, const QString &model,
                           const QString &effort);
// Claude Code's MCP config naming the server address.
QByteArray claudeConfig(const QString &server);

// The agents' working folder: the state folder "Magic".
QString workFolder();
// A new 0700 folder for one run under workFolder(); none, with `error`, when it can't be made.
std::optional<QString> makeRunFolder(QString *error);
// Writes `bytes` to a new file only the owner may read; false with `error` on failure.
bool writePrivateFile(const QString &path, const QByteArray &bytes, QString *error);

} // namespace AgentLaunch

class AgentChild : public QObject {
    Q_OBJECT
  public:
    enum class Signals { group, alone };
    static constexpr int killDelayMs = 2000;

    explicit AgentChild(Signals reach, QObject *parent = nullptr);
    ~AgentChild() override;

    QProcess &process() { return m_process; }
    // The leader's pid, which is also the group's id; 0 before a start.
    qint64 pid() const { return m_pid; }
    // Starts the program in a new session and process group, with death on our exit.
    void start(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment, const QString &folder);
    // SIGTERM now, SIGKILL after killDelayMs to whatever is still alive.
    void stop();
    // After the leader's exit: ends the helpers it left in its group the same way.
    void endGroup();
    // At quit: SIGKILL at once.
    void killNow();
    bool hasEnded() const { return m_ended; }

  signals:
    // The leader exited (or could not start: `status` -1 with `error`).
    void ended(int status, const QString &error);

  private:
    void signal(int number);

    QProcess m_process;
    Signals m_reach;
    qint64 m_pid = 0;
    bool m_ended = false;
    QTimer *m_killTimer = nullptr;
};
