/*
 * K5Jobs is the shared QObject that holds the local job list read from the ledger, whether a
 * credential is stored, and a short-lived cache of the confirmed member identity. Ledger work is
 * handed to onLedger or onLedgerChecked as functions and awaited. After each await the object is
 * checked through a QPointer before its state is touched. Credential changes go through store,
 * storeKey and disconnect, which raise a revision counter and emit signals. reload compares each
 * scan with the last list it published, a list shared with the worker, so an unchanged ledger
 * causes no jobsChanged.
 */
#include "k5/K5Jobs.h"

#include "k5/K5Credentials.h"
#include "k5/jobs/K5JobJson.h"
#include "k5/jobs/K5LedgerScan.h"
#include "platform/MainLoop.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Identity confirmed this recently is reused without asking the service.
constexpr double identityReuseSeconds = 60;

} // namespace

K5Jobs &K5Jobs::shared() {
    // Created on first use through new; no static destructor removes it.
    static K5Jobs *jobs = new K5Jobs;
    return *jobs;
}

K5Jobs::K5Jobs(GatewayFactory gateway, QObject *parent)
    : QObject(parent),
      m_gateway(gateway ? std::move(gateway) : GatewayFactory([](const QString &credential) {
          return K5Gateway(credential);
      })),
      m_connected(K5Credentials::lookup().ok()), m_scanner(std::make_shared<K5LedgerScanner>()),
      m_published(std::make_shared<QList<K5Job>>()),
      m_ledger(std::make_unique<SerialQueue>("k5.ledger")) {
    // QCoro tasks start at once, so the first ledger scan begins here and completes later on the
    // event loop.
    QCoro::Task<> first = reload();
}

K5Jobs::~K5Jobs() = default;

QCoro::Task<K5Result<K5Job>> K5Jobs::continueOfficial(K5Job job, bool manual) {
    if (!officialHandler)
        co_return K5Problem{u"官方连接尚未就绪。"_s};
    // The handler is copied before the call, so replacing officialHandler while this call awaits
    // does not affect it.
    OfficialHandler handler = officialHandler;
    QCoro::Task<K5Result<K5Job>> handled = handler(std::move(job), manual);
    co_return co_await std::move(handled);
}

K5Result<K5Done> K5Jobs::store(const K5WebSession &session) {
    return storeKey(session.storedCredential());
}

K5Result<K5Done> K5Jobs::storeKey(const QString &key) {
    K5Result<K5Done> saved = K5Credentials::save(key);
    if (saved)
        stored(true);
    return saved;
}

K5Result<K5Done> K5Jobs::disconnect() {
    K5Result<K5Done> removed = K5Credentials::remove();
    if (removed)
        stored(K5Credentials::lookup().ok());
    return removed;
}

void K5Jobs::stored(bool connected) {
    // connectedChanged fires only when the state flips; credentialRevisionChanged fires on every
    // call.
    const bool changed = connected != m_connected;
    m_connected = connected;
    ++m_credentialRevision;
    if (changed)
        emit connectedChanged(m_connected);
    emit credentialRevisionChanged(m_credentialRevision);
}

QCoro::Task<K5Result<QString>> K5Jobs::confirmMember(K5Gateway gateway, QString credential) {
    const QString fingerprint = K5Gateway::sha256Hex(credential);
    const double now = MainLoop::shared().mediaTime();
    // A cache hit needs the same credential fingerprint and an age under 60 seconds by media time:
    // stored at 100 s, a call at 159 s reuses it and one at 160 s asks the service.
    if (m_identityCache && m_identityCache->fingerprint == fingerprint &&
        now - m_identityCache->at < identityReuseSeconds) {
        K5Result<QString> cached(m_identityCache->member);
        co_return cached;
    }
    // The cache is written only if this object still exists after the reply's await.
    QPointer<K5Jobs> self(this);
    const QString path = u"/auth/me"_s;
    QCoro::Task<K5Result<QJsonObject>> asked = gateway.json(path);
    K5Result<QJsonObject> reply = co_await std::move(asked);
    if (!reply)
        co_return reply.error();
    const K5Problem unknown{u"无法确认 TRIVO 成员身份。"_s};
    const QJsonValue user = reply.value().value("user"_L1);
    if (!user.isObject())
        co_return unknown;
    const QJsonValue id = user.toObject().value("id"_L1);
    if (!id.isDouble())
        co_return unknown;
    QString member;
    const QJsonValue external = user.toObject().value("external_id"_L1);
    // A non-empty external_id wins as "member:" plus that id; otherwise the numeric id is used, so
    // an id of 42 gives "principal:42".
    if (external.isString() && !external.toString().isEmpty()) {
        member = u"member:"_s + external.toString();
    } else {
        // Whole numbers in decimal digits; anything else as the shortest exact text.
        const auto whole = K5Json::checkedInteger(id);
        member = u"principal:"_s +
                 (whole ? QString::number(*whole) : QString::number(id.toDouble(), 'g', 17));
    }
    if (self)
        m_identityCache = IdentityCache{fingerprint, member, MainLoop::shared().mediaTime()};
    co_return member;
}

QCoro::Task<> K5Jobs::reload() {
    QPointer<K5Jobs> self(this);
    std::shared_ptr<K5LedgerScanner> scanner = m_scanner;
    std::shared_ptr<QList<K5Job>> published = m_published;
    // The work captures the scanner and published list by shared pointer, not this, so it can
    // finish even if K5Jobs is destroyed meanwhile.
    std::function<K5LedgerRead()> work = [scanner, published] {
        K5LedgerRead read;
        read.scan = scanner->scan();
        if (!read.scan)
            return read;
        QList<K5Job> &jobs = read.scan.value().jobs;
        // An unchanged list is flagged and cleared, so no copy of it travels back to this thread.
        if (jobs == *published) {
            read.unchanged = true;
            jobs.clear();
            return read;
        }
        *published = jobs;
        // Each job's canonical wick is looked up on the worker, together with the scan.
        for (const K5Job &job : jobs)
            read.wicks.insert(job.id, scanner->canonicalWick(job.id));
        return read;
    };
    QCoro::Task<K5LedgerRead> scanned = onLedger(std::move(work));
    K5LedgerRead read = co_await std::move(scanned);
    if (!self)
        co_return;
    if (!read.scan) {
        // Announced every time, so a view that shows it learns the scan failed again.
        m_ledgerWarning = u"暂时无法读取本机任务目录，保留上次读数。"_s;
        emit ledgerWarningChanged();
        co_return;
    }
    const K5Ledger::Scan &scan = read.scan.value();
    if (!read.unchanged) {
        // The old list and paths are freed on the worker, not here.
        m_ledger->async([old = std::move(m_jobs), paths = std::move(m_canonicalWicks)] {});
        m_canonicalWicks = std::move(read.wicks);
        m_jobs = scan.jobs;
        emit jobsChanged();
    }
    std::optional<QString> warning;
    // With 3 unreadable records the text names 3; unlike a failed scan, this warning is emitted
    // only when its text changes.
    if (!scan.issues.isEmpty())
        warning = u"有 "_s + QString::number(scan.issues.size()) +
                  u" 条本地任务记录无法读取，文件已保留，可在任务账本核对。"_s;
    if (warning != m_ledgerWarning) {
        m_ledgerWarning = warning;
        emit ledgerWarningChanged();
    }
}

QCoro::Task<K5Result<K5Job>> K5Jobs::loadJob(QUuid intent) {
    std::function<K5Result<K5Job>()> work = [intent] { return K5Ledger::loadJob(intent); };
    QCoro::Task<K5Result<K5Job>> task = onLedgerChecked(std::move(work));
    co_return co_await std::move(task);
}

QCoro::Task<K5Result<K5Done>> K5Jobs::save(K5Job job) {
    std::function<K5Result<K5Done>()> work = [job = std::move(job)] { return K5Ledger::save(job); };
    QCoro::Task<K5Result<K5Done>> task = onLedgerChecked(std::move(work));
    co_return co_await std::move(task);
}

QCoro::Task<K5Result<K5Done>> K5Jobs::saveAndReload(K5Job job) {
    QPointer<K5Jobs> self(this);
    QCoro::Task<K5Result<K5Done>> saving = save(std::move(job));
    K5Result<K5Done> saved = co_await std::move(saving);
    if (!saved)
        co_return saved;
    // The list is reloaded only after a successful save, so it shows the saved job; a failed save
    // returns before reloading.
    co_await reload();
    // If the object was destroyed during the reload, the result is the gone() error even though
    // the save succeeded.
    if (!self)
        co_return gone();
    co_return saved;
}

QCoro::Task<K5Result<K5Ledger::IntentLock>> K5Jobs::lock(QUuid intent) {
    std::function<K5Result<K5Ledger::IntentLock>()> work = [intent] {
        return K5Ledger::lock(intent);
    };
    QCoro::Task<K5Result<K5Ledger::IntentLock>> task = onLedgerChecked(std::move(work));
    co_return co_await std::move(task);
}

QCoro::Task<K5Result<K5Ledger::IntentLock>> K5Jobs::requireLock(QUuid intent) {
    std::function<K5Result<K5Ledger::IntentLock>()> work = [intent] {
        return K5Ledger::requireLock(intent);
    };
    QCoro::Task<K5Result<K5Ledger::IntentLock>> task = onLedgerChecked(std::move(work));
    co_return co_await std::move(task);
}
