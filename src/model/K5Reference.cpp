/*
 * Compares reference-file identities and reads and writes the file identity and the segment
 * provenance as JSON, one field at a time.
 */
#include "K5Reference.h"

using namespace Qt::Literals::StringLiterals;

// Path and size must match first. A digest on only one side means different. With both digests the
// dates are ignored, and with neither the dates decide. Example: same path and size, equal
// digests, modified 10 and 12, gives equal.
bool K5ReferenceFile::operator==(const K5ReferenceFile &other) const {
    if (path != other.path || bytes != other.bytes)
        return false;
    if (sha256.has_value() != other.sha256.has_value())
        return false;
    if (sha256)
        return *sha256 == *other.sha256;
    return modified == other.modified;
}

K5ReferenceFile K5ReferenceFile::fromJson(const json::Reader &in) {
    K5ReferenceFile f;
    f.path = in.string("path"_L1);
    f.bytes = in.integer("bytes"_L1);
    f.modified = in.number("modified"_L1);
    // sha256 is optional; an identity read without it is compared by its date in operator==.
    f.sha256 = in.optString("sha256"_L1);
    return f;
}

QJsonObject K5ReferenceFile::toJson() const {
    json::Writer out;
    out.string("path"_L1, path);
    out.integer("bytes"_L1, bytes);
    out.number("modified"_L1, modified);
    out.optString("sha256"_L1, sha256);
    return out.result();
}

K5ReferenceOrigin K5ReferenceOrigin::fromJson(const json::Reader &in) {
    K5ReferenceOrigin o;
    // source must be a nested object. batchID and appliedAt are optional, and every other field is
    // required.
    o.source = K5ReferenceFile::fromJson(in.object("source"_L1));
    o.start = in.number("start"_L1);
    o.end = in.number("end"_L1);
    o.samplingStep = in.number("samplingStep"_L1);
    o.keep = in.string("keep"_L1);
    o.replace = in.string("replace"_L1);
    o.draftMethod = in.string("draftMethod"_L1);
    o.batchID = in.optUuid("batchID"_L1);
    o.appliedAt = in.optNumber("appliedAt"_L1);
    return o;
}

QJsonObject K5ReferenceOrigin::toJson() const {
    json::Writer out;
    out.value("source"_L1, source.toJson());
    out.number("start"_L1, start);
    out.number("end"_L1, end);
    out.number("samplingStep"_L1, samplingStep);
    out.string("keep"_L1, keep);
    out.string("replace"_L1, replace);
    out.string("draftMethod"_L1, draftMethod);
    out.optUuid("batchID"_L1, batchID);
    out.optNumber("appliedAt"_L1, appliedAt);
    return out.result();
}
