// The observable state of one analysis or agent connection: which provider, the connected
// agent's session offer (`acpReady`), whether a run is going (`busy`) and the one status line.
// For now it carries what the director sheet uses of it: choosing the provider, connecting and
// disconnecting a local agent, setting a session option and sending a prompt. Every run is one
// task bound to the main thread under an epoch: a run whose epoch went stale (a newer run, a
// disconnect) writes nothing more. Nothing is persisted. Main thread only.
#pragma once

#include "k5/K5Error.h"
#include "k5/acp/K5ACPOption.h"
#include "k5/acp/K5AnalysisProvider.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class K5AnalysisACP;

class K5AnalysisViewModel : public QObject {
    Q_OBJECT
  public:
    static inline const QString notReadyMessage =
        QStringLiteral("请先完成导演 Agent 的连接和模型选择。");
    static inline const QString sessionChangedMessage =
        QStringLiteral("导演会话已改变，请重新审阅。");

    struct Reply {
        QString text;
        QString label; // the provider's raw value, then "name=current" of every option
    };

    explicit K5AnalysisViewModel(QObject *parent = nullptr);
    ~K5AnalysisViewModel() override; // stops a connected agent's group

    K5AnalysisProvider provider() const { return m_provider; }
    const std::optional<K5ACPReady> &acpReady() const { return m_acpReady; }
    bool busy() const { return m_busy; }
    const QString &status() const { return m_status; }
    const std::optional<QString> &terminalLogin() const { return m_terminalLogin; }
    bool consent() const { return m_consent; }
    void setConsent(bool consent);
    // The connected agent's process group (0: none), for tests and diagnostics.
    qint64 agentGroup() const;

    // Disconnects, takes the provider, clears what belonged to the old one, reconnects.
    void select(K5AnalysisProvider provider);
    // Disconnects, then connects the selected agent again ("正在读取可用模型…" first).
    void refresh();
    // Makes the running operation stale, cancels it, stops the agent and forgets it.
    void disconnect();
    // Sets one session option of the connected agent to the choice `value` (its id).
    void choose(const K5ACPOption &option, const QString &value);
    // One prompt to the connected agent's session; its reply with the connection's label.
    QCoro::Task<K5Result<Reply>> sendPrompt(QString text);

  signals:
    void changed();

  private:
    using Token = std::shared_ptr<std::atomic<bool>>;
    // Starts `work` as the current run: a new epoch, busy until it ends while still current.
    void launch(std::function<QCoro::Task<K5Result<K5Done>>(QUuid epoch, Token cancel)> work);
    QCoro::Task<K5Result<K5Done>> connectAgent(QString program, QUuid epoch, Token cancel);
    QCoro::Task<K5Result<K5Done>> applyOption(K5ACPOption option, QString value, QUuid epoch,
                                              Token cancel);
    bool current(const QUuid &epoch, const Token &cancel) const;
    void setStatus(const QString &status);

    K5AnalysisProvider m_provider = K5AnalysisProvider::trivo;
    std::optional<K5ACPReady> m_acpReady;
    std::optional<QString> m_terminalLogin;
    bool m_consent = false;
    bool m_busy = false;
    QString m_status;
    std::shared_ptr<K5AnalysisACP> m_client;
    Token m_task;
    QUuid m_epoch = QUuid::createUuid();
};
