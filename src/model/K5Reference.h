// The identity of a local reference video and the provenance a shot keeps of the segment it was
// written from. Plain values, any thread; reading and checking a file lives in
// k5/reference/K5ReferenceIdentity.
#pragma once

#include "model/JsonCoding.h"

#include <QJsonObject>
#include <QString>
#include <QUuid>

#include <optional>

// A file as it was when read. Two identities are the same file when path and size agree and,
// with both digests present, the digests agree (the date may move); with neither digest, the
// dates agree; an identity with a digest never equals one without.
struct K5ReferenceFile {
    QString path; // absolute, links resolved
    qint64 bytes = 0;
    // Content modification, seconds since 2001-01-01 UTC, from the file system's nanoseconds.
    double modified = 0;
    std::optional<QString> sha256; // 64 lower-case hexadecimal digits

    bool operator==(const K5ReferenceFile &other) const;

    static K5ReferenceFile fromJson(const json::Reader &in);
    QJsonObject toJson() const;
};

// Where a shot written from a review came from: which file, which segment, the scan's step,
// the review's intents and the write that stamped it.
struct K5ReferenceOrigin {
    K5ReferenceFile source;
    double start = 0; // seconds from the start of the file
    double end = 0;
    double samplingStep = 0;
    QString keep;
    QString replace;
    QString draftMethod;
    std::optional<QUuid> batchID;
    std::optional<double> appliedAt; // seconds since 2001-01-01 UTC

    bool operator==(const K5ReferenceOrigin &) const = default;

    static K5ReferenceOrigin fromJson(const json::Reader &in);
    QJsonObject toJson() const;
};
