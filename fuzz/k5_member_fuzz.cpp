// What the member service sends back and the program keeps: the workbench status, a stored web
// session, the diagnostics report. Reading the status never fails; a session is refused or
// holds only cookie octets and writes back equal; a report is refused with its sentence or
// gives at most ten rows.
#include "FuzzTarget.h"

#include "k5/K5BackendReading.h"
#include "k5/K5DiagnosticsReport.h"
#include "k5/K5WebSession.h"

#include <QJsonDocument>
#include <QJsonObject>

LUMO_FUZZ_TARGET(k5_member) {
    const QByteArray bytes = Fuzz::bytes(data, size);
    if (const auto session = K5WebSession::fromJson(bytes)) {
        FUZZ_CHECK(K5WebSession::isCookieValue(session.value().token));
        FUZZ_CHECK(K5WebSession::isCookieValue(session.value().csrf));
        const auto again = K5WebSession::fromJson(session.value().toJson());
        FUZZ_CHECK(again && again.value() == session.value());
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return 0;
    const QJsonObject reply = document.object();
    const K5BackendReading reading = K5BackendReading::fromJson(reply);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    FUZZ_CHECK(!reading.qwen.label(now).isEmpty() && !reading.k5.label(now).isEmpty());
    for (const auto &count :
         {reading.running, reading.queued, reading.qwen.running, reading.k5.queued})
        FUZZ_CHECK(!count || *count >= 0);
    if (const auto summary = K5DiagnosticsReport::read(reply)) {
        FUZZ_CHECK(summary.value().rows.size() <= K5DiagnosticsReport::maxRows);
        FUZZ_CHECK(!K5DiagnosticsReport::write(reply).isEmpty());
    } else {
        FUZZ_CHECK(!summary.message().isEmpty());
    }
    return 0;
}
