// The state and steps behind the recipe pane of one shot: the member catalogue, the chosen
// recipe version, mode, length, ratio and local media, the check of the whole request against
// the version the service publishes now, and the one confirmation that writes the shot and
// hands a single submission to the job store. The widgets only show it and call it, so tests
// drive it without them. Main thread only; its waits resume on the main thread.
#pragma once

#include "k5/orlo/K5OrloRequest.h"
#include "k5/orlo/K5OrloWorkflow.h"
#include "model/K5Shot.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <optional>

class EditorModel;
class K5Jobs;

class K5RecipeSession : public QObject {
    Q_OBJECT
  public:
    // A checked request waiting for its confirmation; nothing in it changes after the check.
    struct Review {
        QUuid id;      // the intent of the submission
        QUuid project; // the tab project's generation id when the check started
        QUrl wick;     // the tab's document as the tab held it then (not made canonical)
        K5Shot shot;   // the whole shot then
        K5OrloRequest request;
        QString label; // the checked version's label
        friend bool operator==(const Review &, const Review &) = default;
    };

    static inline const QString notConnectedText = QStringLiteral("请先连接 TRIVO 成员账号。");
    static inline const QString emptyCatalogueText =
        QStringLiteral("当前目录没有已核验输入和成片节点的其他可执行配方。");
    static inline const QString changedText =
        QStringLiteral("工程、镜头或在途任务已更改，请重新核对。");
    static inline const QString registeredText =
        QStringLiteral("已登记。进度和最终原片见当前镜头的候选列表。");

    K5RecipeSession(EditorModel &model, std::optional<K5Shot> shot, K5Jobs &service,
                    QObject *parent = nullptr);

    // ---- state ----
    EditorModel *model() const;
    const std::optional<K5Shot> &shot() const { return m_shot; }
    const QList<K5OrloWorkflow> &catalog() const { return m_catalog; }
    const QString &chosen() const { return m_chosen; }
    K5OrloMode mode() const { return m_mode; }
    qint64 seconds() const { return m_seconds; }
    const QString &ratio() const { return m_ratio; }
    const QMap<K5OrloRole, QList<QUrl>> &files() const { return m_files; }
    QList<QUrl> files(K5OrloRole role) const { return m_files.value(role); }
    const QUuid &reloadToken() const { return m_reload; }
    bool loading() const { return m_loading; }
    bool busy() const { return m_busy; }
    const QString &message() const { return m_message; }
    const std::optional<Review> &review() const { return m_review; }

    // ---- derived ----
    std::optional<K5OrloWorkflow> selectedWorkflow() const;
    // The current mode's roles that the chosen version has a slot for, in mode order.
    QList<K5OrloRole> roles() const;
    // A job of any provider in flight for this project, shot and document.
    bool hasActiveJob() const;
    // The check button's enabled state.
    bool canCheck() const;
    // The modes "text" and "last" carry the hint that they are not yet proven end to end.
    bool showsModeHint() const;
    // The label of a role's slot in the chosen version, else the role's raw value.
    QString roleLabel(K5OrloRole role) const;

    // ---- what the pane sets ----
    // The board passes edits of the same shot here; another shot gets a new session.
    void setShot(std::optional<K5Shot> shot);
    // A change of any of these runs its reaction (defaults, mode reset) as the pane's would.
    void setChosen(const QString &id);
    void setMode(K5OrloMode mode);
    // Kept within the chosen version's range.
    void setSeconds(qint64 seconds);
    void setRatio(const QString &ratio);

    // ---- operations ----
    // The first load, when the pane is first shown.
    void start();
    // "刷新": a new load token, which drops any load before it.
    void refresh();
    void resetForCredential();
    void applyWorkflowDefaults();
    void resetForMode();
    // The files the open panel answered for a role (the panel itself is the pane's).
    void chooseFiles(K5OrloRole role, const QList<QUrl> &picked);
    void removeFile(const QUrl &file, K5OrloRole role);
    // Starts the check of the version shown; nothing when it may not run.
    void check();
    // "取消" or a dismissed sheet: the review goes, nothing else changes.
    void dismissReview();
    // "确认提交一次" for the review shown; only the review the session holds is confirmed.
    void confirm(const Review &review);

  signals:
    void catalogChanged();
    // chosen, mode, seconds or ratio
    void choiceChanged();
    void filesChanged();
    // loading, busy, message or what the check button's state depends on
    void statusChanged();
    void reviewChanged();
    // A catalogue load got its answer; `published` is false when a newer load replaced it.
    void loadAnswered(bool published);
    // A check or a confirmation ended (busy is false again).
    void finished();

  private:
    struct Captured {
        K5OrloWorkflow workflow;
        K5OrloMode mode = K5OrloMode::text;
        qint64 seconds = 0;
        QString ratio;
        qint64 credentialRevision = 0;
        QUuid project;
        QString document;
        K5Shot shot;
    };

    QCoro::Task<> loadCatalog();
    QCoro::Task<> checkSteps(Captured captured, QList<QPair<K5OrloRole, QUrl>> pairs);
    QCoro::Task<> confirmSteps(Review review);
    bool projectHolds(const K5Shot &shot) const;
    std::optional<QUuid> projectID() const;
    std::optional<QString> document() const;
    void setLoading(bool value);
    void setBusy(bool value);
    void setMessage(const QString &value);
    void setReview(std::optional<Review> value);
    void clearFiles();

    QPointer<EditorModel> m_model;
    QPointer<K5Jobs> m_service;
    std::optional<K5Shot> m_shot;
    QList<K5OrloWorkflow> m_catalog;
    QString m_chosen;
    K5OrloMode m_mode = K5OrloMode::text;
    qint64 m_seconds = 5;
    QString m_ratio;
    QMap<K5OrloRole, QList<QUrl>> m_files;
    QUuid m_reload = QUuid::createUuid();
    bool m_loading = false;
    bool m_busy = false;
    QString m_message;
    std::optional<Review> m_review;
};
