// The observable state behind the reference-video analysis: the provider (the member service or
// a local ACP agent), the member's model connections, the source video, the focus question, the
// consent for one run, the running state with its one status line, and the finished report and
// prompt. The director sheet keeps its own instance and uses only the agent connection of it.
//
// Every field below is read and written on the main thread; every write that changes a value
// emits `changed()`. Runs are tasks bound to the main thread, each under an epoch and a
// cancellation flag: `stop()` and every newer run make it stale, and a stale run writes
// nothing more. The member job's poll waits on the given `MainLoop`. Nothing is persisted.
#pragma once

#include "k5/K5Error.h"
#include "k5/acp/K5ACPOption.h"
#include "k5/acp/K5AnalysisProvider.h"
#include "k5/analysis/K5AnalysisJobs.h"
#include "k5/analysis/K5AnalysisService.h"
#include "platform/MainLoop.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <coroutine>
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
    static inline const QString loadingMessage = QStringLiteral("正在读取可用模型…");
    static inline const QString noVisionModelMessage =
        QStringLiteral("成员账户没有可选的视觉模型。");
    static inline const QString noImageMessage =
        QStringLiteral("该 ACP 客户端未声明图像输入能力。");
    static inline const QString uploadingMessage = QStringLiteral("正在校验并上传视频…");
    static inline const QString submittingMessage = QStringLiteral("正在向 TRIVO 提交分析…");
    static inline const QString samplingMessage = QStringLiteral("正在本机抽取视频画面…");
    static inline const QString doneMessage = QStringLiteral("分析完成");
    static inline const QString noJobIDMessage = QStringLiteral("网关没有返回分析任务编号。");
    // A chosen video that cannot be analysed: the status line says so and nothing starts.
    static inline const QString emptyVideoMessage =
        QStringLiteral("所选视频是空文件（0 字节），无法分析，请重新选择。");
    static inline const QString unreadableVideoMessage =
        QStringLiteral("所选视频无法读取（不是可打开的普通文件），请重新选择。");
    // Seconds between two reads of a running member job.
    static constexpr double pollInterval = 3;

    // The agent's answer to the director, with the label of the connection that gave it.
    struct Reply {
        QString text;
        QString label; // the provider's raw value, then "name=current" of every option
    };
    // The last member job submission; its key is sent again for the same inputs.
    struct Retry {
        QString asset;
        QString id;
        qint64 version = 0;
        QString focus;
        QString key;
        bool operator==(const Retry &) const = default;
    };
    // One launched run: its epoch and its cancellation flag.
    struct Run {
        QUuid epoch;
        std::shared_ptr<std::atomic<bool>> cancel;
    };
    using Work = std::function<QCoro::Task<K5Result<K5Done>>(Run run)>;

    // Over the member service with the current member credential, polling on the shared loop.
    explicit K5AnalysisViewModel(QObject *parent = nullptr);
    // Tests put their own service and loop in; `loop` must outlive the model.
    K5AnalysisViewModel(K5AnalysisService service, MainLoop &loop, QObject *parent = nullptr);
    ~K5AnalysisViewModel() override; // stops a connected agent's group

    // Published fields.
    K5AnalysisProvider provider() const { return m_provider; }
    const QList<K5AnalysisModel> &models() const { return m_models; }
    const QString &modelID() const { return m_modelID; }
    // The user's model choice; a different model clears the consent (it covered the old one).
    void setModelID(const QString &id);
    const std::optional<K5ACPReady> &acpReady() const { return m_acpReady; }
    const std::optional<QString> &terminalLogin() const { return m_terminalLogin; }
    // A local file URL; set through `choose(source)`.
    const std::optional<QUrl> &source() const { return m_source; }
    const QString &focus() const { return m_focus; }
    void setFocus(const QString &focus);
    bool consent() const { return m_consent; }
    // Only the user's toggle sets the consent; the program only ever clears it.
    void setConsent(bool consent);
    bool busy() const { return m_busy; }
    const QString &status() const { return m_status; }
    // The pane writes the outcome of its own actions here.
    void setStatus(const QString &status);
    const QString &report() const { return m_report; }
    const QString &prompt() const { return m_prompt; }
    const QStringList &history() const { return m_history; }
    const QString &historyID() const { return m_historyID; }
    void setHistoryID(const QString &id);
    const std::optional<QByteArray> &reportData() const { return m_reportData; }

    // Plain fields.
    const K5AnalysisService &service() const { return m_service; }
    const std::shared_ptr<K5AnalysisACP> &client() const { return m_client; }
    const QUuid &epoch() const { return m_epoch; }
    const std::optional<Retry> &retry() const { return m_retry; }
    // The connected agent's process group (0: none), for tests and diagnostics.
    qint64 agentGroup() const;

    // Derived values.
    std::optional<K5AnalysisModel> selectedModel() const;
    bool needsConsent() const;
    bool canStart() const;
    // What keeps the start action disabled, as one sentence (no video, no model, no connection,
    // no image input, no consent); empty while it can start or a run is busy.
    QString startHint() const;

    // Starts `work` as the current run: cancels the previous one, takes a new epoch and is
    // busy until `work` ends while still current. A failed run's message goes to `status`
    // unless the run went stale or was cancelled.
    void launch(Work work);
    // Ends the current run and the agent session; leaves status, models, source and result.
    void stop();
    // Takes a new source video (a local file URL; an empty URL: none) and clears the previous
    // result and consent; a run goes on.
    void choose(const QUrl &source);
    // Stops, takes the provider, clears what belonged to the old one, then `refresh()`.
    void select(K5AnalysisProvider provider);
    // Takes the provider a new pane opens on, before anything is loaded or run; `refresh()`
    // then loads it. Nothing while a run is busy.
    void preselect(K5AnalysisProvider provider) {
        if (m_busy || m_provider == provider)
            return;
        m_provider = provider;
        emit changed();
    }
    // Stops, then reloads the member catalogue or reconnects the agent.
    void refresh();
    // The start action: nothing unless `canStart()`; the member or the agent analysis.
    void analyze();
    // Sets one session option of the connected agent to the choice `value` (its id).
    void setOption(const K5ACPOption &option, const QString &value);
    // Follows or rereads the job named by `historyID`.
    void openHistory();
    // One prompt to the connected agent's session, refused while a run is busy or on the
    // member route, and refused afterwards when the session changed while it waited.
    QCoro::Task<K5Result<Reply>> askDirector(QString prompt);

    // Inside a launched run: follows the member job `job` to its end (progress lines in
    // `status`, then the report or the failure text). `first` is a reply already in hand.
    QCoro::Task<K5Result<K5Done>> track(QString job, std::optional<QJsonObject> first, Run run);
    // Fills prompt, report, reportData and status from a finished job's report reply.
    K5Result<K5Done> showReport(const QJsonObject &reply, const Run &run);

  signals:
    void changed();

  private:
    struct Pause;
    friend struct Pause;

    QCoro::Task<K5Result<K5Done>> loadCatalogue(Run run);
    QCoro::Task<K5Result<K5Done>> connectAgent(QString program, Run run);
    QCoro::Task<K5Result<K5Done>> applyOption(K5ACPOption option, QString value,
                                              std::shared_ptr<K5AnalysisACP> client, Run run);
    QCoro::Task<K5Result<K5Done>> runMemberAnalysis(QUrl source, K5AnalysisModel model,
                                                    QString focus, bool consent, Run run);
    QCoro::Task<K5Result<K5Done>> runAgentAnalysis(QUrl source,
                                                   std::shared_ptr<K5AnalysisACP> client,
                                                   QString focus, bool consent, Run run);
    bool isCurrent(const Run &run) const;
    // An agent that demands a login (at connecting, at an option, at a prompt) is offered the
    // terminal login; `program` is its executable, looked up again when not given.
    void noteLoginDemand(const K5Error &error, QString program = {});
    // Cancels the current run's flag and wakes its poll pause, if any.
    void cancelRun();
    void clearResult();
    template <class T> bool assign(T &field, const T &value);

    K5AnalysisProvider m_provider = K5AnalysisProvider::trivo;
    QList<K5AnalysisModel> m_models;
    QString m_modelID;
    std::optional<K5ACPReady> m_acpReady;
    std::optional<QString> m_terminalLogin;
    std::optional<QUrl> m_source;
    QString m_focus;
    bool m_consent = false;
    bool m_busy = false;
    QString m_status;
    QString m_report;
    QString m_prompt;
    QStringList m_history;
    QString m_historyID;
    std::optional<QByteArray> m_reportData;

    K5AnalysisService m_service;
    MainLoop *m_loop;
    std::shared_ptr<K5AnalysisACP> m_client;
    std::shared_ptr<std::atomic<bool>> m_task;
    QUuid m_epoch = QUuid::createUuid();
    std::optional<Retry> m_retry;
    // The current run's poll pause: its timer and the coroutine waiting on it.
    TimerHandle m_pauseTimer = 0;
    std::coroutine_handle<> m_pausing;
};
