#include "UserDefaults.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QStandardPaths>

namespace {

bool readJson(QIODevice &device, QSettings::SettingsMap &map) {
    const QByteArray bytes = device.readAll();
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    map = doc.object().toVariantMap();
    return true;
}

bool writeJson(QIODevice &device, const QSettings::SettingsMap &map) {
    const QJsonObject object = QJsonObject::fromVariantMap(map);
    return device.write(QJsonDocument(object).toJson(QJsonDocument::Indented)) >= 0;
}

QSettings::Format jsonFormat() {
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
}

QMutex testFileLock;
QString testFile;

} // namespace

namespace UserDefaults {

std::unique_ptr<QSettings> open() {
    QString path;
    {
        QMutexLocker lock(&testFileLock);
        path = testFile;
    }
    if (path.isEmpty())
        path = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/lumo-k5/lumo-k5.json");
    return std::make_unique<QSettings>(path, jsonFormat());
}

QVariant value(const QString &key, const QVariant &fallback) {
    return open()->value(key, fallback);
}

Notifier &notifier() {
    static Notifier *const instance = [] {
        auto *n = new Notifier;
        if (QCoreApplication::instance())
            n->moveToThread(QCoreApplication::instance()->thread());
        return n;
    }();
    return *instance;
}

void setValue(const QString &key, const QVariant &value) {
    {
        const auto settings = open();
        if (settings->contains(key) && settings->value(key) == value)
            return;
        settings->setValue(key, value);
    }
    emit notifier().changed(key);
}

void remove(const QString &key) {
    {
        const auto settings = open();
        if (!settings->contains(key))
            return;
        settings->remove(key);
    }
    emit notifier().changed(key);
}

bool boolOr(const QString &key, bool fallback) {
    const QVariant v = value(key);
    return v.typeId() == QMetaType::Bool ? v.toBool() : fallback;
}

bool boolValue(const QString &key) { return value(key).toBool(); }

void setFileForTesting(const QString &path) {
    QMutexLocker lock(&testFileLock);
    testFile = path;
}

} // namespace UserDefaults
