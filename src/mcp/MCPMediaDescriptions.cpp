/*
 * Turns media assets and the library into JSON for tool answers. describeAsset gives the fields
 * that suit each kind of asset. describeLibraryItem adds the asset's scene tags minus those common
 * across the library, its note, a clipped transcript and its folder. eachLibraryEntry first
 * gathers tags for every asset, since common tags need the whole library, then walks the assets
 * again in the same order, feeding either a QJsonArray or a pretty-printed JSON writer. NoteShelf
 * caches note texts by media path for the whole process; begin is called once per listing, before
 * any text call.
 */
#include "mcp/MCPMediaDescriptions.h"

#include "mcp/MCPAnswers.h"
#include "mcp/MCPDescriptions.h"
#include "media/CacheNames.h"
#include "media/MediaLibrary.h"
#include "media/MediaNotes.h"
#include "media/MediaStore.h"
#include "media/SceneTagStore.h"
#include "model/JsonWriter.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTextBoundaryFinder>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace MCPTools {

// Images get no duration and audio gets no width or height; only video gets fps and has_audio.
QJsonObject describeAsset(const MediaAsset &asset) {
    QJsonObject o{{u"id"_s, uuidText(asset.id)},
                  {u"name"_s, asset.name},
                  {u"kind"_s, rawValue(asset.kind)},
                  {u"path"_s, asset.path}};
    if (asset.kind != MediaKind::image)
        o.insert(u"duration"_s, decimal(asset.duration));
    if (asset.kind != MediaKind::audio) {
        o.insert(u"width"_s, asset.width);
        o.insert(u"height"_s, asset.height);
    }
    if (asset.kind == MediaKind::video) {
        o.insert(u"fps"_s, decimal(asset.fps));
        o.insert(u"has_audio"_s, asset.hasAudio);
    }
    return o;
}

QJsonArray describeAssets(const QList<MediaAsset> &assets) {
    QJsonArray out;
    for (const MediaAsset &asset : assets)
        out.append(describeAsset(asset));
    return out;
}

// Each tag counts once per asset. A tag is common when it appears in at least 60% of the tagged
// assets: with 5 tagged the threshold is 3.0, so a tag on 3 of them counts. Fewer than 4 tagged
// assets gives no common tags.
QSet<QString> commonTagNames(const QList<SceneTags> &tagged) {
    if (tagged.size() < 4)
        return {};
    QHash<QString, int> counts;
    for (const SceneTags &tags : tagged) {
        QSet<QString> seen;
        for (const SceneTags::Tag &tag : tags.tags())
            if (!seen.contains(tag.name)) {
                seen.insert(tag.name);
                ++counts[tag.name];
            }
    }
    QSet<QString> common;
    const double threshold = 0.6 * double(tagged.size());
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        if (double(it.value()) >= threshold)
            common.insert(it.key());
    return common;
}

QString saysText(const Transcript &transcript) {
    const QString text = transcript.text();
    // Cheap before counting: fewer UTF-16 units than the limit are fewer characters too.
    if (text.size() <= saysLimit)
        return text;
    // Counts grapheme clusters, so an accented letter built from combining marks is never split.
    // toNextBoundary gives -1 past the end, and then the whole text is returned.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int kept = 0; kept < saysLimit; ++kept) {
        const qsizetype next = finder.toNextBoundary();
        if (next < 0)
            return text;
        end = next;
    }
    // When the last kept boundary is the text's end, the text has exactly saysLimit clusters and
    // comes back whole, without "…".
    if (end >= text.size())
        return text;
    return text.left(end) + u'…';
}

QJsonObject describeLibraryItem(const MediaAsset &asset, const ItemFacts &facts,
                                const QSet<QString> &commonTags) {
    QJsonObject o = describeAsset(asset);
    // Takes the top showsConsidered tag names, skips the common ones and keeps at most showsLimit;
    // with none left, "shows" is left out. "speech" appears only when there is a transcript, and
    // "says" only when that transcript has text.
    if (facts.tags) {
        QJsonArray shows;
        for (const QString &name : facts.tags->topNames(showsConsidered)) {
            if (commonTags.contains(name))
                continue;
            shows.append(name);
            if (shows.size() == showsLimit)
                break;
        }
        if (!shows.isEmpty())
            o.insert(u"shows"_s, shows);
    }
    if (facts.note)
        o.insert(u"notes"_s, *facts.note);
    if (facts.transcript) {
        const bool speaks = !facts.transcript->isEmpty();
        o.insert(u"speech"_s, speaks);
        if (speaks)
            o.insert(u"says"_s, saysText(*facts.transcript));
    }
    if (facts.folder)
        o.insert(u"folder"_s, *facts.folder);
    return o;
}

// A path counts as missing when it does not start with '/' or stat fails. The input order is kept.
QStringList missingFiles(const QStringList &paths) {
    QStringList missing;
    for (const QString &path : paths) {
        struct stat info {};
        if (!path.startsWith(u'/') || ::stat(QFile::encodeName(path).constData(), &info) != 0)
            missing.append(path);
    }
    return missing;
}

// Walks the beats in order, keeping those that isBarStart marks, and stops once limit times are
// collected.
QJsonArray barStartTimes(const MusicAnalysis &music, qsizetype limit) {
    QJsonArray out;
    for (qsizetype i = 0; i < music.beats.size() && out.size() < limit; ++i)
        if (music.isBarStart(int(i)))
            out.append(decimal(music.beats[i]));
    return out;
}

NoteShelf &NoteShelf::shared() {
    // A function-local static, so the whole process shares one shelf, made on the first call.
    static NoteShelf shelf;
    return shelf;
}

// Clears m_steady, so the next text calls stat every note file again.
void NoteShelf::clear() {
    m_entries.clear();
    m_folder.clear();
    m_folderModified = -1;
    m_steady = false;
}

// The folder's mtime is taken in nanoseconds, or -1 when stat fails. The shelf is steady only for
// the same folder as the previous begin, with a readable and unchanged mtime that is more than a
// second old. An mtime of 100 s is not steady at 100.5 s, but is steady at 101.5 s.
void NoteShelf::begin(const QString &folder) {
    struct stat info {};
    const qint64 modified = ::stat(QFile::encodeName(folder).constData(), &info) == 0
                                ? qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec
                                : -1;
    // Milliseconds are scaled to nanoseconds to compare with the mtime.
    const qint64 now = QDateTime::currentMSecsSinceEpoch() * 1000000;
    m_steady = folder == m_folder && modified >= 0 && modified == m_folderModified &&
               now - modified > qint64(1000000000);
    m_folder = folder;
    m_folderModified = modified;
}

namespace {

// What the media file's cache stem is made of, as one comparable value.
struct NoteMediaStamp {
    // These defaults are what noteMediaStamp gives on a failed stat, so two unreadable paths
    // compare equal.
    qint64 modified = -1;
    qint64 size = -1;
    quint64 inode = 0;
    quint64 device = 0;
    friend bool operator==(const NoteMediaStamp &, const NoteMediaStamp &) = default;
};

NoteMediaStamp noteMediaStamp(const QString &path) {
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, qint64(info.st_size),
            quint64(info.st_ino), quint64(info.st_dev)};
}

} // namespace

std::optional<QString> NoteShelf::text(const QString &mediaPath, const QString &folder) {
    // Makes an entry for the media path on its first ask.
    Entry &entry = m_entries[mediaPath];
    // The stem takes a stat, a date text and a hash; a media file as it was keeps its stem.
    const NoteMediaStamp media = noteMediaStamp(mediaPath);
    const bool sameMedia = entry.mediaKnown && entry.mediaModified == media.modified &&
                           entry.mediaSize == media.size && entry.mediaInode == media.inode &&
                           entry.mediaDevice == media.device &&
                           entry.noteFile.startsWith(folder + u'/');
    // With unchanged media and a steady folder, the cached text is returned without any stat of
    // the note file.
    if (sameMedia && m_steady)
        return entry.text;
    const QString file = sameMedia
                             ? entry.noteFile
                             : folder + u'/' + CacheNames::cacheFileStem(mediaPath) + u".json"_s;
    entry.mediaKnown = true;
    entry.mediaModified = media.modified;
    entry.mediaSize = media.size;
    entry.mediaInode = media.inode;
    entry.mediaDevice = media.device;
    struct stat info {};
    const bool exists = ::stat(QFile::encodeName(file).constData(), &info) == 0;
    const qint64 modified =
        exists ? qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec : -1;
    // Mixes the inode into the size, so a replaced note file usually differs even at an equal
    // size.
    const qint64 size = exists ? qint64(info.st_size) ^ (qint64(info.st_ino) << 20) : -1;
    // The media fields are already stored above; an unchanged note file keeps its cached text.
    if (entry.noteFile == file && entry.modified == modified && entry.size == size)
        return entry.text;
    entry.noteFile = file;
    entry.modified = modified;
    entry.size = size;
    entry.text = std::nullopt;
    // The note is read through MediaNotes::note by media path, not from the file named here; a
    // missing file leaves the text as none.
    if (exists)
        if (const auto note = MediaNotes::note(mediaPath))
            entry.text = note->text;
    return entry.text;
}

namespace {

// Assets with no tag URL, or with an empty tag set, get none; only non-empty sets go into tagged
// for commonTagNames. The tags list keeps the same order as project.assets, which the second
// loop's index i relies on.
template <class Each> void eachLibraryEntry(const Project &project, MediaStore &media, Each each) {
    QList<std::optional<SceneTags>> tags;
    QList<SceneTags> tagged;
    tags.reserve(project.assets.size());
    for (const MediaAsset &asset : project.assets) {
        std::optional<SceneTags> found;
        if (const auto url = media.tagURLs.constFind(asset.id); url != media.tagURLs.cend())
            found = SceneTagStore::shared().tagsFor(*url);
        if (found && !found->tags().isEmpty())
            tagged.append(*found);
        else
            found.reset();
        tags.append(std::move(found));
    }
    const QSet<QString> common = commonTagNames(tagged);
    const MediaTree tree(project);
    NoteShelf &notes = NoteShelf::shared();
    // MediaNotes makes the folder on every ask; once per list is enough.
    const QString notesFolder = MediaNotes::folder();
    notes.begin(notesFolder);
    qsizetype i = 0;
    for (const MediaAsset &asset : project.assets) {
        ItemFacts facts;
        facts.tags = tags[i++];
        facts.note = notes.text(asset.path, notesFolder);
        if (const auto json = media.transcript(asset.id))
            facts.transcript = Transcript::fromJson(*json);
        if (const auto folder = tree.folderPath(asset.id))
            facts.folder = tree.displayPath(*folder);
        each(describeLibraryItem(asset, facts, common));
    }
}

} // namespace

QJsonArray describeLibrary(const Project &project, MediaStore &media) {
    QJsonArray out;
    eachLibraryEntry(project, media, [&](const QJsonObject &entry) { out.append(entry); });
    return out;
}

QByteArray writeLibrary(const Project &project, MediaStore &media) {
    // Reserves 512 bytes per asset plus one block: 3 assets reserve 2048.
    JsonWriter writer(JsonText::Layout::pretty, 512 * (project.assets.size() + 1));
    writer.beginArray();
    eachLibraryEntry(project, media,
                     [&](const QJsonObject &entry) { writer.value(QJsonValue(entry)); });
    writer.endArray();
    return writer.take();
}

} // namespace MCPTools
