/*
 * Fetches the member diagnostics report, checks its shape and derives the summary, rows, saved
 * JSON and collection time shown on the sheet. `K5DiagnosticsLoad::start` clears the state, takes
 * the credential and launches `diagnosticsFetch`. Its callback passes the reply to `answered` only
 * while its load number still equals `m_load`, which `reload` raises. `answered` accepts the reply
 * only if the credential is unchanged since the request. Both `answered` and `fail` clear busy and
 * emit `changed`.
 */
#include "k5/K5DiagnosticsReport.h"

#include "k5/K5Credentials.h"
#include "k5/K5Gateway.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTimeZone>

#include <qcoro/qcorotask.h>

namespace {

bool diagnosticsArrayOfObjects(const QJsonValue &value) {
    if (!value.isArray())
        return false;
    // An empty array passes.
    for (const QJsonValue &element : value.toArray())
        if (!element.isObject())
            return false;
    return true;
}

bool diagnosticsFlag(const QJsonObject &reply, QLatin1String key) {
    const QJsonValue value = reply.value(key);
    // A missing or non-boolean flag counts as false.
    return value.isBool() && value.toBool();
}

// The gateway lives in the coroutine's frame for as long as the request runs.
QCoro::Task<K5Result<QJsonObject>> diagnosticsFetch(K5Gateway gateway) {
    const QString path = K5DiagnosticsReport::path;
    const QByteArray method = "GET";
    const std::optional<QJsonObject> noBody;
    const std::optional<QString> noKey;
    co_return co_await gateway.json(path, method, noBody, noKey);
}

} // namespace

namespace K5DiagnosticsReport {

K5Result<Summary> read(const QJsonObject &reply) {
    const QJsonValue scope = reply.value(QLatin1String("scope"));
    const QJsonValue failures = reply.value(QLatin1String("failures"));
    const QJsonValue requestFailures = reply.value(QLatin1String("request_failures"));
    // Every check must pass, or the single changed-or-malformed sentence is returned. "scope" must
    // be exactly "member", "generated_at" any string (parsed only later), and both lists arrays of
    // objects.
    if (!scope.isString() || scope.toString() != QLatin1String("member") ||
        !reply.value(QLatin1String("generated_at")).isString() ||
        !diagnosticsArrayOfObjects(failures) || !diagnosticsArrayOfObjects(requestFailures))
        return K5Problem{changedOrMalformed};
    const bool truncated = diagnosticsFlag(reply, QLatin1String("failures_truncated")) ||
                           diagnosticsFlag(reply, QLatin1String("request_failures_truncated"));
    Summary summary;
    // The counts are array lengths. For example, 3 failures and 12 request failures, not
    // truncated, give "工作流失败 3 条，近七天模型请求失败 12 条。". When truncated, "（仅最近记录）" replaces the final
    // period.
    summary.description =
        QStringLiteral("工作流失败 ") + QString::number(failures.toArray().size()) +
        QStringLiteral(" 条，近七天模型请求失败 ") +
        QString::number(requestFailures.toArray().size()) + QStringLiteral(" 条") +
        (truncated ? QStringLiteral("（仅最近记录）") : QStringLiteral("。"));
    const QJsonArray list = failures.toArray();
    // Takes at most `maxRows` (10) rows, in array order.
    for (qsizetype i = 0; i < std::min<qsizetype>(maxRows, list.size()); ++i) {
        const QJsonObject failure = list[i].toObject();
        QStringList parts;
        // Non-string fields are skipped, so a row may hold fewer than three parts or be empty.
        for (const char *key : {"failed_at", "workflow_id", "code"}) {
            const QJsonValue value = failure.value(QLatin1String(key));
            if (value.isString())
                parts << value.toString();
        }
        summary.rows << parts.join(QStringLiteral(" · "));
    }
    return summary;
}

QByteArray write(const QJsonObject &reply) {
    return QJsonDocument(reply).toJson(QJsonDocument::Indented);
}

QString collectedMessage(const QString &generatedAt) {
    // Date and time with "-" and ":", fractional seconds, and "Z" or an offset without a colon.
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})\.(\d{1,9})(Z|[+-]\d{4})$)"));
    const QRegularExpressionMatch match = form.match(generatedAt);
    QDateTime instant;
    if (match.hasMatch()) {
        QDateTime local = QDateTime::fromString(match.captured(1), Qt::ISODate);
        const QString zone = match.captured(3);
        int offset = 0;
        if (zone != QLatin1String("Z")) {
            const int hours = zone.mid(1, 2).toInt();
            // In "+hhmm" the minutes sit at index 3–4. "+0530" gives 19800 s.
            const int minutes = zone.mid(3, 2).toInt();
            offset = (hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1);
            // An impossible offset invalidates the time, so the raw text is shown instead.
            if (hours > 23 || minutes > 59)
                local = QDateTime();
        }
        if (local.isValid()) {
            local.setTimeZone(QTimeZone(offset));
            // The fraction is cut or padded to milliseconds. ".5" gives "500", so 500 ms, and
            // ".123456" gives 123 ms.
            const int millis = match.captured(2).left(3).leftJustified(3, u'0').toInt();
            instant = local.addMSecs(millis);
        }
    }
    if (!instant.isValid())
        return QStringLiteral("采集于 ") + generatedAt;
    return QStringLiteral("采集于 ") +
           QLocale().toString(instant.toLocalTime(), QLocale::ShortFormat);
}

K5Result<K5Done> save(const QByteArray &report, const QString &file) {
    // QSaveFile writes to a temporary file and replaces the target only on commit. cancelWriting
    // discards it, leaving any earlier file untouched.
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return K5PlatformError{out.errorString()};
    if (out.write(report) != report.size()) {
        const QString error = out.errorString();
        out.cancelWriting();
        return K5PlatformError{error};
    }
    if (!out.commit())
        return K5PlatformError{out.errorString()};
    return K5Done{};
}

} // namespace K5DiagnosticsReport

// The first load starts in the constructor, so a new sheet is busy from the start.
K5DiagnosticsLoad::K5DiagnosticsLoad(QObject *parent) : QObject(parent) { start(); }

void K5DiagnosticsLoad::reload() {
    // Raising the number first makes the earlier load's callback drop its answer.
    ++m_load;
    start();
}

void K5DiagnosticsLoad::start() {
    m_busy = true;
    // Clearing before the request means a failing reload shows no rows from the previous report.
    m_report.reset();
    m_rows.clear();
    m_description.clear();
    m_message.clear();
    emit changed();
    K5Result<QString> credential = K5Credentials::current();
    // Without a credential the load fails at once and sends nothing.
    if (!credential)
        return fail(credential.message());
    const int load = m_load;
    QCoro::connect(
        diagnosticsFetch(K5Gateway(credential.value())), this,
        [this, load, credential = credential.value()](const K5Result<QJsonObject> &reply) {
            // A load replaced by a newer one writes nothing.
            if (load == m_load)
                answered(credential, reply);
        });
}

void K5DiagnosticsLoad::answered(const QString &credential, const K5Result<QJsonObject> &reply) {
    if (!reply)
        return fail(reply.message());
    // A report fetched with one credential is not shown once another credential has taken its
    // place.
    const K5Result<QString> now = K5Credentials::current();
    if (!now)
        return fail(now.message());
    if (now.value() != credential)
        return fail(K5DiagnosticsReport::changedOrMalformed);
    K5Result<K5DiagnosticsReport::Summary> summary = K5DiagnosticsReport::read(reply.value());
    if (!summary)
        return fail(summary.message());
    m_description = summary.value().description;
    m_rows = summary.value().rows;
    // The exportable report is kept only after `read` has accepted its shape.
    m_report = K5DiagnosticsReport::write(reply.value());
    m_message = K5DiagnosticsReport::collectedMessage(
        reply.value().value(QLatin1String("generated_at")).toString());
    m_busy = false;
    emit changed();
}

void K5DiagnosticsLoad::fail(const QString &message) {
    m_message = message;
    m_busy = false;
    emit changed();
}

void K5DiagnosticsLoad::exportTo(const QString &file) {
    // Without a report, nothing happens: the message is unchanged and no signal is sent.
    if (!m_report)
        return;
    const K5Result<K5Done> saved = K5DiagnosticsReport::save(*m_report, file);
    m_message = saved ? QStringLiteral("报告已保存。") : saved.message();
    emit changed();
}
