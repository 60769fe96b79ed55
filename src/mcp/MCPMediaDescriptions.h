// How an agent reads the library: one object per item (id, name, kind, file and, by kind, its
// length, size, rate and sound), and list_media's entry, which adds what the editor already
// knows without looking again: scene words that set the item apart, the saved note, whether
// people talk in it and the start of what they say, and the linked folder it came from.
// The pure parts take their inputs as values; `describeLibrary` reads the tab's store and the
// notes folder. Main thread for the store readers; the rest any thread.
#pragma once

#include "media/AnalysisRecords.h"
#include "media/SceneTags.h"
#include "media/Transcript.h"
#include "model/MediaAsset.h"
#include "model/Project.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

class MediaStore;

namespace MCPTools {

// Characters of speech list_media quotes, and of scene words it keeps.
inline constexpr int saysLimit = 120;
inline constexpr int showsLimit = 8;
inline constexpr int showsConsidered = 20;

QJsonObject describeAsset(const MediaAsset &asset);
QJsonArray describeAssets(const QList<MediaAsset> &assets);

// Tag names carried by at least 60% of the tagged items; none with fewer than 4 of them. An
// item counts once per name, however many of its tags bear it.
QSet<QString> commonTagNames(const QList<SceneTags> &tagged);

// The first `saysLimit` user-perceived characters of the words, with "…" when there are more.
QString saysText(const Transcript &transcript);

// What the editor knows of one item, gathered before describing it.
struct ItemFacts {
    std::optional<SceneTags> tags;
    std::optional<QString> note;
    std::optional<Transcript> transcript;
    std::optional<QString> folder; // display path of the linked folder holding the file
};
QJsonObject describeLibraryItem(const MediaAsset &asset, const ItemFacts &facts,
                                const QSet<QString> &commonTags);

// The paths that are no file or folder; a path that is not absolute counts as missing.
QStringList missingFiles(const QStringList &paths);

// Seconds of the beats that start a bar, as decimals, at most `limit`.
QJsonArray barStartTimes(const MusicAnalysis &music, qsizetype limit = 80);

// The note texts of media files, kept in memory and read again only when the note file or the
// media file changed (a stat of each instead of reading and parsing the note). Main thread.
class NoteShelf {
  public:
    static NoteShelf &shared();
    // Before a run of `text` calls: notes are saved by replacing their file, which moves the
    // folder's modification time, so a folder unchanged since the last run (and not within the
    // last second, finer than the clock's steps) spares a stat of every note file.
    void begin(const QString &folder);
    // `folder` is the one given to `begin`.
    std::optional<QString> text(const QString &mediaPath, const QString &folder);
    void clear();

  private:
    QString m_folder;
    qint64 m_folderModified = -1;
    bool m_steady = false;
    struct Entry {
        QString noteFile;
        qint64 modified = -1; // ns since the epoch; -1: no note file
        qint64 size = -1;
        std::optional<QString> text;
        bool mediaKnown = false;
        qint64 mediaModified = -1;
        qint64 mediaSize = -1;
        quint64 mediaInode = 0;
        quint64 mediaDevice = 0;
    };
    QHash<QString, Entry> m_entries;
};

// list_media's whole answer for a project, reading scene tags and transcripts from `media`
// and notes from the shelf.
QJsonArray describeLibrary(const Project &project, MediaStore &media);
// The same written as pretty JSON text with sorted keys, one entry at a time: a QJsonArray of
// thousands of objects costs more to build and write than the entries themselves.
QByteArray writeLibrary(const Project &project, MediaStore &media);

} // namespace MCPTools
