// The program's updater: reads the feed over HTTPS, picks the newest release, and when it is
// newer than the running one and the user agrees, downloads it, checks its signature, unpacks
// it and installs it into the program folder, reporting each step to the user driver. It
// remembers the last check, the automatic-check choices and a skipped version in the user
// defaults. Main thread only; the unpacking and the install run on a worker.
#pragma once

#include "platform/update/UpdateUserDriver.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>

#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTemporaryDir;

struct UpdaterConfig {
    // As written: only an address whose scheme is exactly "https" starts the updater.
    QString feedUrl;
    // Base64 of the 32-byte Ed25519 public key.
    QByteArray publicKey;
    QString installedVersion;
    QString installedBuild;
    // The folder the release archive unpacks into.
    QString programDir;
    // When not empty, the only certificates trusted for the feed and downloads (tests).
    QList<QSslCertificate> trustedCertificates;
};

class Updater : public QObject {
    Q_OBJECT
  public:
    static constexpr const char *lastCheckKey = "updateLastCheck";
    static constexpr const char *checksAutomaticallyKey = "updateChecksAutomatically";
    static constexpr const char *downloadsAutomaticallyKey = "updateDownloadsAutomatically";
    static constexpr const char *skippedVersionKey = "updateSkippedVersion";

    Updater(UpdaterConfig config, UpdateUserDriver &driver, QObject *parent = nullptr);
    ~Updater() override;

    // Empty when the updater may start with this configuration, else why not.
    static QString configError(const UpdaterConfig &config);
    // Validates the configuration; on success a check may run (and an automatic one is
    // scheduled when due). False leaves the updater unusable.
    bool start(QString *error = nullptr);
    bool isStarted() const { return m_started; }

    // Started and no check or download is running.
    bool canCheck() const { return m_started && !m_busy; }
    // A check the user asked for: every outcome is shown.
    void checkForUpdates();
    // A check of its own: only a newer release is shown, and a skipped one is not.
    void checkInBackground();

    bool checksAutomatically() const;
    void setChecksAutomatically(bool on);
    bool allowsAutomaticUpdates() const { return m_started; }
    bool downloadsAutomatically() const;
    void setDownloadsAutomatically(bool on);
    std::optional<QDateTime> lastCheckDate() const;

  signals:
    void canCheckChanged(bool canCheck);
    void lastCheckDateChanged();
    // The new release is in the program folder; the application relaunches itself.
    void installed(const QString &version);

  private:
    void check(bool userInitiated);
    void feedArrived(QNetworkReply *reply, bool userInitiated);
    void download(const UpdateItem &item);
    void downloadArrived(QNetworkReply *reply, const UpdateItem &item);
    void unpacked(const UpdateItem &item, const QStringList &files, const QString &error);
    void install(const UpdateItem &item, const QStringList &files);
    void fail(const QString &description, const QString &suggestion = {});
    void finish();
    void setBusy(bool busy);
    QNetworkReply *get(const QUrl &url);

    UpdaterConfig m_config;
    UpdateUserDriver &m_driver;
    QNetworkAccessManager *m_network;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QTemporaryDir> m_work;
    bool m_started = false;
    bool m_busy = false;
    quint64 m_generation = 0;
};
