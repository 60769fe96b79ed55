// What a connected ACP session offers: image support and the configuration options a person
// may choose. Only model choice and reasoning or thinking settings are kept, so an agent's
// other selects (its permission "mode" above all) can never be reached through them, whatever
// they are called.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

struct K5ACPOption {
    struct Choice {
        QString id; // the value to send
        QString name;
        bool operator==(const Choice &) const = default;
    };

    QString id; // never empty
    QString name;
    QString current;
    QList<Choice> choices;

    // One "select" option about the model or thinking, decided by its declared category
    // ("model" or "thought_level"); one without a category only when its id or name is about
    // the model or thinking and none of its choices grants a permission. A permission or mode
    // value is never among the choices, whatever its option is called. None for anything else.
    static std::optional<K5ACPOption> fromJson(const QJsonObject &json);
    // Whether a value (its id and label) grants a permission or picks a mode: "full-access",
    // "read-only", "bypassPermissions", "acceptEdits", sandbox and approval settings.
    static bool isPermissionValue(const QString &id, const QString &name);
    // The qualifying options of a "configOptions" array, in order; empty for anything else.
    static QList<K5ACPOption> list(const QJsonValue &value);

    bool operator==(const K5ACPOption &) const = default;
};

struct K5ACPReady {
    bool supportsImage = false;
    QList<K5ACPOption> options;
    bool operator==(const K5ACPReady &) const = default;
};
