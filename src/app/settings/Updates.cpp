/*
 * Connects the build's update settings to the updater and to the UI. `buildSource` reads the
 * compile-time feed, key and build number and the running program's version. `start` makes the
 * `Updater` only when no argument begins with "--", none exists yet and the configuration passes.
 * Until then every query answers "not started", and `checkNow` shows the plain fallback alert.
 */
#include "app/settings/Updates.h"

#include "app/AppDelegate.h"
#include "app/settings/UpdateDriver.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>

using namespace Qt::StringLiterals;

#ifndef LUMO_UPDATE_FEED
// Empty unless the build defines it, which leaves the configuration invalid and the updater
// unstarted.
#define LUMO_UPDATE_FEED ""
#endif
#ifndef LUMO_UPDATE_KEY
#define LUMO_UPDATE_KEY ""
#endif
#ifndef LUMO_BUILD_NUMBER
#define LUMO_BUILD_NUMBER ""
#endif

Updates::Source Updates::buildSource() {
    Source source;
    source.feedUrl = QString::fromUtf8(LUMO_UPDATE_FEED);
    source.publicKey = QByteArray(LUMO_UPDATE_KEY);
    const QString version = QCoreApplication::applicationVersion();
    // An empty version leaves the optional unset, so the page shows "Development".
    if (!version.isEmpty())
        source.version = version;
    if (const QString build = QString::fromUtf8(LUMO_BUILD_NUMBER); !build.isEmpty())
        source.build = build;
    source.programDir = QCoreApplication::applicationDirPath();
    return source;
}

// Builds the default driver from `m_source`, not from `source`, because `source` has already been
// moved from. `m_source` is declared before `m_driver`, so it is initialised first.
Updates::Updates(Source source, std::unique_ptr<UpdateDriver> driver, QObject *parent)
    : QObject(parent), m_source(std::move(source)),
      m_driver(driver ? std::move(driver)
                      : std::make_unique<UpdateDriver>(m_source.name,
                                                       m_source.version.value_or(QString()))) {
    m_fallback = [] {
        QMessageBox box;
        // Plain text, so the strings are never read as rich text.
        box.setTextFormat(Qt::PlainText);
        box.setText(u"lumo-k5 · 本机版本"_s);
        box.setInformativeText(u"此本机构建尚未连接 lumo-k5 专用签名更新源。"_s);
        box.setStandardButtons(QMessageBox::Ok);
        box.exec();
    };
}

Updates::~Updates() = default;

namespace {
QPointer<Updates> madeUpdates;
}

Updates &Updates::shared() {
    // Made once, on first use, with the application as parent. `madeUpdates` is a guarded pointer,
    // so `sharedIsBusy` sees null when nothing was made or it is gone.
    static Updates *updates = madeUpdates = new Updates(buildSource(), nullptr, qApp);
    return *updates;
}

bool Updates::sharedIsBusy() {
    return madeUpdates && madeUpdates->isStarted() && !madeUpdates->canCheck();
}

void Updates::start(const QStringList &arguments) {
    // Starts at 1 to skip the program path. Any "--" switch means a diagnostic or tool launch, so
    // it gets no updater.
    for (qsizetype i = 1; i < arguments.size(); ++i)
        if (arguments[i].startsWith(u"--"_s))
            return;
    if (m_updater)
        return;
    UpdaterConfig config{m_source.feedUrl,
                         m_source.publicKey,
                         m_source.version.value_or(QString()),
                         m_source.build.value_or(QString()),
                         m_source.programDir,
                         m_source.trustedCertificates};
    // An invalid configuration returns silently; only a failed start is logged.
    if (!Updater::configError(config).isEmpty())
        return;
    auto updater = std::make_unique<Updater>(config, *m_driver);
    // The driver learns of the updater before `start`, since start may already reach it. On
    // failure it is cleared again, because the local `updater` is destroyed on return.
    m_driver->setUpdater(updater.get());
    QString error;
    if (!updater->start(&error)) {
        m_driver->setUpdater(nullptr);
        qWarning("The updater did not start: %s", qPrintable(error));
        return;
    }
    // `isStarted` becomes true only here, after a successful start.
    m_updater = std::move(updater);
    connect(m_updater.get(), &Updater::canCheckChanged, this, &Updates::changed);
    connect(m_updater.get(), &Updater::lastCheckDateChanged, this, &Updates::changed);
    connect(m_updater.get(), &Updater::installed, this, &Updates::installed);
    connect(m_updater.get(), &Updater::installed, this, [] {
        // The new program starts once this one has gone, so it doesn't hand its launch over
        // to the instance that is quitting.
        const QString program = QCoreApplication::applicationFilePath();
        connect(qApp, &QCoreApplication::aboutToQuit, qApp,
                [program] { QProcess::startDetached(program, {}); });
        if (AppDelegate *delegate = AppDelegate::current())
            delegate->terminate();
    });
    // The page rereads now that the updater exists.
    emit changed();
}

void Updates::checkNow() {
    if (m_updater)
        m_updater->checkForUpdates();
    else if (m_fallback)
        m_fallback();
}

bool Updates::checksAutomatically() const { return m_updater && m_updater->checksAutomatically(); }

void Updates::setChecksAutomatically(bool on) {
    if (!m_updater)
        return;
    m_updater->setChecksAutomatically(on);
    emit changed();
}

std::optional<QDateTime> Updates::lastChecked() const {
    return m_updater ? m_updater->lastCheckDate() : std::nullopt;
}

QString Updates::installedVersionText(const Source &source) {
    // Example: version "1.4" with no build gives "1.4 (—)"; neither set gives "Development (—)".
    return source.version.value_or(u"Development"_s) + u" ("_s + source.build.value_or(u"—"_s) +
           u')';
}
