// What the analysis reads from the member service, as pure functions: the model catalogue
// with its capability labels, the job request and the checks of its replies, the one status
// line of a running job, and the texts of a finished report. The requests themselves go
// through the member client; nothing here waits or touches the network.
#pragma once

#include "k5/K5Error.h"

#include <QJsonObject>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

struct K5AnalysisModel {
    QString id; // "local" is the member's own runtime
    qint64 version = 0;
    QString name;
    QString model;
    bool selectable = false;
    QString capability;
    // A remote connection sends the video's frames to an outside model.
    bool isRemote() const { return id != u"local"; }
    bool operator==(const K5AnalysisModel &) const = default;
};

namespace K5AnalysisJobs {

inline const QString catalogueMessage = QStringLiteral("网关缺少模型连接目录。");
inline const QString consentMessage = QStringLiteral("请确认将这条视频的画面发送给所选模型。");
inline const QString otherAssetMessage = QStringLiteral("分析任务引用了不同的素材。");
inline const QString otherJobMessage = QStringLiteral("任务回执编号不符。");
inline const QString noStatusMessage = QStringLiteral("分析回执没有状态。");
inline const QString noReportMessage = QStringLiteral("已完成任务缺少报告内容。");
inline constexpr int focusLimit = 2000;

// "local" when the list holds it, else empty.
QString defaultID(const QList<K5AnalysisModel> &models);

// The label and whether a run may start, from the probe results (absent: not reported).
struct Capability {
    QString label;
    bool selectable = false;
};
Capability capability(bool local, bool servedLocally, std::optional<bool> visionOK,
                      std::optional<bool> jsonOK, bool stale);

// The ids the member's runtime serves, from a "/v1/models" reply; empty without one.
QSet<QString> localIDs(const std::optional<QJsonObject> &modelsReply);

// The usable connections of a "/v1/model-connections" reply, in its order.
K5Result<QList<K5AnalysisModel>> models(const QJsonObject &connections,
                                        const QSet<QString> &localIDs);

// The first `limit` user-perceived characters.
QString firstCharacters(const QString &text, int limit);

// The body of "/v1/analysis/jobs"; refused without consent for a remote or unusable model.
K5Result<QJsonObject> jobRequest(const QString &asset, const K5AnalysisModel &model,
                                 const QString &focus, bool confirmed, const QString &key);
// A created job must have a job id and name the asset sent; answers the id.
K5Result<QString> checkCreated(const QJsonObject &reply, const QString &asset);
// A read job or report must carry the id asked for.
K5Result<K5Done> checkReply(const QJsonObject &reply, const QString &id);
// The listed jobs whose id is a job id, in order; empty when "data" is not a list.
QList<QJsonObject> history(const QJsonObject &reply);

// The label of a running status; the status itself when it has none.
QString progressLabel(const QString &status);

struct Step {
    enum class Kind { running, succeeded, failed, cancelled };
    Kind kind = Kind::running;
    QString status; // the line to show; empty for succeeded (the report follows)
};
// Where a job reply stands, with its status line.
K5Result<Step> step(const QJsonObject &job);

struct Report {
    QString prompt;
    QString report;
    QByteArray reportData; // the whole reply, pretty-printed, keys sorted
};
K5Result<Report> report(const QJsonObject &reply);

} // namespace K5AnalysisJobs
