// Short notes that outside agents leave on media files: one JSON file per media file in the data
// folder "Notes", named by the media file's cache stem, so a note belongs to one file in one
// state (a moved, replaced or modified file has none until one is saved again).
// Any thread; no lock: saves replace the file atomically and the last one wins.
#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace MediaNotes {

// Characters (graphemes) kept of a note and of its author's name.
inline constexpr int limit = 800;
inline constexpr int authorLimit = 200;

struct Note {
    QString text;
    std::optional<QString> by; // the agent app that wrote it, when known
    QDateTime date;

    friend bool operator==(const Note &, const Note &) = default;

    QJsonObject toJson() const;
    // None when "text" or "date" is missing or of the wrong type.
    static std::optional<Note> fromJson(const QJsonObject &json);
};

// The first `count` user-perceived characters of `text`.
QString firstCharacters(const QString &text, int count);

// The notes folder; made on every call.
QString folder();
QString noteFile(const QString &mediaPath);

// The note of a media file as it is now; none when there is none or it cannot be read.
std::optional<Note> note(const QString &mediaPath);
// Trims the text, keeps its first 800 characters and replaces the file's note. Text of only
// white space writes nothing and keeps any earlier note. None on success, else a sentence
// saying what failed.
std::optional<QString> save(const QString &text, const QString &mediaPath,
                            const std::optional<QString> &by = std::nullopt);

} // namespace MediaNotes
