// What a test agent logged with --log: one JSON message per line, as it read them.
#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QStringList>

// Every message the agent read, oldest first.
inline QList<QJsonObject> acpAgentLog(const QString &path) {
    QList<QJsonObject> messages;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return messages;
    for (const QByteArray &line : file.readAll().split('\n'))
        if (!line.isEmpty())
            messages.append(QJsonDocument::fromJson(line).object());
    return messages;
}

inline QStringList acpAgentMethods(const QString &path) {
    QStringList methods;
    for (const QJsonObject &message : acpAgentLog(path))
        methods.append(message.value(QLatin1String("method")).toString());
    return methods;
}
