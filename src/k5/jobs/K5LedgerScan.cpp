#include "k5/jobs/K5LedgerScan.h"

#include "platform/CanonicalPath.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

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

// The folder's name as the upper-case text of a UUID ("8-4-4-4-12" hexadecimal digits) in
// `upper`; false for any other name. Without allocating: a rescan looks at every folder.
bool scanUuidName(const char *name, char (&upper)[37]) {
    for (int i = 0; i < 36; ++i) {
        char c = name[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (c >= 'a' && c <= 'f') {
            c = char(c - 'a' + 'A');
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
        upper[i] = c;
    }
    upper[36] = '\0';
    return name[36] == '\0';
}

// Runs `work(from, step)` over a list's items: alone when `small`, else on up to four threads,
// each taking every step-th item from its own start (the scan is bound by file system calls).
template <typename Work> void spreadOverThreads(bool small, const Work &work) {
    const size_t threads =
        small ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<std::thread> helpers;
    for (size_t t = 1; t < threads; ++t)
        helpers.emplace_back(work, t, threads);
    work(0, threads);
    for (std::thread &helper : helpers)
        helper.join();
}

} // namespace

K5Result<K5Ledger::Scan> K5LedgerScanner::scan() {
    const QString root = K5Ledger::rootDirectory();
    const QByteArray rootName = QFile::encodeName(root);
    ScanDirectory listing{::opendir(rootName.constData())};
    if (!listing.dir) {
        if (errno == ENOENT) {
            m_entries.clear();
            m_last.reset();
            return K5Ledger::Scan{};
        }
        return K5PlatformError{
            u"Cannot list “%1”: %2"_s.arg(root, QString::fromLocal8Bit(std::strerror(errno)))};
    }
    const int rootFd = ::dirfd(listing.dir);

    // The listing first; the intents' files are looked at afterwards, a large listing on a few
    // threads: a rescan that finds nothing changed is bound by the file system's calls.
    struct Listed {
        QUuid intent;
        char upper[37];
        Stamps stamps;
    };
    std::vector<Listed> names;
    names.reserve(m_entries.size());
    errno = 0;
    while (const dirent *entry = ::readdir(listing.dir)) {
        Listed item;
        if (std::strlen(entry->d_name) != 36 || !scanUuidName(entry->d_name, item.upper))
            continue;
        item.intent = QUuid::fromString(QLatin1StringView(item.upper, 36));
        names.push_back(item);
    }

    // Every save replaces the record ("job.json", a new inode each time) after any binding or
    // acceptance it writes, and a cancellation is a file of its own: their stamps tell whether
    // anything changed. Without a "v2" record the older layout's files are looked at too.
    const auto stampSome = [rootFd, &names](size_t from, size_t step) {
        // "<INTENT>" followed by a file's place in the intent's folder.
        char path[64];
        const auto stampOf = [rootFd, &path](const char *file) {
            std::strcpy(path + 36, file);
            Stamp stamp;
            struct stat info;
            if (::fstatat(rootFd, path, &info, AT_SYMLINK_NOFOLLOW) != 0)
                return stamp;
            stamp.exists = true;
            stamp.device = quint64(info.st_dev);
            stamp.inode = quint64(info.st_ino);
            stamp.size = qint64(info.st_size);
            stamp.modifiedSeconds = qint64(info.st_mtim.tv_sec);
            stamp.modifiedNanoseconds = qint64(info.st_mtim.tv_nsec);
            return stamp;
        };
        for (size_t i = from; i < names.size(); i += step) {
            Listed &item = names[i];
            std::memcpy(path, item.upper, 36);
            item.stamps[0] = stampOf("/v2/job.json");
            item.stamps[1] = stampOf("/cancel-intent.json");
            if (!item.stamps[0].exists) {
                item.stamps[2] = stampOf("/v2");
                item.stamps[3] = stampOf("/v2/binding.json");
                item.stamps[4] = stampOf("/job.json");
                item.stamps[5] = stampOf("/binding.json");
            }
        }
    };
    spreadOverThreads(names.size() < 1024, stampSome);

    // Entries are updated in place; one not listed this time is dropped at the end.
    const quint64 generation = ++m_generation;
    QList<QUuid> listed;
    listed.reserve(qsizetype(names.size()));
    std::vector<std::pair<QUuid, Entry *>> misses;
    bool changed = false;
    for (const Listed &item : names) {
        const Stamps &stamps = item.stamps;
        const bool considered = stamps[0].exists || stamps[3].exists ||
                                (!stamps[2].exists && (stamps[4].exists || stamps[5].exists));
        Entry &current = m_entries[item.intent];
        const bool fresh = current.seenIn == 0;
        current.seenIn = generation;
        listed.append(item.intent);
        if (!fresh && current.stamps == stamps)
            continue;
        changed = true;
        current.stamps = stamps;
        current.job.reset();
        current.issue.reset();
        current.canonicalWick.clear();
        if (considered)
            misses.push_back({item.intent, &current});
    }
    m_lastReads = int(misses.size());
    // Reading is bound by the file system's calls, so a large first scan spreads the records
    // over a few threads; each fills only its own entries (the map does not change meanwhile).
    const auto readSome = [&root, &misses](size_t from, size_t step) {
        QHash<QString, QString> canonical;
        for (size_t i = from; i < misses.size(); i += step) {
            const QUuid &intent = misses[i].first;
            Entry &current = *misses[i].second;
            K5Result<K5Job> loaded = K5Ledger::loadJobIn(root, intent);
            if (loaded) {
                const QString wick = loaded.value().wickURL.toLocalFile();
                auto known = canonical.constFind(wick);
                if (known == canonical.cend())
                    known = canonical.insert(wick, CanonicalPath::of(wick));
                current.canonicalWick = *known;
                current.job = std::move(loaded.value());
            } else {
                K5Ledger::Issue issue{intent, K5Ledger::storedBindingIn(root, intent)};
                if (issue.binding && issue.binding->intent != intent)
                    issue.binding.reset();
                current.issue = issue;
            }
        }
    };
    spreadOverThreads(misses.size() < 256, readSome);

    const size_t before = m_entries.size();
    for (auto it = m_entries.begin(); it != m_entries.end();)
        it = it->second.seenIn == generation ? std::next(it) : m_entries.erase(it);
    // No intent came, went or changed: the last result stands.
    if (m_last && !changed && before == m_entries.size())
        return *m_last;

    // Sorted as pointers, so each record is copied once into the result.
    K5Ledger::Scan result;
    std::vector<const K5Job *> jobs;
    jobs.reserve(size_t(listed.size()));
    for (const QUuid &intent : listed) {
        const Entry &entry = m_entries.find(intent)->second;
        if (entry.job)
            jobs.push_back(&*entry.job);
        else if (entry.issue)
            result.issues.append(*entry.issue);
    }
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const K5Job *a, const K5Job *b) { return a->createdAt > b->createdAt; });
    result.jobs.reserve(qsizetype(jobs.size()));
    for (const K5Job *job : jobs)
        result.jobs.append(*job);
    m_last = result;
    return result;
}

QString K5LedgerScanner::canonicalWick(const QUuid &intent) const {
    const auto found = m_entries.find(intent);
    return found == m_entries.end() ? QString() : found->second.canonicalWick;
}
