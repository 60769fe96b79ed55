// The scan of the whole ledger, remembering what it read: per intent, the stamp (inode, size,
// modification time in nanoseconds) of each file that decides its record, and the outcome
// (a job, an issue, or nothing to consider). A later scan lists the root and stats those files;
// an intent whose stamps are unchanged is not read again. A scanner belongs to one thread at a
// time (the store's ledger worker).
#pragma once

#include "k5/jobs/K5Ledger.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <array>
#include <optional>
#include <unordered_map>

class K5LedgerScanner {
  public:
    K5Result<K5Ledger::Scan> scan();

    // The canonical form of each readable job's document, from the scan that read it.
    QString canonicalWick(const QUuid &intent) const;
    // Intents read from disk (not from the cache) by the last scan.
    int lastReads() const { return m_lastReads; }

  private:
    struct Stamp {
        bool exists = false;
        quint64 device = 0, inode = 0;
        qint64 size = 0, modifiedSeconds = 0, modifiedNanoseconds = 0;
        bool operator==(const Stamp &) const = default;
    };
    using Stamps = std::array<Stamp, 6>;
    struct Entry {
        Stamps stamps;
        std::optional<K5Job> job;
        std::optional<K5Ledger::Issue> issue;
        QString canonicalWick;
        quint64 seenIn = 0; // the scan that last listed it
    };
    struct UuidHash {
        size_t operator()(const QUuid &id) const { return qHash(id); }
    };
    std::unordered_map<QUuid, Entry, UuidHash> m_entries;
    quint64 m_generation = 0;
    int m_lastReads = 0;
    // The last result: a scan that reads nothing and lists the same intents hands it back
    // shared, instead of sorting and copying every record again.
    std::optional<K5Ledger::Scan> m_last;
};

// One scan as the store's worker hands it to the main thread.
struct K5LedgerRead {
    K5Result<K5Ledger::Scan> scan{K5Ledger::Scan{}};
    QHash<QUuid, QString> wicks; // canonical document path per readable job
    // The jobs equal those last handed over: the list and the paths stay on the worker, so
    // the main thread neither compares nor frees ten thousand records on an idle pass.
    bool unchanged = false;
};
