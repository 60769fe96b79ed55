#include "editor/ShotDrafts.h"

#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace {

QUuid planUuidOf(const QJsonValue &v) {
    return v.isString() ? json::parseUuid(v.toString()).value_or(QUuid()) : QUuid();
}

} // namespace

void rebindK5DirectorPlan(Project &project) {
    if (!project.k5ProjectID || !project.k5DirectorPlan)
        return;
    QJsonObject &plan = project.k5DirectorPlan->value;
    if (planUuidOf(plan.value("projectID"_L1)) == *project.k5ProjectID)
        return;
    plan.insert("projectID"_L1, json::uuidString(*project.k5ProjectID));
    plan.insert("id"_L1, json::uuidString(QUuid::createUuid()));
}
