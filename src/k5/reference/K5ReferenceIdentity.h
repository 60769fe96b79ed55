// Reading and checking the identity of a reference video (K5ReferenceFile): where it lies once
// links are resolved, its size and modification time and, when asked, its SHA-256.
//
// Blocking: never on the main thread. read() and verify() take their file times from one stamp
// function, so a record read here always compares equal to a fresh read of the unchanged file.
// Digests are kept per file stamp (device, inode, size, modification and change times in ns):
// a review checks its reference many times, and a rewrite that puts the modification time back
// still moves the change time, which nobody can set.
#pragma once

#include "k5/reference/K5ReferenceCancel.h"
#include "model/K5Reference.h"
#include "platform/Sha256.h"

#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace K5ReferenceIdentity {

// What statx says of one path.
struct Stamp {
    quint64 device = 0;
    quint64 inode = 0;
    bool regular = false;
    qint64 bytes = 0;
    qint64 modifiedSeconds = 0; // Unix time
    qint64 modifiedNanoseconds = 0;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;

    // Seconds since 2001-01-01 UTC, the record's form.
    double modified() const;
    bool operator==(const Stamp &) const = default;
};

// None with a sentence in `error` when the path cannot be examined.
std::optional<Stamp> stamp(const QString &path, QString *error = nullptr);

using DigestFunction = std::function<NativeMediaDigest::Result(const QString &path)>;

// The identity of a local file URL; with `digest`, its SHA-256 too, and the file must not
// change while it is hashed.
K5ReferenceOutcome<K5ReferenceFile> read(const QUrl &url, bool digest);
// The same with the hashing step given (a test seam: a file that grows while hashed).
K5ReferenceOutcome<K5ReferenceFile> read(const QUrl &url, bool digest,
                                         const DigestFunction &digestOf);

// Reads the stored path afresh (with a digest exactly when the record has one) and compares.
K5ReferenceOutcome<K5Done> verify(const K5ReferenceFile &stored);

// verify() on the work pool; `done` is called once on a pool thread. A caller cancelled
// meanwhile gets the cancellation even when the file is unchanged.
void verifyDetached(const K5ReferenceFile &stored, const K5ReferenceCancelPtr &cancel,
                    std::function<void(K5ReferenceOutcome<K5Done>)> done);

// Forgets every kept digest (benchmarks measure the first check).
void forgetDigests();

} // namespace K5ReferenceIdentity
