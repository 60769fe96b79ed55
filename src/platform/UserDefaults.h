// The user's settings: QSettings in the config folder under organisation "lumo-k5", in a
// JSON file so Booleans and numbers keep their types (the INI backend reads them back as
// strings). Any thread; locks inside.
//
// Values are kept in memory; a change is written to the file on a serial background queue,
// and changes that arrive before the queue gets to them go out as one write. The writes
// durably replace the file (fsync), which must not hold the thread that changed the value.
// flush() waits for them; it also runs when the application object is destroyed.
#pragma once

#include <QObject>
#include <QSettings>
#include <QString>
#include <QVariant>

#include <memory>

namespace UserDefaults {

// Announces every change made through setValue() and remove(), so views follow a setting
// ("appearance", "timeStyle") without polling. Emitted on the thread that made the change;
// the object itself lives on the main thread. Writes through open() are not seen.
class Notifier : public QObject {
    Q_OBJECT

  signals:
    void changed(const QString &key);
};
Notifier &notifier();

// A settings object over the user's defaults file, after the pending writes. Values written
// through it are read back by value() once it is gone.
std::unique_ptr<QSettings> open();

// Waits until every change made so far is in the file.
void flush();

QVariant value(const QString &key, const QVariant &fallback = {});
// Both announce the key when the stored value really changed.
void setValue(const QString &key, const QVariant &value);
void remove(const QString &key);

// The stored value when it is a Boolean, else `fallback` ("skimming", "thumbnails",
// "autosave" read this way with true).
bool boolOr(const QString &key, bool fallback);
// The settings' own Boolean reading: false when absent.
bool boolValue(const QString &key);

// Points the defaults at another file (tests); an empty path restores the user's file.
void setFileForTesting(const QString &path);

} // namespace UserDefaults
