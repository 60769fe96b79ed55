// The checks every job step shares: the canonical form of a document URL, the binding of a job
// to its saved document, and the instants of member replies.
#include "k5/K5Jobs.h"

#include "model/JsonCoding.h"
#include "model/SavedDocument.h"
#include "platform/CanonicalPath.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

QUrl K5Jobs::canonicalURL(const QUrl &fileURL) {
    return QUrl::fromLocalFile(CanonicalPath::of(fileURL.toLocalFile()));
}

K5Result<K5Done> K5Jobs::verifyTarget(const QUrl &wick, const QUuid &project,
                                      const std::optional<QUuid> &shot) {
    if (!wick.isLocalFile())
        return K5Problem{u"目标工程已移动或身份已改变。"_s};
    QString error, detail;
    const auto document = SavedDocument::read(wick.toLocalFile(), &error, &detail);
    if (!document)
        return K5PlatformError{detail.isEmpty() ? error : error + u' ' + detail};
    if (document->project.k5ProjectID != project)
        return K5Problem{u"目标工程已移动或身份已改变。"_s};
    if (!shot)
        return K5Done{};
    if (document->project.k5Shots)
        for (const auto &saved : *document->project.k5Shots) {
            const QJsonValue id = saved.toJson().value("id"_L1);
            if (id.isString() && json::parseUuid(id.toString()) == *shot)
                return K5Done{};
        }
    return K5Problem{u"镜头尚未保存在目标工程。"_s};
}

std::optional<QDateTime> K5Jobs::replyDate(const QString &key, const QJsonObject &object) {
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    // Qt's ISO reader takes a bare date or a time without a zone as local time; only the
    // internet profile (full date, time, zone; an optional fraction) is an instant.
    static const QRegularExpression form(
        uR"(\A(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})\z)"_s);
    const QRegularExpressionMatch match = form.match(value.toString());
    if (!match.hasMatch())
        return std::nullopt;
    // Milliseconds are what an instant keeps here; longer fractions are cut, shorter padded.
    QString fraction = match.captured(2).mid(1).left(3);
    if (!match.captured(2).isEmpty())
        fraction = fraction.leftJustified(3, u'0');
    const QString text =
        match.captured(1) + (fraction.isEmpty() ? QString() : u'.' + fraction) + match.captured(3);
    const QDateTime parsed =
        QDateTime::fromString(text, fraction.isEmpty() ? Qt::ISODate : Qt::ISODateWithMs);
    if (!parsed.isValid())
        return std::nullopt;
    return parsed.toUTC();
}
