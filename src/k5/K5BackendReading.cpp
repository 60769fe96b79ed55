/*
 * Turns the workbench status JSON into a K5BackendReading whose members are simply absent when a
 * value is missing or has the wrong type, and formats its parts as text. `fromJson` reads the
 * top-level time, the two model objects through `Model::fromJson`, the queue counts and the
 * admission fields. Every time and count passes through the shared `timestamp` and `count`
 * parsers. `Model::label` and `isFresh` both compare an observed time with a caller-given now,
 * allowing up to `freshSeconds` in either direction.
 */
#include "k5/K5BackendReading.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

K5BackendReading::Model K5BackendReading::Model::fromJson(const QJsonValue &value) {
    Model model;
    // A null, array, string or missing value yields a model with every field absent.
    if (!value.isObject())
        return model;
    const QJsonObject object = value.toObject();
    const QJsonValue state = object.value(QLatin1String("state"));
    if (state.isString())
        model.state = state.toString();
    model.observed = timestamp(object.value(QLatin1String("observed_at")));
    model.running = count(object.value(QLatin1String("running")));
    model.queued = count(object.value(QLatin1String("queued")));
    return model;
}

QString K5BackendReading::Model::label(const QDateTime &now) const {
    static const QList<std::pair<QString, QString>> labels{
        {QStringLiteral("ready"), QStringLiteral("就绪")},
        {QStringLiteral("running"), QStringLiteral("运行中")},
        {QStringLiteral("idle"), QStringLiteral("空闲")},
        {QStringLiteral("standby"), QStringLiteral("待命")},
        {QStringLiteral("starting"), QStringLiteral("启动中")},
        {QStringLiteral("stopping"), QStringLiteral("停止中")},
        {QStringLiteral("stopped"), QStringLiteral("已停止")},
        {QStringLiteral("unavailable"), QStringLiteral("不可用")},
        {QStringLiteral("degraded"), QStringLiteral("受限")},
        {QStringLiteral("recovering"), QStringLiteral("恢复中")}};
    const QString unconfirmed = QStringLiteral("未确认");
    // The window works both ways: a sample 91 s old and one 91 s ahead of now are both
    // unconfirmed, while exactly 90 000 ms still passes. Only the model's own observed time is
    // checked here.
    if (!observed || std::llabs(observed->msecsTo(now)) > freshSeconds * 1000 || !state)
        return unconfirmed;
    // Matching is exact and case-sensitive, so an unknown state such as "Ready" also falls through
    // to "未确认".
    for (const auto &[known, label] : labels)
        if (known == *state)
            return label;
    return unconfirmed;
}

K5BackendReading K5BackendReading::fromJson(const QJsonObject &object) {
    K5BackendReading reading;
    reading.observed = timestamp(object.value(QLatin1String("observed_at")));
    reading.qwen = Model::fromJson(object.value(QLatin1String("qwen")));
    reading.k5 = Model::fromJson(object.value(QLatin1String("k5")));
    const QJsonValue queue = object.value(QLatin1String("queue"));
    // The counts are read only from a queue object, so a queue that is an array or a number leaves
    // both counts absent.
    if (queue.isObject()) {
        reading.running = count(queue.toObject().value(QLatin1String("running")));
        reading.queued = count(queue.toObject().value(QLatin1String("queued")));
    }
    const QJsonValue admission = object.value(QLatin1String("admission"));
    if (admission.isObject()) {
        const QJsonValue blocking = admission.toObject().value(QLatin1String("blocking"));
        const QJsonValue message = admission.toObject().value(QLatin1String("message"));
        // Only a real JSON boolean counts: a 0 or 1 leaves `blocking` absent.
        if (blocking.isBool())
            reading.blocking = blocking.toBool();
        if (message.isString())
            reading.message = message.toString();
    }
    return reading;
}

bool K5BackendReading::isFresh(const QDateTime &now) const {
    // A reading without an observed time is never fresh.
    return observed && std::llabs(observed->msecsTo(now)) <= freshSeconds * 1000;
}

std::optional<QDateTime> K5BackendReading::timestamp(const QJsonValue &value) {
    if (!value.isString())
        return std::nullopt;
    // Extended form only: dashes, "T", colons, and "Z" or an offset with a colon.
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2})(\.\d+)?(Z|[+-]\d{2}:\d{2})$)"));
    const QRegularExpressionMatch match = form.match(value.toString());
    if (!match.hasMatch())
        return std::nullopt;
    // The zone is not in the first capture, so the wall-clock fields are parsed here and checked
    // for impossible dates such as month 13. The zone is attached afterwards.
    QDateTime instant = QDateTime::fromString(match.captured(1), Qt::ISODate);
    if (!instant.isValid())
        return std::nullopt;
    const QString zone = match.captured(3);
    int offset = 0;
    if (zone != QLatin1String("Z")) {
        // In "+hh:mm" the hours sit at index 1–2 and the minutes at 4–5. For example, "-05:30"
        // gives -(5·3600 + 30·60) = -19800 s.
        const int hours = zone.mid(1, 2).toInt();
        const int minutes = zone.mid(4, 2).toInt();
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        offset = (hours * 3600 + minutes * 60) * (zone.startsWith(u'-') ? -1 : 1);
    }
    // setTimeZone keeps the wall-clock fields and reinterprets them in the written offset.
    instant.setTimeZone(QTimeZone(offset));
    // The fraction is added as milliseconds after the zone is fixed. ".25" adds 250 ms, and
    // ".0005" rounds half away from zero to 1 ms.
    if (!match.captured(2).isEmpty())
        instant = instant.addMSecs(qint64(std::llround(match.captured(2).toDouble() * 1000.0)));
    // The result is always in UTC, whatever offset was written.
    return instant.toUTC();
}

std::optional<qint64> K5BackendReading::count(const QJsonValue &value) {
    // isDouble is true for every JSON number, so booleans and numeric strings are rejected here.
    if (!value.isDouble())
        return std::nullopt;
    const double number = value.toDouble();
    // 2^63 itself is out of range.
    if (!(number >= 0.0) || number >= 9223372036854775808.0 || number != std::floor(number))
        return std::nullopt;
    return qint64(number);
}

QString K5BackendReading::countText(const std::optional<qint64> &running,
                                    const std::optional<qint64> &queued) {
    // For example, running 2 with queued absent gives "2 运行 / 未知 排队".
    const auto text = [](const std::optional<qint64> &n) {
        return n ? QString::number(*n) : QStringLiteral("未知");
    };
    return text(running) + QStringLiteral(" 运行 / ") + text(queued) + QStringLiteral(" 排队");
}

QString K5BackendReading::timeOfDay(const QDateTime &instant) {
    // A default-constructed QLocale is the application's default locale.
    const QLocale locale;
    // The locale's long time without its zone name.
    QString format = locale.timeFormat(QLocale::LongFormat);
    // Removes each run of "t" (the zone name) together with the spaces around it. "h:mm:ss AP t"
    // becomes "h:mm:ss AP".
    static const QRegularExpression zone(QStringLiteral(R"(\s*t+\s*)"));
    format.remove(zone);
    // The instant is converted to local time before its time of day is taken.
    return locale.toString(instant.toLocalTime().time(), format.trimmed());
}
