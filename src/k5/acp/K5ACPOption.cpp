#include "k5/acp/K5ACPOption.h"

#include <QJsonArray>

namespace {

bool arrayOfObjects(const QJsonValue &value) {
    if (!value.isArray())
        return false;
    for (const QJsonValue &element : value.toArray())
        if (!element.isObject())
            return false;
    return true;
}

bool aboutModelOrThinking(const QString &category, const QString &id, const QString &name) {
    if (category == QLatin1String("model") || category == QLatin1String("thought_level"))
        return true;
    const QString words = (id + u' ' + name).toLower();
    for (const char16_t *word : {u"model", u"think", u"thought", u"reason", u"模型", u"思考"})
        if (words.contains(QString::fromUtf16(word)))
            return true;
    return false;
}

} // namespace

std::optional<K5ACPOption> K5ACPOption::fromJson(const QJsonObject &json) {
    const QJsonValue type = json.value(QLatin1String("type"));
    const QJsonValue id = json.value(QLatin1String("id"));
    const QJsonValue name = json.value(QLatin1String("name"));
    const QJsonValue current = json.value(QLatin1String("currentValue"));
    const QJsonValue options = json.value(QLatin1String("options"));
    if (type.toString() != QLatin1String("select") || !type.isString() || !id.isString() ||
        id.toString().isEmpty() || !name.isString() || !current.isString() ||
        !arrayOfObjects(options))
        return std::nullopt;
    const QString category = json.value(QLatin1String("category")).toString().toLower();
    if (!aboutModelOrThinking(category, id.toString(), name.toString()))
        return std::nullopt;

    K5ACPOption option{id.toString(), name.toString(), current.toString(), {}};
    const auto take = [&option](const QJsonObject &element) {
        const QJsonValue value = element.value(QLatin1String("value"));
        const QJsonValue label = element.value(QLatin1String("name"));
        if (value.isString() && label.isString())
            option.choices.append({value.toString(), label.toString()});
    };
    for (const QJsonValue &element : options.toArray()) {
        const QJsonObject object = element.toObject();
        const QJsonValue group = object.value(QLatin1String("options"));
        if (arrayOfObjects(group)) {
            for (const QJsonValue &inner : group.toArray())
                take(inner.toObject());
        } else {
            take(object);
        }
    }
    return option;
}

QList<K5ACPOption> K5ACPOption::list(const QJsonValue &value) {
    QList<K5ACPOption> options;
    if (!arrayOfObjects(value))
        return options;
    for (const QJsonValue &element : value.toArray())
        if (std::optional<K5ACPOption> option = fromJson(element.toObject()))
            options.append(*option);
    return options;
}
