#include "SavedDocument.h"

#include "JsonText.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

std::optional<SavedDocument> SavedDocument::decode(const QByteArray &bytes, QString *error) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (error)
            *error = u"The file is not valid JSON (%1 at byte %2)."_s.arg(
                parseError.errorString(), QString::number(parseError.offset));
        return std::nullopt;
    }
    try {
        const json::Reader envelope(doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(),
                                    "document"_L1);
        SavedDocument result;
        result.version = envelope.integer("version"_L1);
        result.project = Project::fromJson(envelope.object("project"_L1));
        return result;
    } catch (const json::CodingError &e) {
        if (error)
            *error = e.message;
        return std::nullopt;
    }
}

std::optional<QByteArray> SavedDocument::encode(Layout layout, QString *error) const {
    try {
        QJsonObject envelope;
        envelope.insert("version"_L1, version);
        envelope.insert("project"_L1, project.toJson());
        bool nonFinite = false;
        QByteArray text = JsonText::write(envelope,
                                          layout == Layout::pretty ? JsonText::Layout::pretty
                                                                   : JsonText::Layout::compact,
                                          &nonFinite);
        if (nonFinite)
            json::fail(u"The project holds a number that is not finite."_s);
        return text;
    } catch (const json::CodingError &e) {
        if (error)
            *error = e.message;
        return std::nullopt;
    }
}

std::optional<QByteArray> SavedDocument::readBytes(const QString &path, QString *detail) {
    const QString tooLarge = u"The file is larger than any project document."_s;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (detail)
            *detail = file.errorString();
        return std::nullopt;
    }
    QByteArray bytes;
    if (!file.isSequential()) {
        if (file.size() > maxBytes) {
            if (detail)
                *detail = tooLarge;
            return std::nullopt;
        }
        bytes.reserve(file.size());
    }
    // In pieces, so a device or pipe that never ends stops at the cap too.
    constexpr qint64 piece = qint64(1) << 20;
    while (bytes.size() <= maxBytes) {
        const QByteArray chunk = file.read(std::min(piece, maxBytes + 1 - bytes.size()));
        if (chunk.isEmpty())
            break;
        bytes += chunk;
    }
    if (bytes.size() > maxBytes) {
        if (detail)
            *detail = tooLarge;
        return std::nullopt;
    }
    if (file.error() != QFileDevice::NoError) {
        if (detail)
            *detail = file.errorString();
        return std::nullopt;
    }
    return bytes;
}

std::optional<SavedDocument> SavedDocument::read(const QString &path, QString *error,
                                                 QString *detail) {
    const QString failure = u"Couldn't open %1."_s.arg(QFileInfo(path).fileName());
    QString why;
    const auto bytes = readBytes(path, &why);
    if (!bytes) {
        if (error)
            *error = failure;
        if (detail)
            *detail = why;
        return std::nullopt;
    }
    auto doc = decode(*bytes, &why);
    if (!doc) {
        if (error)
            *error = failure;
        if (detail)
            *detail = why;
    }
    return doc;
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *reason) {
    QSaveFile file(path);
    // Unbuffered, so a short write (a full disk, a file size limit) shows in the count:
    // buffered, the loss surfaces only inside commit(), which then still puts the truncated
    // file in place and reports success. commit() flushes to disk and renames into place.
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    for (qint64 done = 0; written && done < bytes.size();) {
        const qint64 n = file.write(bytes.constData() + done, bytes.size() - done);
        written = n > 0;
        done += n;
    }
    if (!written || !file.commit()) {
        if (reason)
            *reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

bool SavedDocument::write(const QString &path, Layout layout, QString *error) const {
    QString why;
    const auto bytes = encode(layout, &why);
    if (!bytes || !writeFileAtomically(path, *bytes, &why)) {
        if (error)
            *error = u"Couldn't save to %1."_s.arg(QFileInfo(path).fileName());
        return false;
    }
    return true;
}

bool SavedDocument::isProjectDocument(const QString &path) {
    const QString ext = QFileInfo(path).suffix().toLower();
    return ext == "wick"_L1 || ext == "spoolet"_L1;
}
