/*
 * Stores user settings as one JSON object in a file, cached in memory behind a mutex. The first
 * read for a path loads the file; setValue and remove change the cache and queue at most one
 * pending write on a serial queue, and that write copies the values and saves them atomically.
 * open() waits for pending writes and hands out a QSettings on the same file in a registered JSON
 * format, forcing the cache to reload afterwards. Change signals go out after the lock is
 * released.
 */
#include "UserDefaults.h"

#include "RegularFile.h"
#include "SerialQueue.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <mutex>

namespace {

bool readJson(QIODevice &device, QSettings::SettingsMap &map) {
    const QByteArray bytes = device.readAll();
    // A missing or blank file reads as no settings, not as an error.
    if (bytes.trimmed().isEmpty())
        return true;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Anything but a JSON object, such as an array or broken text, fails the read.
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    map = doc.object().toVariantMap();
    return true;
}

QByteArray jsonBytes(const QSettings::SettingsMap &map) {
    return QJsonDocument(QJsonObject::fromVariantMap(map)).toJson(QJsonDocument::Indented);
}

bool writeJson(QIODevice &device, const QSettings::SettingsMap &map) {
    return device.write(jsonBytes(map)) >= 0;
}

QSettings::Format jsonFormat() {
    // The format is registered once and reused by every QSettings made here.
    static const QSettings::Format format =
        QSettings::registerFormat(QStringLiteral("json"), readJson, writeJson);
    return format;
}

struct Store {
    std::mutex lock;
    QString testFile;
    // The file `values` came from; empty until first read.
    QString loadedFrom;
    QSettings::SettingsMap values;
    bool writeQueued = false;
    // Last, so it finishes the queued writes before the rest goes.
    SerialQueue writes{"defaults"};
};

Store &store() {
    static Store instance;
    return instance;
}

QString currentPath(const Store &s) {
    // A test file, when set, replaces the user's configuration path.
    if (!s.testFile.isEmpty())
        return s.testFile;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/lumo-k5/lumo-k5.json");
}

// Callers hold the lock.
QSettings::SettingsMap &loaded(Store &s) {
    const QString path = currentPath(s);
    // Reloads only when the path changed since the last read or loadedFrom was cleared; a file
    // that will not open leaves the values empty.
    if (s.loadedFrom != path) {
        s.values.clear();
        // The settings file is ours, but a FIFO put in its place must not hold the caller.
        QFile file(path);
        if (RegularFile::open(file) && !readJson(file, s.values))
            s.values.clear();
        s.loadedFrom = path;
    }
    return s.values;
}

void writeQueued() {
    Store &s = store();
    QString path;
    QSettings::SettingsMap values;
    {
        std::lock_guard lock(s.lock);
        if (!s.writeQueued)
            return;
        // The flag is cleared under the lock before the write, so a change made while it runs
        // queues another write. The copy lets the file be written without holding the lock.
        s.writeQueued = false;
        path = s.loadedFrom.isEmpty() ? currentPath(s) : s.loadedFrom;
        values = s.values;
    }
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    // QSaveFile replaces the file only on commit, so a failed open or write leaves the old file
    // whole.
    if (file.open(QIODevice::WriteOnly) && file.write(jsonBytes(values)) >= 0)
        file.commit();
}

// Callers hold the lock and changed the values.
void scheduleWrite(Store &s) {
    // Coalesces: many changes before the queue runs cause a single write of the latest values.
    if (s.writeQueued)
        return;
    s.writeQueued = true;
    s.writes.async(writeQueued);
    // Registered once, at the first write, and only when an application object exists then, so
    // pending writes finish when the application is torn down.
    static const bool flushAtExit = [] {
        if (QCoreApplication::instance())
            qAddPostRoutine(UserDefaults::flush);
        return true;
    }();
    (void)flushAtExit;
}

} // namespace

namespace UserDefaults {

void flush() {
    // Empty work queued behind every pending write: returning means they have all finished.
    store().writes.sync([] {});
}

std::unique_ptr<QSettings> open() {
    // Pending writes reach the file first, so the QSettings reads current values.
    flush();
    Store &s = store();
    std::lock_guard lock(s.lock);
    const QString path = currentPath(s);
    // Read the file again next time: the caller may change it through this object.
    s.loadedFrom.clear();
    return std::make_unique<QSettings>(path, jsonFormat());
}

QVariant value(const QString &key, const QVariant &fallback) {
    Store &s = store();
    std::lock_guard lock(s.lock);
    return loaded(s).value(key, fallback);
}

Notifier &notifier() {
    // Made once and never deleted; moved to the application's thread when there is one.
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
        Store &s = store();
        std::lock_guard lock(s.lock);
        QSettings::SettingsMap &values = loaded(s);
        const auto it = values.constFind(key);
        // Storing an equal value writes nothing and signals nothing.
        if (it != values.constEnd() && *it == value)
            return;
        values.insert(key, value);
        scheduleWrite(s);
    }
    // Emitted after the lock is released, so a slot may call value() without waiting on the lock
    // held by this thread.
    emit notifier().changed(key);
}

void remove(const QString &key) {
    {
        Store &s = store();
        std::lock_guard lock(s.lock);
        // As QSettings does, the key goes with every key below it.
        QSettings::SettingsMap &values = loaded(s);
        const QString below = key + QLatin1Char('/');
        const auto removed = values.removeIf(
            [&](const auto &entry) { return entry.key() == key || entry.key().startsWith(below); });
        // Nothing matched: no write and no signal.
        if (removed == 0)
            return;
        scheduleWrite(s);
    }
    emit notifier().changed(key);
}

bool boolOr(const QString &key, bool fallback) {
    const QVariant v = value(key);
    // Only a stored bool counts; the text "true" gives the fallback.
    return v.typeId() == QMetaType::Bool ? v.toBool() : fallback;
}

// Any value QVariant converts to true counts as true; a missing key gives false.
bool boolValue(const QString &key) { return value(key).toBool(); }

void setFileForTesting(const QString &path) {
    // Pending writes finish into the old file before the path changes, and clearing loadedFrom
    // makes the next access read the new file.
    flush();
    Store &s = store();
    std::lock_guard lock(s.lock);
    s.testFile = path;
    s.loadedFrom.clear();
}

} // namespace UserDefaults
