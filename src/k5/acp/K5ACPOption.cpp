/*
 * Filters an ACP session's configuration options down to model and thinking selects and strips out
 * values that grant permissions. list keeps each element that fromJson accepts, in order. fromJson
 * checks an option's shape and decides by its declared category, or else by words in its id and
 * name. It then gathers choices from flat or grouped lists, sorting them through
 * isPermissionValue. Every word test is a lowercase substring match over the id and name joined by
 * a space.
 */
#include "k5/acp/K5ACPOption.h"

#include <QJsonArray>

namespace {

// An empty array counts as an array of objects.
bool arrayOfObjects(const QJsonValue &value) {
    if (!value.isArray())
        return false;
    for (const QJsonValue &element : value.toArray())
        if (!element.isObject())
            return false;
    return true;
}

// For example, the id "reasoning_effort" contains "reason", so the option qualifies.
bool aboutModelOrThinking(const QString &id, const QString &name) {
    const QString words = (id + u' ' + name).toLower();
    for (const char16_t *word : {u"model", u"think", u"thought", u"reason", u"模型", u"思考"})
        if (words.contains(QString::fromUtf16(word)))
            return true;
    return false;
}

} // namespace

// Substring matches, so "approv" catches both approve and approval, and "acceptEdits" lowers to
// "acceptedits" before it is compared.
bool K5ACPOption::isPermissionValue(const QString &id, const QString &name) {
    const QString words = (id + u' ' + name).toLower();
    for (const char16_t *word :
         {u"access", u"permission",  u"sandbox",      u"yolo",     u"bypass",
          u"approv", u"danger",      u"read-only",    u"readonly", u"read only",
          u"write",  u"acceptedits", u"accept edits", u"dontask",  u"don't ask",
          u"trust",  u"权限",        u"沙箱",         u"只读",     u"读写"})
        if (words.contains(QString::fromUtf16(word)))
            return true;
    return false;
}

std::optional<K5ACPOption> K5ACPOption::fromJson(const QJsonObject &json) {
    const QJsonValue type = json.value(QLatin1String("type"));
    const QJsonValue id = json.value(QLatin1String("id"));
    const QJsonValue name = json.value(QLatin1String("name"));
    const QJsonValue current = json.value(QLatin1String("currentValue"));
    const QJsonValue options = json.value(QLatin1String("options"));
    // Only a string "select" with a non-empty string id, a string name, a string current value and
    // an options array of objects goes on.
    if (type.toString() != QLatin1String("select") || !type.isString() || !id.isString() ||
        id.toString().isEmpty() || !name.isString() || !current.isString() ||
        !arrayOfObjects(options))
        return std::nullopt;
    // The declared category decides: an agent may call its permission mode "Model sandbox".
    const QString category = json.value(QLatin1String("category")).toString().toLower();
    // Case does not matter, so "Model" counts as "model"; any other declared category is refused
    // even when the option's name mentions the model.
    const bool declared = !category.isEmpty();
    if (declared && category != QLatin1String("model") &&
        category != QLatin1String("thought_level"))
        return std::nullopt;
    if (!declared && !aboutModelOrThinking(id.toString(), name.toString()))
        return std::nullopt;

    K5ACPOption option{id.toString(), name.toString(), current.toString(), {}};
    bool permissionOffered = false;
    // Entries without a string value and a string name are skipped; permission values are dropped
    // but remembered.
    const auto take = [&option, &permissionOffered](const QJsonObject &element) {
        const QJsonValue value = element.value(QLatin1String("value"));
        const QJsonValue label = element.value(QLatin1String("name"));
        if (!value.isString() || !label.isString())
            return;
        // A permission or mode value is never offered, whatever its option is called.
        if (isPermissionValue(value.toString(), label.toString()))
            permissionOffered = true;
        else
            option.choices.append({value.toString(), label.toString()});
    };
    for (const QJsonValue &element : options.toArray()) {
        const QJsonObject object = element.toObject();
        const QJsonValue group = object.value(QLatin1String("options"));
        // An element whose own "options" is an array of objects is a group, and only its inner
        // entries are taken, one level deep; an empty inner array therefore adds nothing, not even
        // the element itself.
        if (arrayOfObjects(group)) {
            for (const QJsonValue &inner : group.toArray())
                take(inner.toObject());
        } else {
            take(object);
        }
    }
    // Without a category, an option whose choices grant permissions is not about the model.
    if (!declared && permissionOffered)
        return std::nullopt;
    // With a declared category, the option is kept even when permission values were dropped, and
    // it may end up with no choices.
    return option;
}

// Anything but an array of objects gives an empty list.
QList<K5ACPOption> K5ACPOption::list(const QJsonValue &value) {
    QList<K5ACPOption> options;
    if (!arrayOfObjects(value))
        return options;
    for (const QJsonValue &element : value.toArray())
        if (std::optional<K5ACPOption> option = fromJson(element.toObject()))
            options.append(*option);
    return options;
}
