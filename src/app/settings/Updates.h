// The one object through which the menus and the settings window reach updates: it starts the
// updater (1 s after launching, never when an argument begins with "--", never without an
// https feed and a key), checks on request and tells what the Updates page shows. The feed
// address, public key and build number are build settings, empty by default: such a build
// gets its updates from the system's package manager. Main thread only.
#pragma once

#include "app/settings/UpdateDriver.h"
#include "platform/update/Updater.h"

#include <QDateTime>
#include <QObject>
#include <QSslCertificate>

#include <functional>
#include <memory>
#include <optional>

class Updates : public QObject {
    Q_OBJECT
  public:
    // What the build says about itself (the other platform's bundle entries).
    struct Source {
        QString feedUrl;
        QByteArray publicKey;
        QString name = QStringLiteral("lumo-k5");
        // Shown as "1.4 (212)"; none gives "Development" and "—".
        std::optional<QString> version;
        std::optional<QString> build;
        QString programDir;
        QList<QSslCertificate> trustedCertificates;
    };
    static Source buildSource();

    explicit Updates(Source source, std::unique_ptr<UpdateDriver> driver = nullptr,
                     QObject *parent = nullptr);
    ~Updates() override;
    static Updates &shared();
    // Whether the shared updater, if one was made, is checking, downloading or installing.
    static bool sharedIsBusy();

    // Starts the updater once; the arguments include the program path.
    void start(const QStringList &arguments);
    // "Check for Updates…": the updater's check, else the plain alert of a build without one.
    void checkNow();
    // The plain alert (tests replace it).
    void setFallbackAlert(std::function<void()> show) { m_fallback = std::move(show); }

    bool isStarted() const { return m_updater != nullptr; }
    bool canCheck() const { return m_updater && m_updater->canCheck(); }
    bool checksAutomatically() const;
    void setChecksAutomatically(bool on);
    std::optional<QDateTime> lastChecked() const;
    const Source &source() const { return m_source; }
    UpdateDriver &driver() { return *m_driver; }
    Updater *updater() const { return m_updater.get(); }

    // "1.4 (212)", "Development (—)".
    static QString installedVersionText(const Source &source);

  signals:
    // canCheck, lastChecked or checksAutomatically may read otherwise.
    void changed();
    void installed(const QString &version);

  private:
    Source m_source;
    std::unique_ptr<UpdateDriver> m_driver;
    std::unique_ptr<Updater> m_updater;
    std::function<void()> m_fallback;
};
