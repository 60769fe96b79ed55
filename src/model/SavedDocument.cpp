#include "SavedDocument.h"

#include "JsonText.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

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
        return JsonText::write(envelope, layout == Layout::pretty ? JsonText::Layout::pretty
                                                                  : JsonText::Layout::compact);
    } catch (const json::CodingError &e) {
        if (error)
            *error = e.message;
        return std::nullopt;
    }
}

std::optional<SavedDocument> SavedDocument::read(const QString &path, QString *error,
                                                 QString *detail) {
    const QString failure = u"Couldn't open %1."_s.arg(QFileInfo(path).fileName());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = failure;
        if (detail)
            *detail = file.errorString();
        return std::nullopt;
    }
    QString why;
    auto doc = decode(file.readAll(), &why);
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
    // commit() flushes to disk and renames over the old file only when everything was written.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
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
