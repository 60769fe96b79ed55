/*
 * Turns the member service's JSON replies into analysis data and rejects malformed shapes with
 * K5Problem messages. `models` filters the connection catalogue, uses `localIDs` (from the local
 * runtime's model list) and `capability` to decide which entries are selectable and how they are
 * labelled. `jobRequest` builds a job only for a selectable, consented model. `checkCreated` and
 * `checkReply` make sure replies name the expected asset or job. `step` and `report` turn a job's
 * status and result into display text.
 */
#include "k5/analysis/K5AnalysisJobs.h"

#include "k5/analysis/K5AnalysisUpload.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTextBoundaryFinder>

#include <cmath>

namespace K5AnalysisJobs {

namespace {

// The connection id that marks the entry served by the local runtime.
const QString localID = QStringLiteral("local");

// Accepts only whole JSON numbers within ±9e15, which stays below 2^53 where doubles still hold
// every integer exactly. So 3.0 gives 3, while 3.5, "3" or 1e16 give none.
std::optional<qint64> jobInteger(const QJsonValue &value) {
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    if (!std::isfinite(number) || std::floor(number) != number || std::fabs(number) > 9.0e15)
        return std::nullopt;
    return qint64(number);
}

// A missing probe, a missing key or a non-boolean value gives none, so "not yet probed" stays
// distinct from false.
std::optional<bool> probeFlag(const QJsonObject &capabilities, const QString &probe,
                              const QString &key) {
    const QJsonValue value = capabilities.value(probe).toObject().value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

// The array when every element is a text; none otherwise.
std::optional<QStringList> texts(const QJsonValue &value) {
    if (!value.isArray())
        return std::nullopt;
    QStringList out;
    for (const QJsonValue &item : value.toArray()) {
        if (!item.isString())
            return std::nullopt;
        out.append(item.toString());
    }
    return out;
}

} // namespace

// Returns "local" when any model carries that id, else an empty id.
QString defaultID(const QList<K5AnalysisModel> &models) {
    for (const K5AnalysisModel &model : models)
        if (model.id == localID)
            return localID;
    return {};
}

// For the local entry, jsonOK is never consulted. Not served means unselectable, a failed vision
// probe means unselectable, and an unknown vision result is selectable but pending. A remote entry
// needs both probes true: vision true with json unknown is labelled failed and cannot be chosen.
Capability capability(bool local, bool servedLocally, std::optional<bool> visionOK,
                      std::optional<bool> jsonOK, bool stale) {
    const QString failed = QStringLiteral("视觉或 JSON 能力未通过");
    const QString passed = QStringLiteral("视觉能力已通过");
    const QString old = QStringLiteral("视觉探针为历史结果");
    if (local) {
        if (!servedLocally)
            return {QStringLiteral("本地运行时未返回该型号"), false};
        if (visionOK == false)
            return {failed, false};
        if (!visionOK)
            return {QStringLiteral("已挂载，视觉能力待实测"), true};
        return {stale ? old : passed, true};
    }
    if (visionOK == true && jsonOK == true)
        return {stale ? old : passed, true};
    return {failed, false};
}

QSet<QString> localIDs(const std::optional<QJsonObject> &modelsReply) {
    QSet<QString> out;
    if (!modelsReply)
        return out;
    const QJsonValue data = modelsReply->value(QStringLiteral("data"));
    if (!data.isArray())
        return out;
    const QJsonArray items = data.toArray();
    // A single non-object item empties the whole set; non-string ids among object items are just
    // skipped.
    for (const QJsonValue &item : items)
        if (!item.isObject())
            return {};
    for (const QJsonValue &item : items) {
        const QJsonValue id = item.toObject().value(QStringLiteral("id"));
        if (id.isString())
            out.insert(id.toString());
    }
    return out;
}

K5Result<QList<K5AnalysisModel>> models(const QJsonObject &connections,
                                        const QSet<QString> &localIDs) {
    const QJsonValue data = connections.value(QStringLiteral("data"));
    if (!data.isArray())
        return K5Problem{catalogueMessage};
    const QJsonArray items = data.toArray();
    // One non-object item rejects the entire catalogue rather than being skipped.
    for (const QJsonValue &item : items)
        if (!item.isObject())
            return K5Problem{catalogueMessage};
    QList<K5AnalysisModel> out;
    for (const QJsonValue &item : items) {
        const QJsonObject entry = item.toObject();
        const QJsonValue id = entry.value(QStringLiteral("id"));
        const std::optional<qint64> version = jobInteger(entry.value(QStringLiteral("version")));
        const QJsonValue model = entry.value(QStringLiteral("model"));
        // Skipped entries are those with a non-string id, a non-integer version, an empty or
        // non-string model, or an "enabled" that is anything but exactly true (missing, 1 or
        // "true" all count as disabled).
        if (!id.isString() || !version || !model.isString() || model.toString().isEmpty() ||
            entry.value(QStringLiteral("enabled")) != QJsonValue(true))
            continue;
        std::optional<bool> vision, json;
        bool stale = false;
        const QJsonValue capabilities = entry.value(QStringLiteral("capabilities"));
        if (capabilities.isObject()) {
            const QJsonObject probes = capabilities.toObject();
            // The probe flags are read only when every value under capabilities is an object;
            // otherwise they all stay unknown and stale stays false.
            bool allObjects = true;
            for (const QJsonValue &probe : probes)
                allObjects = allObjects && probe.isObject();
            if (allObjects) {
                vision = probeFlag(probes, QStringLiteral("vision"), QStringLiteral("ok"));
                json = probeFlag(probes, QStringLiteral("json"), QStringLiteral("ok"));
                stale =
                    probeFlag(probes, QStringLiteral("vision"), QStringLiteral("stale")) == true;
            }
        }
        const bool local = id.toString() == localID;
        const Capability decided =
            capability(local, local && localIDs.contains(model.toString()), vision, json, stale);
        const QJsonValue name = entry.value(QStringLiteral("name"));
        // The display name falls back to the id when "name" is not a string.
        out.append({id.toString(), *version, name.isString() ? name.toString() : id.toString(),
                    model.toString(), decided.selectable, decided.label});
    }
    return out;
}

// Counts grapheme clusters, so a base letter with combining marks or a joined emoji is never
// split. With limit 2, "abc" gives "ab" and "ab" comes back whole. A limit of 0 or below never
// equals the count, so the whole text is returned.
QString firstCharacters(const QString &text, int limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() >= 0) {
        if (++count == limit)
            return text.left(finder.position());
    }
    return text;
}

K5Result<QJsonObject> jobRequest(const QString &asset, const K5AnalysisModel &model,
                                 const QString &focus, bool confirmed, const QString &key) {
    // Refused when the model is not selectable, or when model.isRemote() is true without the
    // caller's confirmation.
    if (!model.selectable || (model.isRemote() && !confirmed))
        return K5Problem{consentMessage};
    // The focus is cut to focusLimit grapheme clusters. The model's id, version and the
    // confirmation flag travel together under model_connection.
    return QJsonObject{{QStringLiteral("asset_id"), asset},
                       {QStringLiteral("profile"), QStringLiteral("auto")},
                       {QStringLiteral("focus"), firstCharacters(focus, focusLimit)},
                       {QStringLiteral("model_connection"),
                        QJsonObject{{QStringLiteral("id"), model.id},
                                    {QStringLiteral("version"), model.version},
                                    {QStringLiteral("outbound_confirmed"), confirmed}}},
                       {QStringLiteral("idempotency_key"), key}};
}

K5Result<QString> checkCreated(const QJsonObject &reply, const QString &asset) {
    // The id must pass checkedID with the "ana_" prefix; its error is returned unchanged.
    K5Result<QString> id =
        K5AnalysisUpload::checkedID(reply.value(QStringLiteral("id")), QStringLiteral("ana_"));
    if (!id)
        return id;
    // A created job that names another asset, or none, is rejected even when its id is valid.
    const QJsonValue named = reply.value(QStringLiteral("asset_id"));
    if (!named.isString() || named.toString() != asset)
        return K5Problem{otherAssetMessage};
    return id;
}

K5Result<K5Done> checkReply(const QJsonObject &reply, const QString &id) {
    // A status reply counts only when its id is exactly the job being followed.
    const QJsonValue named = reply.value(QStringLiteral("id"));
    if (!named.isString() || named.toString() != id)
        return K5Problem{otherJobMessage};
    return K5Done{};
}

QList<QJsonObject> history(const QJsonObject &reply) {
    QList<QJsonObject> out;
    const QJsonValue data = reply.value(QStringLiteral("data"));
    if (!data.isArray())
        return out;
    const QJsonArray items = data.toArray();
    // A non-object item empties the list; objects whose id fails the "ana_" check are dropped one
    // by one.
    for (const QJsonValue &item : items)
        if (!item.isObject())
            return {};
    for (const QJsonValue &item : items) {
        const QJsonObject job = item.toObject();
        if (K5AnalysisUpload::checkedID(job.value(QStringLiteral("id")), QStringLiteral("ana_")))
            out.append(job);
    }
    return out;
}

QString progressLabel(const QString &status) {
    static const QHash<QString, QString> labels{
        {QStringLiteral("queued"), QStringLiteral("排队中")},
        {QStringLiteral("preparing"), QStringLiteral("提取视频信息")},
        {QStringLiteral("analyzing"), QStringLiteral("分析画面")},
        {QStringLiteral("waiting_resource"), QStringLiteral("等待算力")},
        {QStringLiteral("aggregating"), QStringLiteral("整理报告")},
        {QStringLiteral("cancelling"), QStringLiteral("正在取消")},
        {QStringLiteral("paused"), QStringLiteral("已暂停")}};
    // Statuses without a label are shown as the raw status text.
    return labels.value(status, status);
}

K5Result<Step> step(const QJsonObject &job) {
    const QJsonValue status = job.value(QStringLiteral("status"));
    if (!status.isString())
        return K5Problem{noStatusMessage};
    const QString value = status.toString();
    // Only succeeded, failed and cancelled end a job; every other status, known or not, is
    // reported as running.
    if (value == u"succeeded")
        return Step{Step::Kind::succeeded, {}};
    if (value == u"failed") {
        const QJsonValue error = job.value(QStringLiteral("error"));
        return Step{Step::Kind::failed,
                    QStringLiteral("分析失败 · ") + (error.isString()
                                                         ? error.toString()
                                                         : QStringLiteral("请在 TRIVO 查看详情"))};
    }
    if (value == u"cancelled")
        return Step{Step::Kind::cancelled, QStringLiteral("已取消")};
    // Missing or non-integer window counts show as 0. For example, "analyzing" with 3 of 8 windows
    // gives the analyzing label followed by "3/8".
    const qint64 done = jobInteger(job.value(QStringLiteral("completed_windows"))).value_or(0);
    const qint64 total = jobInteger(job.value(QStringLiteral("total_windows"))).value_or(0);
    QString line = progressLabel(value) + QStringLiteral(" · 已完成 ") + QString::number(done) +
                   u'/' + QString::number(total) + QStringLiteral(" 段");
    const QJsonValue reason = job.value(QStringLiteral("waiting_reason"));
    // The waiting reason is appended only when it is non-empty text.
    if (reason.isString() && !reason.toString().isEmpty())
        line += QStringLiteral(" · ") + reason.toString();
    return Step{Step::Kind::running, line};
}

K5Result<Report> report(const QJsonObject &reply) {
    const QJsonValue resultValue = reply.value(QStringLiteral("result"));
    if (!resultValue.isObject())
        return K5Problem{noReportMessage};
    const QJsonObject result = resultValue.toObject();
    Report out;
    const QJsonValue prompt = result.value(QStringLiteral("prompt"));
    out.prompt = prompt.isString() ? prompt.toString() : QString();
    QStringList parts;
    // A non-string description becomes an empty string, which removeAll drops below.
    parts.append(result.value(QStringLiteral("description")).toString());
    static const QList<std::pair<QString, QString>> sections{
        {QStringLiteral("observations"), QStringLiteral("画面证据")},
        {QStringLiteral("uncertainties"), QStringLiteral("尚不能确定")},
        {QStringLiteral("suggestions"), QStringLiteral("创作建议")}};
    for (const auto &[key, heading] : sections) {
        // A section is kept only when its value is a non-empty array of texts. One non-string item
        // drops the whole section.
        const std::optional<QStringList> items = texts(result.value(key));
        if (!items || items->isEmpty())
            continue;
        QStringList lines{heading};
        for (const QString &item : *items)
            lines.append(QStringLiteral("• ") + item);
        parts.append(lines.join(u'\n'));
    }
    if (!out.prompt.isEmpty())
        parts.append(QStringLiteral("可复用提示词\n") + out.prompt);
    // Removing empty parts keeps the "\n\n" joins from producing extra blank gaps.
    parts.removeAll(QString());
    out.report = parts.join(QStringLiteral("\n\n"));
    // reportData keeps the entire reply, indented, not just the result object.
    out.reportData = QJsonDocument(reply).toJson(QJsonDocument::Indented);
    return out;
}

} // namespace K5AnalysisJobs
