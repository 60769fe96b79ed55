#include "editor/ErrorReport.h"

#include "editor/EditorModel.h"

#include <cerrno>
#include <cstring>

namespace {

// Kept on the model beside the message they belong to, so a message set some other way never
// shows an earlier title.
constexpr const char *messageKey = "lumoErrorMessage";
constexpr const char *titleKey = "lumoErrorTitle";
constexpr const char *detailKey = "lumoErrorDetail";

bool belongs(const EditorModel &model) {
    const auto &message = model.importError();
    return message && model.property(messageKey).toString() == *message;
}

} // namespace

namespace ErrorReport {

void report(EditorModel &model, const QString &title, const QString &message,
            const QString &detail) {
    model.setProperty(messageKey, message);
    model.setProperty(titleKey, title);
    model.setProperty(detailKey, detail);
    model.setImportError(message);
}

QString title(const EditorModel &model) {
    return belongs(model) ? model.property(titleKey).toString() : QString();
}

QString detail(const EditorModel &model) {
    return belongs(model) ? model.property(detailKey).toString() : QString();
}

QString writeFailure(int error) {
    switch (error) {
    case 0:
        return {};
    case ENOSPC:
    case EDQUOT:
        return QStringLiteral("The disk is full.");
    case EROFS:
    case EACCES:
    case EPERM:
        return QStringLiteral("The folder is read-only.");
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("The folder doesn't exist.");
    case EFBIG:
        return QStringLiteral("The file is too large for this disk.");
    default:
        break;
    }
    QString sentence = QString::fromLocal8Bit(std::strerror(error));
    if (sentence.isEmpty())
        return {};
    sentence[0] = sentence[0].toUpper();
    return sentence.endsWith(u'.') ? sentence : sentence + u'.';
}

} // namespace ErrorReport
