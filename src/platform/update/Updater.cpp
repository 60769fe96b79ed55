/*
 * Drives an update as a chain of asynchronous steps. check fetches the feed, and feedArrived
 * compares its newest item with the installed version. download fetches the archive,
 * downloadArrived hands it to a worker that checks the signature and unpacks it, and unpacked and
 * install finish on the main thread, while fail and finish end the paths. The generation counter,
 * shared by check and download, lets a cancelled or superseded reply be dropped when it completes,
 * and m_busy blocks a second check until finish clears it. start must succeed before any check
 * runs.
 */
#include "platform/update/Updater.h"

#include "platform/UserDefaults.h"
#include "platform/WorkPool.h"
#include "platform/update/UpdateArchive.h"
#include "platform/update/UpdateVersion.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>

namespace {

// One MiB: progress past it aborts the reply, which then reaches feedArrived as an error.
constexpr qint64 maxFeedBytes = 1 << 20;
// 86,400 seconds, one day between automatic checks.
constexpr qint64 automaticIntervalSecs = 24 * 60 * 60;

// An unparsable address counts as not https, so a reply whose final, redirected address fails this
// is rejected.
bool isHttps(const QUrl &url) { return url.isValid() && url.scheme() == u"https"; }

const QString httpsOnly = QStringLiteral("Updates are fetched over HTTPS only.");

} // namespace

// The manager is parented to the updater and goes with it.
Updater::Updater(UpdaterConfig config, UpdateUserDriver &driver, QObject *parent)
    : QObject(parent), m_config(std::move(config)), m_driver(driver),
      m_network(new QNetworkAccessManager(this)) {}

Updater::~Updater() {
    // m_reply is a QPointer, so a reply already deleted reads as null here.
    if (m_reply)
        m_reply->abort();
}

QString Updater::configError(const UpdaterConfig &config) {
    // QUrl lower-cases the scheme, so the written text is what is checked.
    if (!config.feedUrl.startsWith(QStringLiteral("https://")) ||
        !isHttps(QUrl(config.feedUrl, QUrl::StrictMode)) || QUrl(config.feedUrl).host().isEmpty())
        return QStringLiteral("The update feed's address is not an https address.");
    // A key of only whitespace counts as missing.
    if (config.publicKey.trimmed().isEmpty())
        return QStringLiteral("The update signing key is missing.");
    return {};
}

bool Updater::start(QString *error) {
    // A second call succeeds at once and leaves *error untouched.
    if (m_started)
        return true;
    const QString problem = configError(m_config);
    if (error)
        *error = problem;
    if (!problem.isEmpty())
        return false;
    m_started = true;
    emit canCheckChanged(canCheck());
    // No stored choice yet: the user is asked once, and no check is scheduled until a later start
    // finds the answer.
    if (UserDefaults::value(QString::fromLatin1(checksAutomaticallyKey)).isNull()) {
        m_driver.showUpdatePermissionRequest([this, self = QPointer(this)](bool automatic) {
            if (self)
                setChecksAutomatically(automatic);
        });
    } else if (checksAutomatically()) {
        const auto last = lastCheckDate();
        // Due when no valid date is stored or a day has passed: a check 25 hours ago gives 90,000
        // ≥ 86,400; the zero timer runs it after start returns.
        if (!last || last->secsTo(QDateTime::currentDateTimeUtc()) >= automaticIntervalSecs)
            QTimer::singleShot(0, this, &Updater::checkInBackground);
    }
    return true;
}

bool Updater::checksAutomatically() const {
    // Unset means off.
    return UserDefaults::boolOr(QString::fromLatin1(checksAutomaticallyKey), false);
}

void Updater::setChecksAutomatically(bool on) {
    UserDefaults::setValue(QString::fromLatin1(checksAutomaticallyKey), on);
}

bool Updater::downloadsAutomatically() const {
    return UserDefaults::boolOr(QString::fromLatin1(downloadsAutomaticallyKey), false);
}

void Updater::setDownloadsAutomatically(bool on) {
    UserDefaults::setValue(QString::fromLatin1(downloadsAutomaticallyKey), on);
}

std::optional<QDateTime> Updater::lastCheckDate() const {
    const QDateTime date = QDateTime::fromString(
        UserDefaults::value(QString::fromLatin1(lastCheckKey)).toString(), Qt::ISODate);
    // The date is stored as ISO text; absent or unparsable text gives none.
    return date.isValid() ? std::optional(date) : std::nullopt;
}

void Updater::checkForUpdates() { check(true); }
void Updater::checkInBackground() { check(false); }

void Updater::setBusy(bool busy) {
    // canCheckChanged fires only on a real change.
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit canCheckChanged(canCheck());
}

QNetworkReply *Updater::get(const QUrl &url) {
    QNetworkRequest request(url);
    // A redirect may move to another https address, never down to plain HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    // Given certificates replace the default authorities for both feed and downloads.
    if (!m_config.trustedCertificates.isEmpty()) {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(m_config.trustedCertificates);
        request.setSslConfiguration(ssl);
    }
    return m_network->get(request);
}

void Updater::check(bool userInitiated) {
    // Ignored before start or while a check or download runs.
    if (!canCheck())
        return;
    setBusy(true);
    // The cancel callback and the finished handler both compare this value; bumping it on cancel
    // makes the pending reply's handler drop it.
    const quint64 generation = ++m_generation;
    if (userInitiated)
        m_driver.showUserInitiatedUpdateCheck([this, self = QPointer(this), generation] {
            // Cancel acts only while this operation is still current and its reply is pending.
            if (self && generation == m_generation && m_reply) {
                ++m_generation;
                m_reply->abort();
                finish();
            }
        });
    const QUrl url(m_config.feedUrl, QUrl::StrictMode);
    QNetworkReply *reply = get(url);
    m_reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64) {
        if (received > maxFeedBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, userInitiated, generation] {
        // Deleted in every case, stale or not.
        reply->deleteLater();
        if (generation == m_generation)
            feedArrived(reply, userInitiated);
    });
}

// m_reply is cleared first because the reply is already finishing.
void Updater::feedArrived(QNetworkReply *reply, bool userInitiated) {
    m_reply = nullptr;
    if (reply->error() != QNetworkReply::NoError || !isHttps(reply->url())) {
        if (userInitiated)
            fail(QStringLiteral("The update feed couldn't be reached."),
                 isHttps(reply->url()) ? reply->errorString() : httpsOnly);
        else
            finish();
        return;
    }
    // Recorded only after a successful fetch, before parsing, so a malformed feed still counts as
    // a check.
    UserDefaults::setValue(QString::fromLatin1(lastCheckKey),
                           QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    emit lastCheckDateChanged();
    const UpdateFeedResult feed = UpdateFeed::parse(reply->readAll());
    if (!feed.error.isEmpty()) {
        if (userInitiated)
            fail(feed.error);
        else
            finish();
        return;
    }
    const std::optional<UpdateItem> item = UpdateFeed::newest(feed.items);
    const bool newer =
        item && UpdateVersion::isNewer(item->version, item->build, m_config.installedVersion,
                                       m_config.installedBuild);
    // Only background checks honour a skipped version; a check the user asks for shows it again.
    const bool skipped =
        newer && !userInitiated &&
        UserDefaults::value(QString::fromLatin1(skippedVersionKey)).toString() == item->version;
    if (!newer || skipped) {
        if (userInitiated)
            m_driver.showUpdateNotFound({QStringLiteral("You’re up to date!"), {}},
                                        [this, self = QPointer(this)] {
                                            if (self)
                                                finish();
                                        });
        else
            finish();
        return;
    }
    m_driver.showUpdateFound(*item, UpdateStage::notDownloaded,
                             [this, self = QPointer(this), item = *item](UpdateChoice choice) {
                                 if (!self)
                                     return;
                                 // An information-only item offers no download: installing just
                                 // finishes.
                                 if (choice == UpdateChoice::install && !item.informationOnly) {
                                     download(item);
                                     return;
                                 }
                                 if (choice == UpdateChoice::skip)
                                     UserDefaults::setValue(QString::fromLatin1(skippedVersionKey),
                                                            item.version);
                                 finish();
                             });
}

void Updater::download(const UpdateItem &item) {
    // Both tests run before any transfer, so a refusal costs no bandwidth.
    if (!isHttps(item.url)) {
        fail(QStringLiteral("The update wasn't downloaded."), httpsOnly);
        return;
    }
    const QFileInfo program(m_config.programDir);
    if (!program.isDir() || !program.isWritable()) {
        fail(QStringLiteral("lumo-k5 can't update itself here."),
             QStringLiteral("Its folder isn't writable. Install the update with your package "
                            "manager."));
        return;
    }
    // A new generation supersedes the check's, so the download has its own cancel window.
    const quint64 generation = ++m_generation;
    QNetworkReply *reply = get(item.url);
    m_reply = reply;
    m_driver.showDownloadInitiated([this, self = QPointer(this), generation] {
        if (self && generation == m_generation && m_reply) {
            ++m_generation;
            m_reply->abort();
            finish();
        }
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        // Reported only when the server sent a length.
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid())
            m_driver.showDownloadDidReceiveExpectedContentLength(length.toLongLong());
    });
    // Shared across progress calls to report deltas: totals of 100 then 250 report 100 then 150.
    auto shown = std::make_shared<qint64>(0);
    connect(reply, &QNetworkReply::downloadProgress, this, [this, shown](qint64 received, qint64) {
        if (received > *shown)
            m_driver.showDownloadDidReceiveData(received - *shown);
        *shown = received;
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, item, generation] {
        reply->deleteLater();
        if (generation == m_generation)
            downloadArrived(reply, item);
    });
}

void Updater::downloadArrived(QNetworkReply *reply, const UpdateItem &item) {
    m_reply = nullptr;
    if (reply->error() != QNetworkReply::NoError || !isHttps(reply->url())) {
        fail(QStringLiteral("The update couldn't be downloaded."),
             isHttps(reply->url()) ? reply->errorString() : httpsOnly);
        return;
    }
    // The whole archive is held in memory.
    const QByteArray bytes = reply->readAll();
    m_driver.showDownloadDidStartExtractingUpdate();
    // The temporary directory lives in m_work until the update is installed, declined or fails;
    // resetting it removes the directory.
    m_work = std::make_unique<QTemporaryDir>();
    if (!m_work->isValid()) {
        fail(QStringLiteral("The update couldn't be unpacked."));
        return;
    }
    const QString workDir = m_work->path();
    const QByteArray key = m_config.publicKey;
    QPointer self(this);
    // Signature check and unpacking run off the main thread on copies; the result is posted back
    // queued to the application object and dropped when the updater is gone.
    workPool().start([self, bytes, item, key, workDir] {
        const UpdateArchive::Listing listing =
            UpdateArchive::prepare(bytes, item.signature, key, workDir);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, item, listing] {
                if (self)
                    self->unpacked(item, listing.files, listing.error);
            },
            Qt::QueuedConnection);
    });
}

void Updater::unpacked(const UpdateItem &item, const QStringList &files, const QString &error) {
    if (!error.isEmpty()) {
        // The partly unpacked files are removed before the error shows.
        m_work.reset();
        fail(error);
        return;
    }
    // No intermediate extraction progress is reported; the bar jumps to full.
    m_driver.showExtractionReceivedProgress(1.0);
    m_driver.showReadyToInstallAndRelaunch(
        [this, self = QPointer(this), item, files](UpdateChoice choice) {
            if (!self)
                return;
            if (choice == UpdateChoice::install) {
                install(item, files);
                return;
            }
            // Declining removes the unpacked files.
            m_work.reset();
            finish();
        });
}

void Updater::install(const UpdateItem &item, const QStringList &files) {
    m_driver.showInstallingUpdate(false, [] {});
    // Relies on m_work still holding the directory that downloadArrived filled.
    const QString from = UpdateArchive::unpackedDir(m_work->path());
    const QString programDir = m_config.programDir;
    QPointer self(this);
    workPool().start([self, item, files, from, programDir] {
        const QString error = UpdateArchive::install(from, files, programDir);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, item, error] {
                if (!self)
                    return;
                // The directory is removed whatever the outcome.
                self->m_work.reset();
                if (!error.isEmpty()) {
                    self->fail(QStringLiteral("The update couldn't be installed."), error);
                    return;
                }
                self->m_driver.showUpdateInstalledAndRelaunched(true, [] {});
                self->finish();
                // Emitted after finish, so the updater is idle when listeners react.
                emit self->installed(item.version);
            },
            Qt::QueuedConnection);
    });
}

void Updater::fail(const QString &description, const QString &suggestion) {
    // finish waits for the user to dismiss the error, so the updater stays busy until then.
    m_driver.showUpdaterError({description, suggestion}, [this, self = QPointer(this)] {
        if (self)
            finish();
    });
}

void Updater::finish() {
    // Closes whatever the driver shows, then allows checks again.
    m_driver.dismissUpdateInstallation();
    setBusy(false);
}
