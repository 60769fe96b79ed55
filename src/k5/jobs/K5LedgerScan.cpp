#include "k5/jobs/K5LedgerScan.h"

#include "model/JsonCoding.h"
#include "platform/CanonicalPath.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

struct ScanDirectory {
    DIR *dir = nullptr;
    ~ScanDirectory() {
        if (dir)
            ::closedir(dir);
    }
};

} // namespace

K5Result<K5Ledger::Scan> K5LedgerScanner::scan() {
    m_lastReads = 0;
    const QString root = K5Ledger::rootDirectory();
    const QByteArray rootName = QFile::encodeName(root);
    ScanDirectory listing{::opendir(rootName.constData())};
    if (!listing.dir) {
        if (errno == ENOENT) {
            m_entries.clear();
            return K5Ledger::Scan{};
        }
        return K5PlatformError{
            u"Cannot list “%1”: %2"_s.arg(root, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    const int rootFd = ::dirfd(listing.dir);

    const auto stampOf = [rootFd](const QByteArray &relative) {
        Stamp stamp;
        struct stat info;
        if (::fstatat(rootFd, relative.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return stamp;
        stamp.exists = true;
        stamp.device = quint64(info.st_dev);
        stamp.inode = quint64(info.st_ino);
        stamp.size = qint64(info.st_size);
        stamp.modifiedSeconds = qint64(info.st_mtim.tv_sec);
        stamp.modifiedNanoseconds = qint64(info.st_mtim.tv_nsec);
        return stamp;
    };

    K5Ledger::Scan result;
    QHash<QUuid, Entry> seen;
    seen.reserve(m_entries.size());
    errno = 0;
    while (const dirent *entry = ::readdir(listing.dir)) {
        const QByteArray name(entry->d_name);
        if (name.size() != 36)
            continue;
        const auto intent = json::parseUuid(QString::fromLatin1(name));
        if (!intent)
            continue;
        // The record folder's files decide the outcome: which folder holds them ("v2" or the
        // intent folder), the record and binding there, the acceptance and the cancellation.
        const QByteArray upper = json::uuidString(*intent).toLatin1();
        Stamps stamps;
        stamps[0] = stampOf(upper + "/v2");
        const QByteArray records = stamps[0].exists ? upper + "/v2/" : upper + '/';
        stamps[1] = stampOf(records + "job.json");
        stamps[2] = stampOf(records + "binding.json");
        stamps[3] = stampOf(upper + "/v2/accepted.json");
        stamps[4] = stampOf(upper + "/cancel-intent.json");

        Entry current;
        if (const auto cached = m_entries.constFind(*intent);
            cached != m_entries.cend() && cached->stamps == stamps) {
            current = *cached;
        } else {
            current.stamps = stamps;
            if (stamps[1].exists || stamps[2].exists) {
                ++m_lastReads;
                K5Result<K5Job> loaded = K5Ledger::loadJob(*intent);
                if (loaded) {
                    current.canonicalWick = CanonicalPath::of(loaded.value().wickURL.toLocalFile());
                    current.job = std::move(loaded.value());
                } else {
                    K5Ledger::Issue issue{*intent, K5Ledger::storedBinding(*intent)};
                    if (issue.binding && issue.binding->intent != *intent)
                        issue.binding.reset();
                    current.issue = issue;
                }
            }
        }
        if (current.job)
            result.jobs.append(*current.job);
        else if (current.issue)
            result.issues.append(*current.issue);
        seen.insert(*intent, std::move(current));
    }
    m_entries = std::move(seen);
    std::stable_sort(result.jobs.begin(), result.jobs.end(),
                     [](const K5Job &a, const K5Job &b) { return a.createdAt > b.createdAt; });
    return result;
}

QString K5LedgerScanner::canonicalWick(const QUuid &intent) const {
    const auto found = m_entries.constFind(intent);
    return found == m_entries.cend() ? QString() : found->canonicalWick;
}
