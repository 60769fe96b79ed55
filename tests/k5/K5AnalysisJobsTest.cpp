/*
 * Tests the pure JSON helpers of K5AnalysisJobs on hand-built objects, with no network. models()
 * merges a gateway connection catalogue with the set of model ids the local runtime serves, giving
 * each entry a capability label and a selectable flag. jobRequest() builds a job body and gates
 * remote models on consent. checkCreated(), checkReply() and history() validate job and asset ids.
 * step() and progressLabel() turn a job's status into a status line. report() assembles the
 * readable report. Local helpers build catalogue entries and probe results in which any field can
 * be left out.
 */
#include "k5/analysis/K5AnalysisJobs.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

using namespace Qt::Literals::StringLiterals;
using namespace K5AnalysisJobs;

namespace {

// Builds an enabled version-3 entry. An undefined capabilities value leaves the key out, so tests
// can cover its absence.
QJsonObject catalogueEntry(const QString &id, const QString &model, QJsonValue capabilities) {
    QJsonObject entry{{"id", id}, {"version", 3}, {"model", model}, {"enabled", true}};
    if (!capabilities.isUndefined())
        entry["capabilities"] = capabilities;
    return entry;
}

// Each undefined argument omits its key, so a missing "ok" differs from ok:false, and a missing
// "stale" differs from stale:false.
QJsonObject probeResults(QJsonValue vision, QJsonValue json,
                         QJsonValue stale = QJsonValue::Undefined) {
    QJsonObject visionProbe, jsonProbe;
    if (!vision.isUndefined())
        visionProbe["ok"] = vision;
    if (!stale.isUndefined())
        visionProbe["stale"] = stale;
    if (!json.isUndefined())
        jsonProbe["ok"] = json;
    return {{"vision", visionProbe}, {"json", jsonProbe}};
}

// The id is not "local", which the catalogue test shows makes a model remote.
K5AnalysisModel remoteModel() {
    return {u"conn_1"_s, 7, u"Remote"_s, u"gpt-v"_s, true, u"视觉能力已通过"_s};
}

} // namespace

TEST(K5AnalysisJobs, CapabilityLabelTable) {
    const QJsonValue none = QJsonValue::Undefined;
    struct Row {
        QString id;
        QJsonValue capabilities;
        bool served;
        QString label;
        bool selectable;
    };
    // Rules the rows pin down. For "local", an unserved model is never selectable, whatever its
    // probes say. When served, a failed vision probe blocks selection, a missing probe reads as
    // pending, and only vision.ok is consulted. For remote ids the runtime list is ignored, and
    // vision.ok and json.ok must both be JSON true. A string "true", a missing json probe, or
    // vision as a bare bool all fail. Stale applies only when it is boolean true ("yes" is
    // ignored).
    const QList<Row> rows{
        {u"local"_s, probeResults(true, true), false, u"本地运行时未返回该型号"_s, false},
        {u"local"_s, probeResults(false, true), true, u"视觉或 JSON 能力未通过"_s, false},
        {u"local"_s, none, true, u"已挂载，视觉能力待实测"_s, true},
        {u"local"_s, probeResults(none, none), true, u"已挂载，视觉能力待实测"_s, true},
        {u"local"_s, probeResults(true, false, true), true, u"视觉探针为历史结果"_s, true},
        {u"local"_s, probeResults(true, false), true, u"视觉能力已通过"_s, true},
        {u"local"_s, probeResults(true, none, "yes"), true, u"视觉能力已通过"_s, true},
        {u"conn_1"_s, probeResults(true, true, true), false, u"视觉探针为历史结果"_s, true},
        {u"conn_1"_s, probeResults(true, true), false, u"视觉能力已通过"_s, true},
        {u"conn_1"_s, probeResults(true, false), false, u"视觉或 JSON 能力未通过"_s, false},
        {u"conn_1"_s, probeResults(true, none), false, u"视觉或 JSON 能力未通过"_s, false},
        {u"conn_1"_s, probeResults("true", true), false, u"视觉或 JSON 能力未通过"_s, false},
        {u"conn_1"_s, none, false, u"视觉或 JSON 能力未通过"_s, false},
        {u"conn_1"_s, QJsonObject{{"vision", true}}, false, u"视觉或 JSON 能力未通过"_s, false},
    };
    // Each row becomes a one-entry catalogue for model "m1". The served set is either {m1} or
    // empty.
    for (const Row &row : rows) {
        const QJsonObject reply{
            {"data", QJsonArray{catalogueEntry(row.id, u"m1"_s, row.capabilities)}}};
        const QSet<QString> served = row.served ? QSet<QString>{u"m1"_s} : QSet<QString>{};
        const auto listed = models(reply, served);
        ASSERT_TRUE(listed.ok());
        ASSERT_EQ(listed.value().size(), 1);
        // The compact JSON of the reply is printed as context when an expectation fails.
        const QString where =
            QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact));
        EXPECT_EQ(listed.value()[0].capability, row.label) << where.toStdString();
        EXPECT_EQ(listed.value()[0].selectable, row.selectable) << where.toStdString();
    }
}

// Disabled entries, an empty model, a string or fractional version, and a missing id are all
// dropped. The survivors keep their input order (b before local).
TEST(K5AnalysisJobs, CatalogueDropsMalformedEntriesAndKeepsOrder) {
    QJsonObject noName = catalogueEntry(u"b"_s, u"m"_s, probeResults(true, true));
    QJsonObject named = catalogueEntry(u"local"_s, u"m"_s, QJsonValue::Undefined);
    named["name"] = "本机";
    QJsonObject disabled = catalogueEntry(u"c"_s, u"m"_s, {}),
                empty = catalogueEntry(u"d"_s, u""_s, {}),
                textVersion = catalogueEntry(u"e"_s, u"m"_s, {}),
                fraction = catalogueEntry(u"f"_s, u"m"_s, {}),
                noID = catalogueEntry(u"g"_s, u"m"_s, {});
    disabled["enabled"] = false;
    textVersion["version"] = "3";
    fraction["version"] = 3.5;
    noID.remove("id");
    const QJsonObject reply{
        {"data", QJsonArray{disabled, noName, empty, textVersion, named, fraction, noID}}};
    // localIDs() reads the runtime's model list. Here it yields {"m"}, so the local entry counts
    // as served.
    const auto listed =
        models(reply, localIDs(QJsonObject{{"data", QJsonArray{QJsonObject{{"id", "m"}}}}}));
    ASSERT_TRUE(listed.ok());
    ASSERT_EQ(listed.value().size(), 2);
    EXPECT_EQ(listed.value()[0].id, u"b"_s);
    // With no "name" field, the name falls back to the id.
    EXPECT_EQ(listed.value()[0].name, u"b"_s);
    EXPECT_EQ(listed.value()[0].version, 3);
    EXPECT_TRUE(listed.value()[0].isRemote());
    EXPECT_EQ(listed.value()[1].name, u"本机"_s);
    EXPECT_TRUE(listed.value()[1].selectable);
    EXPECT_FALSE(listed.value()[1].isRemote());
    // The local connection is the default. With only the remote entry, no default is returned.
    EXPECT_EQ(defaultID(listed.value()), u"local"_s);
    EXPECT_EQ(defaultID({listed.value()[0]}), QString());

    // Without the runtime's list the local connection cannot be chosen.
    const auto unserved = models(reply, localIDs(std::nullopt));
    EXPECT_EQ(unserved.value()[1].capability, u"本地运行时未返回该型号"_s);
    EXPECT_FALSE(unserved.value()[1].selectable);

    // An empty data array is valid. A missing or non-array data field, or any non-object element,
    // fails the whole catalogue instead of being skipped.
    EXPECT_TRUE(models({{"data", QJsonArray{}}}, {}).value().isEmpty());
    for (const QJsonObject &bad :
         {QJsonObject{}, QJsonObject{{"data", "x"}}, QJsonObject{{"data", QJsonArray{1}}}})
        EXPECT_EQ(models(bad, {}).message(), catalogueMessage);
}

// A remote model without consent is refused, and so is an unselectable remote model even with
// consent.
TEST(K5AnalysisJobs, JobRequestNeedsConsentForARemoteModel) {
    EXPECT_EQ(jobRequest(u"ast_1"_s, remoteModel(), {}, false, u"k"_s).message(), consentMessage);
    K5AnalysisModel unusable = remoteModel();
    unusable.selectable = false;
    EXPECT_EQ(jobRequest(u"ast_1"_s, unusable, {}, true, u"k"_s).message(), consentMessage);

    // A local model needs no consent, and outbound_confirmed is sent as false.
    K5AnalysisModel local{u"local"_s, 2, u"local"_s, u"m"_s, true, {}};
    // 2500 characters of focus text are cut to the first 2000.
    const QString focus = QString(u"镜"_s).repeated(2500);
    const auto body = jobRequest(u"ast_1"_s, local, focus, false, u"key-1"_s);
    ASSERT_TRUE(body.ok());
    EXPECT_EQ(body.value()["asset_id"].toString(), u"ast_1"_s);
    EXPECT_EQ(body.value()["profile"].toString(), u"auto"_s);
    EXPECT_EQ(body.value()["focus"].toString(), focus.left(2000));
    EXPECT_EQ(body.value()["idempotency_key"].toString(), u"key-1"_s);
    const QJsonObject connection = body.value()["model_connection"].toObject();
    EXPECT_EQ(connection["id"].toString(), u"local"_s);
    EXPECT_EQ(connection["version"].toInteger(), 2);
    EXPECT_EQ(connection["outbound_confirmed"], QJsonValue(false));
    EXPECT_TRUE(jobRequest(u"ast_1"_s, remoteModel(), {}, true, u"k"_s).ok());

    // An emoji with a skin tone counts as one character.
    const QString waving = u"👋🏽"_s;
    // Counts user-perceived characters. The hand plus skin-tone modifier is two code points (four
    // UTF-16 units) but one character, so taking 2 of 3 keeps two whole emoji.
    EXPECT_EQ(firstCharacters(waving.repeated(3), 2), waving.repeated(2));
}

TEST(K5AnalysisJobs, RepliesMustNameTheJobAndTheAsset) {
    // checkCreated() returns the new job id when the asset id matches the one asked for.
    EXPECT_EQ(checkCreated({{"id", "ana_1"}, {"asset_id", "ast_1"}}, u"ast_1"_s).value(),
              u"ana_1"_s);
    EXPECT_EQ(checkCreated({{"id", "ana_1"}, {"asset_id", "ast_2"}}, u"ast_1"_s).message(),
              otherAssetMessage);
    // An id like job_1 is refused, while ana_ ids pass.
    EXPECT_EQ(checkCreated({{"id", "job_1"}, {"asset_id", "ast_1"}}, u"ast_1"_s).message(),
              u"网关返回的记录编号无效。"_s);
    EXPECT_TRUE(checkReply({{"id", "ana_1"}}, u"ana_1"_s).ok());
    // checkReply() requires the reply's id to equal the expected job id.
    EXPECT_EQ(checkReply({{"id", "ana_2"}}, u"ana_1"_s).message(), otherJobMessage);

    // history() keeps only ana_ ids, in order. An entry without an id and job_1 are dropped, and a
    // non-array data field gives an empty list, not an error.
    const QJsonObject listing{
        {"data", QJsonArray{QJsonObject{{"id", "ana_b"}}, QJsonObject{{"name", "x"}},
                            QJsonObject{{"id", "job_1"}}, QJsonObject{{"id", "ana_a"}}}}};
    const QList<QJsonObject> jobs = history(listing);
    ASSERT_EQ(jobs.size(), 2);
    EXPECT_EQ(jobs[0]["id"].toString(), u"ana_b"_s);
    EXPECT_EQ(jobs[1]["id"].toString(), u"ana_a"_s);
    EXPECT_TRUE(history({{"data", "x"}}).isEmpty());
}

// The running rows follow the form "label · 已完成 c/t 段", with the waiting reason appended only when
// it is non-empty. The counts read as 0 unless they are integers ("2" and 4.5 both fall back). An
// unknown status such as "rendering" appears raw. A failed job shows its error text or a fixed
// fallback, and a succeeded job has an empty line.
TEST(K5AnalysisJobs, StatusLineOfEveryStep) {
    struct Row {
        QJsonObject job;
        Step::Kind kind;
        QString status;
    };
    const QList<Row> rows{
        {{{"status", "waiting_resource"},
          {"completed_windows", 3},
          {"total_windows", 12},
          {"waiting_reason", "GPU 排队"}},
         Step::Kind::running,
         u"等待算力 · 已完成 3/12 段 · GPU 排队"_s},
        {{{"status", "waiting_resource"},
          {"completed_windows", 3},
          {"total_windows", 12},
          {"waiting_reason", ""}},
         Step::Kind::running,
         u"等待算力 · 已完成 3/12 段"_s},
        {{{"status", "rendering"}}, Step::Kind::running, u"rendering · 已完成 0/0 段"_s},
        {{{"status", "analyzing"}, {"completed_windows", "2"}, {"total_windows", 4.5}},
         Step::Kind::running,
         u"分析画面 · 已完成 0/0 段"_s},
        {{{"status", "queued"}}, Step::Kind::running, u"排队中 · 已完成 0/0 段"_s},
        {{{"status", "failed"}}, Step::Kind::failed, u"分析失败 · 请在 TRIVO 查看详情"_s},
        {{{"status", "failed"}, {"error", "视频太暗"}},
         Step::Kind::failed,
         u"分析失败 · 视频太暗"_s},
        {{{"status", "cancelled"}}, Step::Kind::cancelled, u"已取消"_s},
        {{{"status", "succeeded"}}, Step::Kind::succeeded, {}},
    };
    for (const Row &row : rows) {
        const auto step = K5AnalysisJobs::step(row.job);
        ASSERT_TRUE(step.ok());
        EXPECT_EQ(step.value().kind, row.kind) << row.status.toStdString();
        EXPECT_EQ(step.value().status, row.status);
    }
    // A missing status, or a non-string one, is an error.
    EXPECT_EQ(step({{"status", 1}}).message(), noStatusMessage);
    EXPECT_EQ(step({}).message(), noStatusMessage);
    // The labels run parallel to the statuses, index for index.
    const QStringList labels{u"排队中"_s,   u"提取视频信息"_s, u"分析画面"_s, u"等待算力"_s,
                             u"整理报告"_s, u"正在取消"_s,     u"已暂停"_s};
    const QStringList statuses{
        u"queued"_s,      u"preparing"_s,  u"analyzing"_s, u"waiting_resource"_s,
        u"aggregating"_s, u"cancelling"_s, u"paused"_s};
    for (int i = 0; i < int(statuses.size()); ++i)
        EXPECT_EQ(progressLabel(statuses[i]), labels[i]);
}

// Section order is description, evidence (observations), suggestions, then prompt, with a blank
// line between them. The empty uncertainties array adds nothing.
TEST(K5AnalysisJobs, ReportSectionsInOrder) {
    const QJsonObject full{{"id", "ana_1"},
                           {"result", QJsonObject{{"description", "夜景街道"},
                                                  {"suggestions", QJsonArray{"放慢节奏"}},
                                                  {"observations", QJsonArray{"霓虹", "雨"}},
                                                  {"uncertainties", QJsonArray{}},
                                                  {"prompt", "rainy neon street"}}}};
    const auto done = report(full);
    ASSERT_TRUE(done.ok());
    EXPECT_EQ(done.value().prompt, u"rainy neon street"_s);
    EXPECT_EQ(done.value().report, u"夜景街道\n\n画面证据\n• 霓虹\n• 雨\n\n创作建议\n• 放慢节奏\n\n"
                                   u"可复用提示词\nrainy neon street"_s);
    // reportData re-serializes the whole job object in indented form. QJsonObject keeps keys
    // sorted, so "id" comes before "result".
    EXPECT_EQ(QJsonDocument::fromJson(done.value().reportData).object(), full);
    EXPECT_TRUE(done.value().reportData.indexOf("\"id\"") <
                done.value().reportData.indexOf("\"result\""));
    EXPECT_TRUE(done.value().reportData.contains('\n'));

    // With only a prompt, the report is that single section with no trailing blank lines.
    const auto promptOnly = report({{"id", "ana_1"}, {"result", QJsonObject{{"prompt", "p"}}}});
    EXPECT_EQ(promptOnly.value().report, u"可复用提示词\np"_s);
    // A non-string description is ignored, and an observations array holding any non-string drops
    // entirely. The call still succeeds, with empty text.
    const auto mixed =
        report({{"result", QJsonObject{{"observations", QJsonArray{"a", 1}}, {"description", 5}}}});
    EXPECT_EQ(mixed.value().report, QString());
    EXPECT_EQ(mixed.value().prompt, QString());
    // A missing result, or a result that is not an object, yields noReportMessage.
    EXPECT_EQ(report({{"id", "ana_1"}}).message(), noReportMessage);
    EXPECT_EQ(report({{"result", "text"}}).message(), noReportMessage);
}
