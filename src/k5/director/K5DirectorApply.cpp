// k5_apply_plan: the argument checks, then the store through the tab's editor model.
#include "k5/director/K5DirectorCommands.h"

#include "editor/EditorModel.h"
#include "model/JsonCoding.h"

#include <QJsonArray>

using namespace Qt::StringLiterals;

// The keys the tool accepts. applyPlan itself reads only plan, action and expected_plan_revision;
// the document and project arrive as parameters from the caller.
QStringList K5DirectorCommands::applyPlanArguments() {
    return {u"wick_path"_s, u"project_id"_s, u"plan"_s, u"expected_plan_revision"_s, u"action"_s};
}

K5Result<QJsonObject> K5DirectorCommands::applyPlan(const QJsonObject &arguments,
                                                    EditorModel *model, const QString &document,
                                                    const QUuid &project) {
    const QJsonValue planValue = arguments.value("plan"_L1);
    const QJsonValue action = arguments.value("action"_L1);
    const QJsonValue token = arguments.value("expected_plan_revision"_L1);
    // The tab must show the requested K5 project. The action must be exactly one of the two names.
    // A missing or non-string revision token is refused here, before the model is asked.
    if (!model || model->project().k5ProjectID != project || !planValue.isObject() ||
        !action.isString() ||
        (action.toString() != "save_draft"_L1 && action.toString() != "adopt_shots"_L1) ||
        !token.isString())
        return K5Problem{u"请打开指定工程并提供分镜草稿、版本和操作。"_s};

    std::optional<QUuid> expected;
    // The token "new" leaves expected empty, meaning no stored plan is expected. Any other string
    // must parse as a UUID, otherwise the call is refused.
    if (token.toString() != "new"_L1) {
        expected = json::parseUuid(token.toString());
        if (!expected)
            return K5Problem{u"无效的草稿版本。"_s};
    }
    QString why;
    const std::optional<K5DirectorPlan> proposed =
        decodeRecord<K5DirectorPlan>(planValue.toObject(), &why);
    if (!proposed)
        return K5PlatformError{why};

    // Filled in by the model only when it refuses. It is returned unchanged, so the caller sees
    // the model's own reason.
    K5Problem refused;
    const std::optional<K5DirectorPlan> stored = model->applyDirectorPlan(
        *proposed, expected, document, action.toString() == "adopt_shots"_L1, &refused);
    if (!stored)
        return refused;
    // The reply lists the stored rows' ids in stored order, so the caller can address the rows as
    // the model kept them.
    QJsonArray ids;
    for (const K5DirectorPlan::Row &row : stored->shots)
        ids.append(json::uuidString(row.id));
    return QJsonObject{{"plan_revision"_L1, json::uuidString(stored->id)},
                       {"shot_count"_L1, stored->shots.size()},
                       {"applied"_L1, stored->applied},
                       {"shot_ids"_L1, ids}};
}
