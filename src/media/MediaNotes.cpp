/*
 * Keeps one short note per media file as compact JSON in the notes folder. `note()` opens the
 * file, caps its size, parses it, and leaves the field checks to `Note::fromJson`. `save()` trims
 * the text, cuts the text and the author to whole graphemes, and writes through `QSaveFile`, so a
 * reader sees either the old note or the new one. Dates are stored as seconds counted by
 * `AnalysisDates`' reference, not as text.
 */
#include "media/MediaNotes.h"

#include "media/AnalysisRecords.h"
#include "media/CacheNames.h"
#include "platform/AppPaths.h"
#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTextBoundaryFinder>

using namespace Qt::Literals::StringLiterals;

namespace {

// A note is at most a few kilobytes; a larger file is not ours.
constexpr qint64 maxNoteBytes = 1024 * 1024;

} // namespace

QJsonObject MediaNotes::Note::toJson() const {
    // "by" is left out entirely when unknown, and `fromJson` reads a missing "by" back as none.
    QJsonObject json{{"text"_L1, text}, {"date"_L1, AnalysisDates::toReferenceSeconds(date)}};
    if (by)
        json.insert("by"_L1, *by);
    return json;
}

std::optional<MediaNotes::Note> MediaNotes::Note::fromJson(const QJsonObject &json) {
    const QJsonValue text = json.value("text"_L1);
    const QJsonValue date = json.value("date"_L1);
    const QJsonValue by = json.value("by"_L1);
    if (!text.isString() || !date.isDouble())
        return std::nullopt;
    // `fromReferenceSeconds` can refuse a number, and then the whole note is refused.
    const std::optional<QDateTime> when = AnalysisDates::fromReferenceSeconds(date.toDouble());
    if (!when)
        return std::nullopt;
    Note note{text.toString(), std::nullopt, *when};
    // A missing or null "by" gives none, but any other non-string value rejects the whole note
    // instead of dropping the field.
    if (by.isString())
        note.by = by.toString();
    else if (!by.isUndefined() && !by.isNull())
        return std::nullopt;
    return note;
}

QString MediaNotes::firstCharacters(const QString &text, int count) {
    // Counts grapheme boundaries so a combining mark or an emoji sequence is never split. For "e"
    // + U+0301 + "x", the boundaries lie at 2 and 3: a count of 1 keeps the two code units of "é",
    // and a count of 2 keeps all three. Text with fewer graphemes is kept whole. A count of 0 or
    // less gives the empty string.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int kept = 0;
    qsizetype end = 0;
    while (kept < count) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            break;
        end = next;
        ++kept;
    }
    return text.left(end);
}

QString MediaNotes::folder() { return AppPaths::folder(AppPaths::Kind::data, u"Notes"_s); }

QString MediaNotes::noteFile(const QString &mediaPath) {
    // The name follows the media file's current cache stem, so the path changes whenever the stem
    // does.
    return folder() + u'/' + CacheNames::cacheFileStem(mediaPath) + u".json"_s;
}

std::optional<MediaNotes::Note> MediaNotes::note(const QString &mediaPath) {
    QFile f(noteFile(mediaPath));
    // The size is checked before anything is read, so an oversized file is never loaded into
    // memory.
    if (!RegularFile::open(f) || f.size() > maxNoteBytes)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(f.readAll(), &error);
    // Malformed JSON or a top level that is not an object gives none.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return Note::fromJson(document.object());
}

std::optional<QString> MediaNotes::save(const QString &text, const QString &mediaPath,
                                        const std::optional<QString> &by) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    // The date is the current UTC time. The author's name is cut to `authorLimit` graphemes but,
    // unlike the text, is not trimmed.
    Note note{firstCharacters(trimmed, limit), std::nullopt, QDateTime::currentDateTimeUtc()};
    if (by)
        note.by = firstCharacters(*by, authorLimit);
    const QString failure =
        u"Couldn't save the note on “%1”."_s.arg(QFileInfo(mediaPath).fileName());
    // `QSaveFile` writes to a temporary file and replaces the note only on `commit`, so a failed
    // save leaves any earlier note in place.
    QSaveFile f(noteFile(mediaPath));
    if (!f.open(QIODevice::WriteOnly))
        return failure;
    f.write(QJsonDocument(note.toJson()).toJson(QJsonDocument::Compact));
    // `commit` also fails if the earlier write failed, which is why the write's own result goes
    // unchecked.
    if (!f.commit())
        return failure;
    return std::nullopt;
}
