// The offline check of a shot prompt against the pinned prompt-writing format: field order,
// empty fields, the first line of the frame modes, shot markers, dialogue tags, declared
// reference subjects and timecodes. Reads the skill pack at every call and keeps nothing; no
// account, no network. Any thread.
#pragma once

#include "k5/K5Error.h"
#include "model/K5Shot.h"

#include <QJsonObject>
#include <QList>
#include <QString>

namespace K5PromptReview {

struct Finding {
    QString field; // a field name, or "sections", "preamble", "first_line", "shots", ...
    QString message;
    bool operator==(const Finding &) const = default;
    QJsonObject toJson() const;
};

struct Report {
    QString revision; // the pinned skill revision the check was made against
    QString mode;     // the mode's wire code
    QList<Finding> issues;
    bool isValid() const { return issues.isEmpty(); }
    QJsonObject toJson() const;
    static std::optional<Report> fromJson(const QJsonObject &object);
    bool operator==(const Report &) const = default;
};

namespace Text {
inline const QString badArguments = QStringLiteral("请提供提示词、素材模式和生成秒数。");
inline const QString badDuration = QStringLiteral("请提供有效生成时长。");
inline const QString noFieldOrder = QStringLiteral("无法读取固定版 Skill 的字段顺序。");
inline const QString noFirstLine = QStringLiteral("该模式的固定版首行模板不可读取。");
} // namespace Text

// `pack` is the skill pack resource normally; tests hand other packs.
K5Result<Report> check(const QString &prompt, K5SemanticMode mode, double seconds,
                       const QString &pack = QString());

// The body of the tool "k5_check_prompt": {"prompt", "mode", "duration"} in, {"valid", "mode",
// "skill_revision", "findings"} out.
K5Result<QJsonObject> call(const QJsonObject &arguments, const QString &pack = QString());

} // namespace K5PromptReview
