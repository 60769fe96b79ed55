// The bodies of the agent and command-line tools "k5_official_quote" and "k5_official_submit":
// a shot of a saved document (never an open tab) quoted from the chosen media, and a recorded
// quote submitted once after an explicit charge confirmation. Main thread; the document is
// read on a worker as a regular file only (a FIFO or device named .wick is refused at once),
// and media checks run on workers. Keys never appear in what these return.
#pragma once

#include "k5/official/K5OfficialAPI.h"
#include "k5/official/K5OfficialError.h"
#include "k5/reference/K5ReferenceCancel.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class K5Jobs;

namespace K5OfficialCommands {

namespace Text {
inline const QString missingField = QStringLiteral("缺少有效字段：");
inline const QString notUUID = QStringLiteral(" 不是 UUID");
inline const QString badWickPath = QStringLiteral("请指定 .wick 工程绝对路径。");
inline const QString unknownCommand = QStringLiteral("未知官方生成命令。");
inline const QString shotNotInProject = QStringLiteral("镜头不属于指定的已保存工程。");
inline const QString badContract = QStringLiteral("官方区域、模式、时长或素材列表不符合合同。");
inline const QString badMaterial = QStringLiteral("素材必须提供该模式允许的角色与本地绝对路径。");
inline const QString tooMany = QStringLiteral("数量超过官方限制。");
inline const QString shotChanged = QStringLiteral("分析素材期间目标镜头已改变。");
inline const QString needsConfirmation =
    QStringLiteral("请先展示原报价并取得付费确认，再传 confirm_charge: true。");
} // namespace Text

K5OfficialResult<QString> requiredString(const QString &key, const QJsonObject &arguments);
K5OfficialResult<QUuid> requiredUUID(const QString &key, const QJsonObject &arguments);

// `api` defaults to the app-wide client, `store` to the app-wide job list. `cancel` (the
// caller's) stops a submission before its create call is sent; once sent, the outcome is the
// answer.
QCoro::Task<K5OfficialResult<QJsonObject>> call(QString name, QJsonObject arguments,
                                                std::optional<K5OfficialAPI> api = std::nullopt,
                                                K5Jobs *store = nullptr,
                                                K5ReferenceCancelPtr cancel = {});

// Tests only: runs after the materials are inspected and before the document is read again.
inline std::function<void()> afterInspectionForTesting;

} // namespace K5OfficialCommands
