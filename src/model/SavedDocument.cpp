#include "SavedDocument.h"

#include "JsonText.h"
#include "ProjectText.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>

#include <fcntl.h>

using namespace Qt::Literals::StringLiterals;

std::optional<SavedDocument> SavedDocument::decode(const QByteArray &bytes, QString *error) {
    // The quick reader takes documents of the usual shape; the tree below reads the rest and
    // words what is wrong.
    if (auto quick = ProjectText::decode(bytes))
        return SavedDocument{quick->version, std::move(quick->project)};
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

std::optional<QByteArrayList> SavedDocument::encodePieces(Layout layout, QString *error) const {
    const auto textLayout =
        layout == Layout::pretty ? JsonText::Layout::pretty : JsonText::Layout::compact;
    if (auto quick = ProjectText::encode(project, version, textLayout))
        return quick;
    // The quick writer gives up on any failure; the tree says which.
    try {
        QJsonObject envelope;
        envelope.insert("version"_L1, version);
        envelope.insert("project"_L1, project.toJson());
        bool nonFinite = false;
        QByteArray text = JsonText::write(envelope, textLayout, &nonFinite);
        if (nonFinite)
            json::fail(u"The project holds a number that is not finite."_s);
        return QByteArrayList{std::move(text)};
    } catch (const json::CodingError &e) {
        if (error)
            *error = e.message;
        return std::nullopt;
    }
}

std::optional<QByteArray> SavedDocument::encode(Layout layout, QString *error) const {
    auto pieces = encodePieces(layout, error);
    if (!pieces)
        return std::nullopt;
    if (pieces->size() == 1)
        return std::move(pieces->first());
    qsizetype size = 0;
    for (const QByteArray &piece : *pieces)
        size += piece.size();
    QByteArray text;
    text.reserve(size);
    for (QByteArray &piece : *pieces) {
        text.append(piece);
        piece = QByteArray();
    }
    return text;
}

std::optional<QByteArray> SavedDocument::readBytes(const QString &path, QString *detail) {
    const QString tooLarge = u"The file is larger than any project document."_s;
    QFile file(path);
    QString reason;
    if (!RegularFile::open(file, &reason)) {
        if (detail)
            *detail = reason;
        return std::nullopt;
    }
    if (file.size() > maxBytes) {
        if (detail)
            *detail = tooLarge;
        return std::nullopt;
    }
    // Read straight into one buffer; a file that grows meanwhile still stops at the cap.
    // One byte more than the size, so the end shows without growing the buffer.
    QByteArray bytes(qsizetype(file.size() + 1), Qt::Uninitialized);
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > maxBytes)
                break;
            bytes.resize(qsizetype(std::min(maxBytes + 1, std::max<qint64>(4096, filled * 2))));
        }
        const qint64 got = file.read(bytes.data() + filled, bytes.size() - filled);
        if (got <= 0)
            break;
        filled += got;
    }
    bytes.truncate(qsizetype(filled));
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
            *detail = refusal(*bytes, why);
    }
    return doc;
}

QString SavedDocument::refusal(const QByteArray &bytes, const QString &decodeError) {
    const QString notProject = u"It isn't a lumo-k5 project file."_s;
    qsizetype end = bytes.size();
    while (end > 0 && QChar::isSpace(uchar(bytes[end - 1])))
        --end;
    if (end == 0)
        return u"The file is empty."_s;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        if (!bytes.trimmed().startsWith('{'))
            return notProject;
        // The reader ran out of text before the document closed: the file lost its end (a
        // copy or a disk that stopped part way), not a fault in what is there.
        if (parseError.offset >= end)
            return u"It is cut short: the file ends in the middle of the project."_s;
        return u"The file is damaged: %1 at byte %2."_s.arg(parseError.errorString(),
                                                            QString::number(parseError.offset));
    }
    const QJsonObject envelope = doc.object();
    const QJsonValue version = envelope.value("version"_L1);
    if (!doc.isObject() || !envelope.value("project"_L1).isObject() || !version.isDouble())
        return notProject;
    if (version.toDouble() > double(currentVersion))
        return u"It was saved in a newer project format (version %1) than this lumo-k5 reads."_s
            .arg(version.toVariant().toString());
    return decodeError.isEmpty() ? u"The project in it is damaged."_s
                                 : u"The project in it is damaged: %1"_s.arg(decodeError);
}

namespace {

// Dirty pages are sent to the disk every few megabytes while the rest is still being made,
// so the flush before the rename waits only for the last of them.
constexpr qint64 writebackBytes = qint64(4) << 20;

} // namespace

bool writeFileAtomically(const QString &path,
                         const std::function<bool(const ByteWriter &)> &produce, QString *reason) {
    QSaveFile file(path);
    // Unbuffered, so a short write (a full disk, a file size limit) shows in the count:
    // buffered, the loss surfaces only inside commit(), which then still puts the truncated
    // file in place and reports success. commit() flushes to disk and renames into place.
    bool written = file.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    qint64 total = 0;
    qint64 sent = 0;
    const ByteWriter put = [&](QByteArrayView bytes) {
        for (qint64 done = 0; written && done < bytes.size();) {
            const qint64 n = file.write(bytes.data() + done, bytes.size() - done);
            written = n > 0;
            done += n;
            total += std::max<qint64>(n, 0);
        }
        if (written && total - sent >= writebackBytes) {
            // Starts the writeback without waiting for it; a refusal only loses the overlap.
            ::sync_file_range(file.handle(), sent, total - sent, SYNC_FILE_RANGE_WRITE);
            sent = total;
        }
        return written;
    };
    const bool made = written && produce(put);
    if (!made || !written || !file.commit()) {
        if (reason)
            *reason = file.errorString();
        file.cancelWriting();
        return false;
    }
    return true;
}

bool writeFileAtomically(const QString &path, const QByteArrayList &pieces, QString *reason) {
    return writeFileAtomically(
        path,
        [&pieces](const ByteWriter &put) {
            for (const QByteArray &bytes : pieces)
                if (!put(bytes))
                    return false;
            return true;
        },
        reason);
}

bool writeFileAtomically(const QString &path, const QByteArray &bytes, QString *reason) {
    return writeFileAtomically(path, QByteArrayList{bytes}, reason);
}

bool SavedDocument::write(const QString &path, Layout layout, QString *error) const {
    const auto textLayout =
        layout == Layout::pretty ? JsonText::Layout::pretty : JsonText::Layout::compact;
    QString why;
    // The quick writer streams into the file as it encodes; when it gives up over the
    // project, the tree path says why (or writes what it can).
    bool declined = false;
    bool ok = writeFileAtomically(
        path,
        [&](const ByteWriter &put) {
            bool refused = false;
            if (ProjectText::write(project, version, textLayout, [&](QByteArray &&piece) {
                    refused = !put(piece);
                    return !refused;
                }))
                return true;
            declined = !refused;
            return false;
        },
        &why);
    if (!ok && declined) {
        const auto pieces = encodePieces(layout, &why);
        ok = pieces && writeFileAtomically(path, *pieces, &why);
    }
    if (!ok) {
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
