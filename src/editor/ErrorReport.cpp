/*
 * Keeps an alert's title and detail as dynamic properties on the model, next to a copy of the
 * message they came with, and turns system error numbers into sentences. report writes all three
 * properties before setImportError, so anything reacting to the new error already finds its title
 * and detail. title and detail answer only while the model's current importError still equals the
 * stored copy. writeFailure maps common errno values onto the program's own sentences, and
 * ownWriteFailure recognises exactly those strings again.
 */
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

// Each kind has one fixed sentence; ownWriteFailure compares against these same strings, so
// rewording one here changes what it recognises too.
QString errorReportSentence(ErrorReport::WriteFailure kind) {
    switch (kind) {
    case ErrorReport::WriteFailure::diskFull:
        return QStringLiteral("The disk is full.");
    case ErrorReport::WriteFailure::readOnly:
        return QStringLiteral("The folder is read-only.");
    case ErrorReport::WriteFailure::missingFolder:
        return QStringLiteral("The folder doesn't exist.");
    case ErrorReport::WriteFailure::tooLarge:
        return QStringLiteral("The file is too large for this disk.");
    }
    return {};
}

// True only when an importError is set and is the very message report stored; a message set
// straight through setImportError no longer matches, so stale properties stay hidden.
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
        return errorReportSentence(WriteFailure::diskFull);
    case EROFS:
    case EACCES:
    case EPERM:
        return errorReportSentence(WriteFailure::readOnly);
    case ENOENT:
    case ENOTDIR:
        return errorReportSentence(WriteFailure::missingFolder);
    case EFBIG:
        return errorReportSentence(WriteFailure::tooLarge);
    default:
        break;
    }
    // Any other error falls back to the C library's own text, made into a sentence: the first
    // letter is raised to a capital and a full stop is added when missing.
    QString sentence = QString::fromLocal8Bit(std::strerror(error));
    if (sentence.isEmpty())
        return {};
    sentence[0] = sentence[0].toUpper();
    return sentence.endsWith(u'.') ? sentence : sentence + u'.';
}

std::optional<WriteFailure> ownWriteFailure(const QString &sentence) {
    // Trimmed first, so a known sentence with surrounding whitespace still matches its kind.
    const QString text = sentence.trimmed();
    for (WriteFailure kind : {WriteFailure::diskFull, WriteFailure::readOnly,
                              WriteFailure::missingFolder, WriteFailure::tooLarge})
        if (text == errorReportSentence(kind))
            return kind;
    return std::nullopt;
}

} // namespace ErrorReport
