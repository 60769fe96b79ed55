/*
 * A process-wide counter counts the objects whose file was judged usable when they were made; each
 * destructor gives its count back. A bookmark is JSON holding lastPath and the Base64 of an inner
 * JSON record with the canonical path. open works through the stored bookmark in order: its
 * format, the expected path, resolving the record, usability, reading and decoding. Each failure
 * fills Error and returns none, and any access object made along the way is released, lowering the
 * count again.
 */
#include "editor/SessionDocumentAccess.h"

#include "model/SavedDocument.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>

using namespace Qt::Literals::StringLiterals;

namespace {

// Atomic because open may create accesses on any thread.
std::atomic<int> held{0};

const QString noPermission =
    u"The file couldn't be opened because you don't have permission to view it."_s;

// The bookmark's own bytes: {"path": the symlink-resolved absolute path}.
QByteArray pathRecord(const QString &path) {
    QJsonObject record;
    record.insert("path"_L1, path);
    return QJsonDocument(record).toJson(QJsonDocument::Compact);
}

// Only a non-empty absolute path to something that exists now resolves; malformed JSON gives an
// empty path and so none.
std::optional<QString> resolveRecord(const QByteArray &data) {
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    const QString path = doc.object().value("path"_L1).toString();
    if (path.isEmpty() || !QDir::isAbsolutePath(path) || !QFileInfo::exists(path))
        return std::nullopt;
    return path;
}

template <class T>
std::optional<T> fail(SessionDocumentAccess::Error *error, SessionDocumentAccess::Failure failure,
                      const QString &message) {
    // error may be null; the failure then shows only as the empty result.
    if (error)
        *error = {failure, message};
    return std::nullopt;
}

} // namespace

QByteArray SessionDocumentAccess::Bookmark::toJson() const {
    QJsonObject o;
    o.insert("lastPath"_L1, lastPath);
    o.insert("data"_L1, QString::fromLatin1(data.toBase64()));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

std::optional<SessionDocumentAccess::Bookmark>
SessionDocumentAccess::Bookmark::fromJson(const QByteArray &json, QString *error) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    const QJsonObject o = doc.object();
    const QJsonValue lastPath = o.value("lastPath"_L1);
    const QJsonValue data = o.value("data"_L1);
    // A parse error, a non-object top level, or either key missing or not a string all count as
    // the same format failure.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject() || !lastPath.isString() ||
        !data.isString()) {
        if (error)
            *error = u"The stored bookmark is not in the expected format."_s;
        return std::nullopt;
    }
    const auto bytes = QByteArray::fromBase64Encoding(data.toString().toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes) {
        if (error)
            *error = u"The stored bookmark is not in the expected format."_s;
        return std::nullopt;
    }
    return Bookmark{lastPath.toString(), *bytes};
}

SessionDocumentAccess::SessionDocumentAccess(QString url) : m_url(std::move(url)) {
    const QFileInfo info(m_url);
    // A file yet to be written (the target of Save As) can be used; an existing one only
    // when it is a readable file.
    m_scoped = !info.exists() || (info.isFile() && info.isReadable());
    // Counted only when granted, and the destructor tests the same flag, so the count stays
    // balanced.
    if (m_scoped)
        ++held;
}

SessionDocumentAccess::~SessionDocumentAccess() {
    if (m_scoped)
        --held;
}

int SessionDocumentAccess::heldCount() { return held.load(); }

std::optional<QByteArray> SessionDocumentAccess::bookmarkJSON() const {
    // canonicalFilePath is empty for a file that does not exist, so a Save As target not yet
    // written gives no bookmark.
    const QString resolved = QFileInfo(m_url).canonicalFilePath();
    if (resolved.isEmpty())
        return std::nullopt;
    return Bookmark{m_url, pathRecord(resolved)}.toJson();
}

std::optional<SessionDocumentAccess::Opened>
SessionDocumentAccess::open(const QByteArray &stored, const QString &expectedPath, Error *error) {
    QString why;
    const auto bookmark = Bookmark::fromJson(stored, &why);
    if (!bookmark)
        return fail<Opened>(error, Failure::badBookmark, why);
    // Compared as plain strings: another spelling of the same file is refused.
    if (bookmark->lastPath != expectedPath)
        return fail<Opened>(error, Failure::noPermission, noPermission);
    const auto resolved = resolveRecord(bookmark->data);
    if (!resolved)
        return fail<Opened>(error, Failure::unresolved,
                            u"The file the bookmark refers to can't be found."_s);
    // Made before the read, so access is counted while reading; if a later step fails, this
    // pointer goes out of scope and the count drops again.
    auto access = std::make_shared<SessionDocumentAccess>(*resolved);
    if (!access->scoped())
        return fail<Opened>(error, Failure::noPermission, noPermission);
    const auto bytes = SavedDocument::readBytes(*resolved, &why);
    if (!bytes)
        return fail<Opened>(error, Failure::unreadable, why);
    auto document = SavedDocument::decode(*bytes, &why);
    if (!document)
        return fail<Opened>(error, Failure::undecodable, why);
    return Opened{std::move(access), std::move(document->project)};
}
