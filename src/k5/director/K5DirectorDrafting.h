// How a director plan is made before anything is written: the local paragraph split, drafting
// and reviewing through a writer (the member's Qwen or a local agent, behind one function),
// and the texts they are sent. Every operation returns a new value and leaves the caller's
// current plan as it was, so a refusal keeps the storyboard. Any thread with an event loop.
#pragma once

#include "k5/K5Error.h"
#include "model/K5DirectorPlan.h"

#include <QString>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace K5DirectorCommands {

struct WriterReply {
    QString text;
    QString label; // who answered: a member model id or an agent's label
};

// A director: system text, user text, whether one JSON object must come back.
using Writer = std::function<QCoro::Task<K5Result<WriterReply>>(QString, QString, bool)>;

inline const QString localWriter = QStringLiteral("本地按段落拆分");
inline const QString reviewSystem = QStringLiteral(
    "只给导演中文评审建议，核对节奏、连续性、品牌文字和声音。保留镜头原稿，不调用工具。");

// The four lines a drafting director's system text ends with, after a line break.
QString directorSuffix();
// The skill pack's multi-shot instructions followed by the director suffix.
K5Result<QString> draftSystemText();
// The user texts: compact JSON with sorted keys.
QString draftRequest(const QString &brief, const QString &changes,
                     const std::optional<K5DirectorPlan> &current);
QString reviewRequest(const K5DirectorPlan &plan, const QString &feedback);
// A reply trimmed, with a surrounding code fence (and its language line) taken off.
QString cleanReply(const QString &reply);

// One row per paragraph (blank-line separated); rows of `current` are recognised again by
// their prompt (compared in NFC, so a decomposed paste keeps its ids).
K5Result<K5DirectorPlan> splitLocally(const QString &brief, const QUuid &project,
                                      const std::optional<K5DirectorPlan> &current);

// A reply item as a row: revising the shown row of its slot, or new.
K5Result<K5DirectorPlan::Row> rowFromItem(const K5DirectorPlan::Draft::Item &item,
                                          const QList<K5DirectorPlan::Row> &previous);

QCoro::Task<K5Result<K5DirectorPlan>> draft(QString brief, QString feedback,
                                            std::optional<K5DirectorPlan> current, QUuid project,
                                            Writer writer);
// The writer's answer unchanged; the plan is not checked first.
QCoro::Task<K5Result<WriterReply>> review(K5DirectorPlan plan, QString feedback, Writer writer);

} // namespace K5DirectorCommands
