// What a connected ACP session offers: image support and the configuration options a person
// may choose. Only model choice and reasoning or thinking settings are kept, so an agent's
// other selects (its permission "mode" above all) can never be reached through them.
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

    // One "select" option about the model or thinking; none for anything else.
    static std::optional<K5ACPOption> fromJson(const QJsonObject &json);
    // The qualifying options of a "configOptions" array, in order; empty for anything else.
    static QList<K5ACPOption> list(const QJsonValue &value);

    bool operator==(const K5ACPOption &) const = default;
};

struct K5ACPReady {
    bool supportsImage = false;
    QList<K5ACPOption> options;
    bool operator==(const K5ACPReady &) const = default;
};
