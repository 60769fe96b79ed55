/*
 * Builds, stores and checks the frozen quote of one official generation intent. `make` validates
 * the request against the shot's prompt and copies the shot's identity, text and draft markers
 * together with the estimate and price revision. `toJson` and `fromJson` round-trip that record,
 * with strict type checks. `record` writes the file once under the intent lock, or accepts an
 * identical earlier record. `verify` re-reads the file under the lock, checks its SHA-256 against
 * the caller's digest, checks the target and price fields, and checks that the saved document
 * still holds the quoted shot. `toolJSON` renders a recorded quote for the quote tool.
 */
#include "k5/official/K5OfficialQuote.h"

#include "k5/K5Jobs.h"
#include "k5/jobs/K5JobJson.h"
#include "k5/jobs/K5Ledger.h"
#include "model/Project.h"
#include "model/SavedDocument.h"
#include "platform/RegularFile.h"
#include "platform/Sha256.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

// A quote is a few kilobytes; anything near this is not one.
constexpr qint64 quoteFileLimit = qint64(4) << 20;

// Every id in the record and in the tool output is written in this one form: upper case, without
// braces.
QString quoteUUID(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// A value that is not a string, does not parse, or parses to the null UUID is treated as absent.
// Callers then report an identity or draft field as missing rather than carrying an empty id.
std::optional<QUuid> quoteReadUUID(const QJsonValue &value) {
    if (!value.isString())
        return std::nullopt;
    const QUuid id = QUuid::fromString(value.toString());
    if (id.isNull())
        return std::nullopt;
    return id;
}

// The common wording for every parse or shape failure of a quote file. `what` names the failing
// part.
K5PlatformError quoteUnreadable(const QString &what) {
    return K5PlatformError{u"The official quote cannot be read: %1."_s.arg(what)};
}

// The bytes of a quote file, opened only as a regular file (a FIFO is refused at once).
// `missing` tells a file that is not there apart from one that fails to read.
K5OfficialResult<QByteArray> quoteReadFile(const QString &path, bool *missing) {
    *missing = false;
    // `QFileInfo::exists` follows links, so a dangling symlink reports false. The `isSymLink` test
    // keeps such a link from counting as missing. It goes on to the open and fails there, so
    // `record` returns an error instead of writing a new quote over the link.
    if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink()) {
        *missing = true;
        return K5OfficialError(K5PlatformError{u"“%1” does not exist."_s.arg(path)});
    }
    QFile file(path);
    QString reason;
    // The regular-file check may leave `reason` empty, and the file's own error text is used then.
    if (!RegularFile::open(file, &reason))
        return K5OfficialError(K5PlatformError{reason.isEmpty() ? file.errorString() : reason});
    // The size is checked after opening and before reading, so an oversized file (over 4,194,304
    // bytes) is never loaded into memory.
    if (file.size() > quoteFileLimit)
        return K5OfficialError(quoteUnreadable(u"the file is too large"_s));
    return file.readAll();
}

// Adapts the ledger's result type into the official error type. The lock is moved out so that the
// caller's local variable owns it for the rest of the caller's body.
K5OfficialResult<K5Ledger::IntentLock> quoteLock(const QUuid &intent) {
    K5Result<K5Ledger::IntentLock> held = K5Ledger::requireLock(intent);
    if (!held)
        return K5OfficialError::from(held.error());
    return std::move(held.value());
}

} // namespace

// Nothing is built when validation fails, so every quote `make` returns carries a request that
// passed `validate` for this prompt. The document URL is canonicalized here so that `verify`'s
// comparison with `K5Jobs::canonicalURL(wick)` can succeed. The estimate is computed now and
// pinned together with the current price revision.
K5OfficialResult<K5OfficialQuote> K5OfficialQuote::make(const QUuid &id, const QUuid &project,
                                                        const QUrl &wick, const K5Shot &shot,
                                                        const K5OfficialRequest &request) {
    if (K5OfficialResult<K5Done> valid = request.validate(shot.prompt); !valid)
        return valid.error();
    return K5OfficialQuote{id,
                           project,
                           shot.id,
                           K5Jobs::canonicalURL(wick),
                           shot.title,
                           shot.prompt,
                           request,
                           shot.currentVersionID(),
                           shot.draftRevision(),
                           request.displayedEstimate(),
                           K5OfficialRequest::priceRevision};
}

// Despite the name, this returns a local path string: the intent's ledger directory plus the fixed
// file name. Both `record` and `verify` use it.
QString K5OfficialQuote::fileURL(const QUuid &intent) {
    return K5Ledger::intentDirectory(intent) + u"/official-quote.json"_s;
}

// Id, title and prompt must all be equal. The draft version and draft revision are compared only
// when the quote recorded them, so a quote without them matches any draft of the same text.
bool K5OfficialQuote::matches(const K5Shot &shot) const {
    if (shot.id != shotID || shot.title != title || shot.prompt != prompt)
        return false;
    if (draftVersionID && shot.currentVersionID() != *draftVersionID)
        return false;
    if (draftRevision && shot.draftRevision() != *draftRevision)
        return false;
    return true;
}

// The document must carry a K5 project id equal to the quote's project and a shot list in which at
// least one shot matches. A document lacking either field never matches.
bool K5OfficialQuote::matches(const Project &document) const {
    if (!document.k5ProjectID || *document.k5ProjectID != project || !document.k5Shots)
        return false;
    for (const K5Shot &shot : *document.k5Shots)
        if (matches(shot))
            return true;
    return false;
}

// The draft fields are left out when absent rather than written as null. `fromJson` relies on this
// through `contains`.
QJsonObject K5OfficialQuote::toJson() const {
    QJsonObject object{{"id"_L1, quoteUUID(id)},
                       {"project"_L1, quoteUUID(project)},
                       {"shotID"_L1, quoteUUID(shotID)},
                       {"wick"_L1, wick.toString(QUrl::FullyEncoded)},
                       {"title"_L1, title},
                       {"prompt"_L1, prompt},
                       {"request"_L1, request.toJson()},
                       {"displayedEstimate"_L1, displayedEstimate},
                       {"priceRevision"_L1, priceRevision}};
    if (draftVersionID)
        object.insert("draftVersionID"_L1, quoteUUID(*draftVersionID));
    if (draftRevision)
        object.insert("draftRevision"_L1, *draftRevision);
    return object;
}

// Checks run in a fixed order, so the reported error names the first problem: the four string
// fields first, then the identities and `wick`, then the request, then the optional draft fields.
K5OfficialResult<K5OfficialQuote> K5OfficialQuote::fromJson(const QJsonObject &object) {
    const std::optional<QUuid> id = quoteReadUUID(object.value("id"_L1));
    const std::optional<QUuid> project = quoteReadUUID(object.value("project"_L1));
    const std::optional<QUuid> shot = quoteReadUUID(object.value("shotID"_L1));
    const QJsonValue wick = object.value("wick"_L1);
    for (const auto key : {"title"_L1, "prompt"_L1, "displayedEstimate"_L1, "priceRevision"_L1})
        if (!object.value(key).isString())
            return K5OfficialError(quoteUnreadable(u"“%1” is not a string"_s.arg(key)));
    if (!id || !project || !shot || !wick.isString())
        return K5OfficialError(quoteUnreadable(u"an identity is missing"_s));
    // Strict parsing, and only a valid local-file URL is accepted, because `verify` later opens
    // `wick` as a path.
    const QUrl wickURL(wick.toString(), QUrl::StrictMode);
    if (!wickURL.isValid() || !wickURL.isLocalFile())
        return K5OfficialError(quoteUnreadable(u"“wick” is not a file URL"_s));
    K5OfficialResult<K5OfficialRequest> request =
        K5OfficialRequest::fromJson(object.value("request"_L1));
    if (!request)
        return request.error();
    K5OfficialQuote quote{*id,
                          *project,
                          *shot,
                          wickURL,
                          object.value("title"_L1).toString(),
                          object.value("prompt"_L1).toString(),
                          request.value(),
                          std::nullopt,
                          std::nullopt,
                          object.value("displayedEstimate"_L1).toString(),
                          object.value("priceRevision"_L1).toString()};
    // A draft field that is present but malformed fails the whole read. Only a missing key leaves
    // the field empty.
    if (object.contains("draftVersionID"_L1)) {
        quote.draftVersionID = quoteReadUUID(object.value("draftVersionID"_L1));
        if (!quote.draftVersionID)
            return K5OfficialError(quoteUnreadable(u"“draftVersionID” is not a UUID"_s));
    }
    if (object.contains("draftRevision"_L1)) {
        if (!object.value("draftRevision"_L1).isString())
            return K5OfficialError(quoteUnreadable(u"“draftRevision” is not a string"_s));
        quote.draftRevision = object.value("draftRevision"_L1).toString();
    }
    return quote;
}

// The digest handed back by `record` is taken over exactly these bytes. Any change to the encoding
// changes every receipt.
QByteArray K5OfficialQuote::encoded() const { return K5Json::compact(toJson()); }

// Holds the intent lock for the whole check-then-write sequence, so two recorders of the same
// intent cannot both find the file missing and both write.
K5OfficialResult<QString> K5OfficialQuote::record() const {
    K5OfficialResult<K5Ledger::IntentLock> lock = quoteLock(id);
    if (!lock)
        return lock.error();
    const QString path = fileURL(id);

    bool missing = false;
    K5OfficialResult<QByteArray> recorded = quoteReadFile(path, &missing);
    // A record is already there. It must decode and equal this quote, or the call fails with
    // `differentQuote` and the file is left untouched.
    if (recorded) {
        QString reason;
        const std::optional<QJsonObject> object = K5Json::parseObject(recorded.value(), &reason);
        if (!object)
            return K5OfficialError(quoteUnreadable(reason));
        K5OfficialResult<K5OfficialQuote> old = fromJson(*object);
        if (!old)
            return old.error();
        K5OfficialQuote compared = *this;
        // When the stored record has neither draft field, this quote is compared with its draft
        // fields cleared, so only the remaining fields must agree. If the record has just one of
        // the two, the comparison covers everything.
        if (!old.value().draftVersionID && !old.value().draftRevision) {
            compared.draftVersionID.reset();
            compared.draftRevision.reset();
        }
        if (!(old.value() == compared))
            return K5OfficialError(K5Problem{K5QuoteText::differentQuote});
        // The digest is taken over the bytes on disk rather than over a fresh encoding, so it is
        // exactly what `verify` will hash.
        return Sha256::hex(recorded.value());
    }
    // The file exists but cannot be read (too large, not regular, unreadable). That is reported,
    // and nothing is written over it.
    if (!missing)
        return recorded.error();

    // There is no quote file yet. If the intent already has a job or binding record, a quote may
    // be written only when that job looks like an official draft still in "preparing" for this
    // same target. That means provider "minimax", the same project, document, shot and prompt, no
    // run id, non-empty settings holding "request" and no "charge_key_fingerprint". Its stored
    // request must also decode and equal this one. Every other case is refused as `intentUsed`.
    const QString records = K5Ledger::recordDirectory(id);
    if (QFileInfo::exists(records + u"/job.json"_s) ||
        QFileInfo::exists(records + u"/binding.json"_s)) {
        K5Result<K5Job> job = K5Ledger::loadJob(id);
        if (!job)
            return K5OfficialError::from(job.error());
        const K5Job &held = job.value();
        const K5OfficialError used{K5Problem{K5QuoteText::intentUsed}};
        if (held.provider != u"minimax"_s || held.projectID != project || held.wickURL != wick ||
            held.shotID != shotID || held.prompt != prompt || held.runID ||
            held.phase != u"preparing"_s || !held.providerSettings ||
            held.providerSettings->isEmpty() ||
            held.providerSettings->contains(u"charge_key_fingerprint"_s) ||
            !held.providerSettings->contains(u"request"_s))
            return used;
        // The request is kept as JSON text inside the job settings. Text that does not parse
        // counts as a different use, not as a read error.
        QString reason;
        const std::optional<QJsonObject> stored =
            K5Json::parseObject(held.providerSettings->value(u"request"_s).toUtf8(), &reason);
        if (!stored)
            return used;
        K5OfficialResult<K5OfficialRequest> heldRequest = K5OfficialRequest::fromJson(*stored);
        if (!heldRequest || !(heldRequest.value() == request))
            return used;
    }

    // The digest is taken over the same bytes that were written, so it matches the file without
    // reading it back.
    const QByteArray bytes = encoded();
    if (K5Result<K5Done> written = K5Ledger::writeDurably(path, bytes); !written)
        return K5OfficialError::from(written.error());
    return Sha256::hex(bytes);
}

// Holds the intent lock while reading, so the file cannot be replaced between the hash check and
// the decode.
K5OfficialResult<K5OfficialQuote> K5OfficialQuote::verify(const QUuid &intent,
                                                          const QString &digest,
                                                          const QUuid &project, const QUrl &wick,
                                                          const QUuid &shot) {
    K5OfficialResult<K5Ledger::IntentLock> lock = quoteLock(intent);
    if (!lock)
        return lock.error();
    // The digest must be exactly 64 lowercase hex characters. Upper-case or short input is refused
    // before any file is read.
    static const QRegularExpression lowerHex(
        QRegularExpression::anchoredPattern(u"[a-f0-9]{64}"_s));
    if (!lowerHex.match(digest).hasMatch())
        return K5OfficialError(K5Problem{K5QuoteText::badDigest});

    bool missing = false;
    K5OfficialResult<QByteArray> bytes = quoteReadFile(fileURL(intent), &missing);
    // A missing file is reported as "no quote" ahead of the generic read error.
    if (missing)
        return K5OfficialError(K5Problem{K5QuoteText::noQuote});
    if (!bytes)
        return bytes.error();
    // The hash is compared over the raw bytes before parsing, so no altered record is ever decoded
    // into a quote.
    if (Sha256::hex(bytes.value()) != digest)
        return K5OfficialError(K5Problem{K5QuoteText::digestMismatch});
    QString reason;
    const std::optional<QJsonObject> object = K5Json::parseObject(bytes.value(), &reason);
    if (!object)
        return K5OfficialError(quoteUnreadable(reason));
    K5OfficialResult<K5OfficialQuote> decoded = fromJson(*object);
    if (!decoded)
        return decoded.error();
    const K5OfficialQuote &quote = decoded.value();

    // Besides the target ids and the canonical document URL, two more fields must agree. The price
    // revision must equal the current constant, so quotes made under another revision are refused.
    // The recorded estimate must equal one recomputed from the stored request.
    if (quote.id != intent || quote.project != project || quote.shotID != shot ||
        quote.wick != K5Jobs::canonicalURL(wick) ||
        quote.priceRevision != K5OfficialRequest::priceRevision ||
        quote.displayedEstimate != quote.request.displayedEstimate())
        return K5OfficialError(K5Problem{K5QuoteText::targetMismatch});

    // The saved document, read as a regular file only: a FIFO under the name is refused.
    QString detail;
    const std::optional<QByteArray> document =
        SavedDocument::readBytes(quote.wick.toLocalFile(), &detail);
    if (!document)
        return K5OfficialError(K5PlatformError{detail});
    const std::optional<SavedDocument> saved = SavedDocument::decode(*document, &detail);
    if (!saved)
        return K5OfficialError(K5PlatformError{detail});
    // The saved document on disk must still contain the quoted shot with the same text and, where
    // recorded, the same draft markers.
    if (!quote.matches(saved->project))
        return K5OfficialError(K5Problem{K5QuoteText::projectChanged});
    return quote;
}

// Lists each input once, in request order, with its API role, its bare file name and its hash. The
// destination is only the host of the region's base URL. The draft fields appear, in snake case,
// only when the quote recorded them.
QJsonObject K5OfficialQuote::toolJSON(const QString &digest) const {
    QJsonArray materials;
    for (const K5OfficialInput &input : request.inputs)
        materials.append(QJsonObject{{"role"_L1, K5OfficialRoles::apiRole(input.role)},
                                     {"name"_L1, QFileInfo(input.source.path()).fileName()},
                                     {"sha256"_L1, input.sha256}});
    QJsonObject object{{"provider"_L1, "minimax"_L1},
                       {"intent_id"_L1, quoteUUID(id)},
                       {"project_id"_L1, quoteUUID(project)},
                       {"wick_path"_L1, wick.toLocalFile()},
                       {"shot_id"_L1, quoteUUID(shotID)},
                       {"title"_L1, title},
                       {"prompt"_L1, prompt},
                       {"model"_L1, K5OfficialRequest::modelID},
                       {"region"_L1, K5OfficialRegions::rawValue(request.region)},
                       {"destination"_L1, K5OfficialRegions::baseURL(request.region).host()},
                       {"resolution"_L1, request.resolution},
                       {"duration"_L1, request.duration},
                       {"ratio"_L1, request.ratio},
                       {"mode"_L1, K5OfficialModes::code(request.mode)},
                       {"materials"_L1, materials},
                       {"estimated_charge"_L1, displayedEstimate},
                       {"pricing_as_of"_L1, priceRevision},
                       {"pricing_url"_L1, K5OfficialRegions::pricingURL(request.region).toString()},
                       {"quote_sha256"_L1, digest},
                       {"requires_explicit_charge_confirmation"_L1, true}};
    if (draftVersionID)
        object.insert("draft_version_id"_L1, quoteUUID(*draftVersionID));
    if (draftRevision)
        object.insert("draft_revision"_L1, *draftRevision);
    return object;
}
