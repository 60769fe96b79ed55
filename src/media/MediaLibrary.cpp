/*
 * Decides which files count as media, lists them under a folder, keeps bookmarks that can find a
 * file again after a rename, and arranges a project's assets by folder. Media is judged by
 * extension alone, against the MIME database's video, audio and image types and their descendants
 * plus a built-in extension list. A bookmark is compact JSON holding the cleaned path and the
 * device, inode, optional birth time, size and modification time from statx. resolve accepts the
 * recorded path if its identity still matches, and otherwise searches the siblings in the same
 * folder. MediaTree records each library asset's parent folder once and answers folder, count and
 * display questions from that map and the sorted roots.
 */
#include "media/MediaLibrary.h"

#include <QCollator>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMimeDatabase>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Containers and sound formats the MIME database may not file under video or audio.
const char *const extraExtensions[] = {"mkv",  "webm", "avi", "flv",  "wmv", "mts",
                                       "m2ts", "ts",   "mxf", "ogv",  "ogg", "opus",
                                       "flac", "3gp",  "mpg", "mpeg", "vob", "f4v"};

// Holds the media MIME type names in name order, the same names as a set for lookup, and the extra
// extensions.
struct MediaTypeList {
    QStringList names;
    QSet<QString> lookup;
    QSet<QString> extensions;
};

// Lower case; none for a name without one (a leading dot does not start an extension).
QString extensionOf(const QString &path) {
    const QString file = path.section(u'/', -1);
    const qsizetype dot = file.lastIndexOf(u'.');
    // Examples: "/v/Clip.MOV" gives "mov". "/v/.hidden" and "/v/noext" give none, as does
    // "/v.d/noext", because only the last component is looked at.
    return dot > 0 ? file.mid(dot + 1).toLower() : QString();
}

QMimeType typeForExtension(const QString &extension) {
    // Looks up by extension alone through a made-up name, so the file itself is never opened.
    return QMimeDatabase().mimeTypeForFile(u"file."_s + extension, QMimeDatabase::MatchExtension);
}

const MediaTypeList &mediaTypeList() {
    // A function-local static is built once even when several threads ask at the same time.
    static const MediaTypeList list = [] {
        MediaTypeList l;
        QList<QMimeType> all = QMimeDatabase().allMimeTypes();
        // Sorting by name makes names come out in the same order whatever order the database
        // returns.
        std::sort(all.begin(), all.end(),
                  [](const QMimeType &a, const QMimeType &b) { return a.name() < b.name(); });
        for (const QMimeType &t : all) {
            const QString n = t.name();
            if (n.startsWith("video/"_L1) || n.startsWith("audio/"_L1) || n.startsWith("image/"_L1))
                l.names.append(n);
        }
        l.lookup = QSet<QString>(l.names.cbegin(), l.names.cend());
        for (const char *e : extraExtensions) {
            const QString extension = QString::fromLatin1(e);
            l.extensions.insert(extension);
            const QMimeType t = typeForExtension(extension);
            // An extra extension's type is added to names when the database knows it but files it
            // outside video, audio and image. Extensions the database does not know are still
            // recognised through extensions alone.
            if (t.isValid() && !t.isDefault() && !l.lookup.contains(t.name())) {
                l.names.append(t.name());
                l.lookup.insert(t.name());
            }
        }
        return l;
    }();
    return list;
}

bool isMediaExtension(const QString &extension) {
    if (extension.isEmpty())
        return false;
    const MediaTypeList &list = mediaTypeList();
    if (list.extensions.contains(extension))
        return true;
    const QMimeType t = typeForExtension(extension);
    if (!t.isValid() || t.isDefault())
        return false;
    if (list.lookup.contains(t.name()))
        return true;
    // A type whose own name is not listed still counts as media if any of its ancestors is in
    // lookup.
    const QStringList ancestors = t.allAncestors();
    return std::any_of(ancestors.cbegin(), ancestors.cend(),
                       [&](const QString &a) { return list.lookup.contains(a); });
}

// File names sort as a file manager sorts them: numbers by value, letters ignoring case.
const QCollator &nameCollator() {
    // One collator per thread, built on first use from the current locale, or from US English when
    // that locale is C.
    thread_local const QCollator collator = [] {
        // The C locale compares code points and ignores numeric mode.
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator c(locale);
        c.setNumericMode(true);
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    return collator;
}

void sortNames(QStringList &names) {
    // Plain order first, so names the collator holds equal come out the same every time.
    std::sort(names.begin(), names.end());
    const QCollator &c = nameCollator();
    // stable_sort keeps the plain order among names the collator holds equal, such as "a.mov" and
    // "A.mov".
    std::stable_sort(names.begin(), names.end(),
                     [&](const QString &a, const QString &b) { return c.compare(a, b) < 0; });
}

// Examples: "/a/b//" gives "b". "name" gives "name", because lastIndexOf returns −1 and mid starts
// at 0. "///" gives "/", and an empty path gives an empty string.
QString lastComponent(const QString &path) {
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == u'/')
        --end;
    if (end == 0)
        return path.isEmpty() ? QString() : u"/"_s;
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

QString withSlash(const QString &path) { return path.endsWith(u'/') ? path : path + u'/'; }

// --- Bookmarks ---------------------------------------------------------------------------

constexpr int bookmarkVersion = 1;

struct FileIdentity {
    quint32 deviceMajor = 0;
    quint32 deviceMinor = 0;
    quint64 inode = 0;
    // Absent where the file system keeps no birth time.
    std::optional<std::pair<qint64, quint32>> birth;
    // Equality compares device, inode and birth, so a missing birth time matches only another
    // missing one.
    friend bool operator==(const FileIdentity &, const FileIdentity &) = default;
};

// What else tells a file from another that got its recycled inode, where no birth time does.
struct FileState {
    qint64 size = 0;
    std::pair<qint64, quint32> modified;
    friend bool operator==(const FileState &, const FileState &) = default;
};

// A process-wide switch set through Bookmark::ignoreBirthTimesForTesting. While it is set,
// identities carry no birth time, so the size and modification-time checks decide.
bool birthTimesIgnored = false;

std::optional<FileIdentity> identityOf(const QString &path, bool followLinks,
                                       FileState *state = nullptr) {
    struct statx sx = {};
    const QByteArray native = QFile::encodeName(path);
    // With followLinks false, a symlink is identified itself rather than its target.
    // AT_STATX_SYNC_AS_STAT makes statx behave as stat does on network file systems.
    const int flags = AT_STATX_SYNC_AS_STAT | (followLinks ? 0 : AT_SYMLINK_NOFOLLOW);
    if (statx(AT_FDCWD, native.constData(), flags,
              STATX_INO | STATX_BTIME | STATX_SIZE | STATX_MTIME, &sx) != 0)
        return std::nullopt;
    // Without an inode there is nothing to identify a file by. Birth time is used only when the
    // kernel reports it for this file system.
    if (!(sx.stx_mask & STATX_INO))
        return std::nullopt;
    FileIdentity id;
    id.deviceMajor = sx.stx_dev_major;
    id.deviceMinor = sx.stx_dev_minor;
    id.inode = sx.stx_ino;
    if ((sx.stx_mask & STATX_BTIME) && !birthTimesIgnored)
        id.birth = std::pair<qint64, quint32>(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    if (state)
        *state = FileState{qint64(sx.stx_size),
                           std::pair<qint64, quint32>(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec)};
    return id;
}

struct BookmarkRecord {
    QString path;
    FileIdentity identity;
    std::optional<FileState> state;
};

std::optional<std::pair<qint64, quint32>> timeField(const QJsonObject &o, QLatin1StringView key) {
    // Times are stored as "seconds.nanoseconds" text, and exactly two numeric parts are required.
    // "12.5" therefore reads as 12 s and 5 ns, matching what timeText writes for that pair.
    const QStringList parts = o.value(key).toString().split(u'.');
    bool secondsOK = false;
    bool nanosOK = false;
    const qint64 seconds = parts.value(0).toLongLong(&secondsOK);
    const quint32 nanos = parts.value(1).toUInt(&nanosOK);
    if (parts.size() != 2 || !secondsOK || !nanosOK)
        return std::nullopt;
    return std::pair<qint64, quint32>(seconds, nanos);
}

QString timeText(const std::pair<qint64, quint32> &time) {
    return u"%1.%2"_s.arg(time.first).arg(time.second);
}

std::optional<quint64> unsignedField(const QJsonObject &o, QLatin1StringView key) {
    bool ok = false;
    // Large integers travel as strings because QJsonValue holds numbers as doubles, which lose
    // precision above 2^53.
    const quint64 value = o.value(key).toString().toULongLong(&ok);
    return ok ? std::optional<quint64>(value) : std::nullopt;
}

std::optional<BookmarkRecord> readBookmark(const QByteArray &data) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject o = doc.object();
    // Any missing or malformed required field rejects the whole bookmark; toInt(-1) makes a
    // missing version fail the check.
    if (o.value("lumoBookmark"_L1).toInt(-1) != bookmarkVersion)
        return std::nullopt;
    BookmarkRecord r;
    r.path = o.value("path"_L1).toString();
    if (!isLocalAbsolutePath(r.path))
        return std::nullopt;
    const QStringList device = o.value("device"_L1).toString().split(u':');
    const auto inode = unsignedField(o, "inode"_L1);
    if (device.size() != 2 || !inode)
        return std::nullopt;
    bool majorOK = false;
    bool minorOK = false;
    r.identity.deviceMajor = device[0].toUInt(&majorOK);
    r.identity.deviceMinor = device[1].toUInt(&minorOK);
    if (!majorOK || !minorOK)
        return std::nullopt;
    r.identity.inode = *inode;
    // Birth is optional, but a present and malformed birth rejects the bookmark. Size and modified
    // go together: either one without the other rejects it.
    if (o.contains("birth"_L1)) {
        r.identity.birth = timeField(o, "birth"_L1);
        if (!r.identity.birth)
            return std::nullopt;
    }
    if (o.contains("size"_L1) || o.contains("modified"_L1)) {
        const auto size = unsignedField(o, "size"_L1);
        const auto modified = timeField(o, "modified"_L1);
        if (!size || !modified)
            return std::nullopt;
        r.state = FileState{qint64(*size), *modified};
    }
    return r;
}

// Something in a trash can counts as gone, not as moved.
bool isInTrash(const QString &path) {
    if (path.contains("/.Trash/"_L1) || path.contains("/.Trash-"_L1))
        return true;
    // The user trash under the generic data location, commonly ~/.local/share/Trash.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return !data.isEmpty() && pathContains(data + "/Trash"_L1, path);
}

} // namespace

bool pathContains(const QString &folder, const QString &path) {
    // Example: "/a/b" contains "/a/b" and "/a/b/c", but not "/a/bc".
    return path == folder || path.startsWith(withSlash(folder));
}

const QStringList &mediaTypes() { return mediaTypeList().names; }

bool isMediaFile(const QString &path) { return isMediaExtension(extensionOf(path)); }

QStringList scanMediaFiles(const QString &folder) {
    QString base = folder;
    // Trailing slashes are removed, but "/" stays itself.
    while (base.size() > 1 && base.endsWith(u'/'))
        base.chop(1);
    QStringList prefixes{withSlash(base)};
    // Both the given spelling of the folder and its canonical one are tried as prefixes, longest
    // first, so the more specific one matches. A found path under either is rewritten to start
    // with the caller's spelling.
    const QString canonical = QFileInfo(base).canonicalFilePath();
    if (!canonical.isEmpty() && !prefixes.contains(withSlash(canonical)))
        prefixes.append(withSlash(canonical));
    std::stable_sort(prefixes.begin(), prefixes.end(),
                     [](const QString &a, const QString &b) { return a.size() > b.size(); });

    QStringList found;
    // Without QDir::Hidden the iterator neither yields nor enters hidden entries, and without
    // FollowSymlinks it does not descend through linked folders.
    QDirIterator it(base, QDir::Files | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        if (!info.isFile() || info.isSymLink() || !isMediaFile(path))
            continue;
        QString result = path;
        for (const QString &prefix : prefixes) {
            if (path.startsWith(prefix)) {
                result = withSlash(base) + path.mid(prefix.size());
                break;
            }
        }
        found.append(result);
    }
    return found;
}

std::optional<QByteArray> Bookmark::make(const QString &path) {
    if (!isLocalAbsolutePath(path))
        return std::nullopt;
    // The path is cleaned before statx and storage, so "/a/./b" and "/a/b" make the same record.
    // Links are followed, so a link path records its target's identity.
    const QString clean = QDir::cleanPath(path);
    FileState state;
    const auto identity = identityOf(clean, true, &state);
    if (!identity)
        return std::nullopt;
    QJsonObject o;
    o.insert("lumoBookmark"_L1, bookmarkVersion);
    o.insert("path"_L1, clean);
    o.insert("device"_L1, u"%1:%2"_s.arg(identity->deviceMajor).arg(identity->deviceMinor));
    o.insert("inode"_L1, QString::number(identity->inode));
    if (identity->birth)
        o.insert("birth"_L1, timeText(*identity->birth));
    // make always writes size and modified, so a bookmark made here can still match a moved file
    // without a birth time.
    o.insert("size"_L1, QString::number(state.size));
    o.insert("modified"_L1, timeText(state.modified));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

void Bookmark::ignoreBirthTimesForTesting(bool ignore) { birthTimesIgnored = ignore; }

std::optional<QString> Bookmark::resolve(const std::optional<QByteArray> &data) {
    if (!data)
        return std::nullopt;
    const auto record = readBookmark(*data);
    if (!record)
        return std::nullopt;

    // A moved folder keeps its identity but not its name; a folder made anew under the old
    // name has a new inode or birth time. A match away from the recorded path is used as it
    // is found; making a fresh bookmark is the caller's business. Without a birth time a
    // sibling with the recorded inode may be another file that got it when it was freed, so
    // it must also have the recorded size and modification time; a record without those
    // follows its path only.
    std::optional<QString> found;
    const auto sameObject = [&](const QString &candidate) {
        FileState state;
        if (identityOf(candidate, false, &state) != record->identity)
            return false;
        return record->identity.birth.has_value() || (record->state && *record->state == state);
    };
    // The recorded path is checked with links followed and by identity only; the sibling search
    // below does not follow links.
    if (identityOf(record->path, true) == record->identity) {
        found = record->path;
    } else {
        const QFileInfo recorded(record->path);
        const QDir parent = recorded.dir();
        // Siblings are read in name order with hidden and system entries included, so the first
        // match is always the same one. Only the recorded parent folder is searched.
        const QStringList siblings = parent.entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString &sibling : siblings) {
            const QString candidate = parent.filePath(sibling);
            if (candidate != record->path && sameObject(candidate)) {
                found = candidate;
                break;
            }
        }
    }
    if (!found)
        return std::nullopt;
    const QString path = QDir::cleanPath(*found);
    // A match that has since vanished, or that sits in the trash, counts as gone.
    if (!QFileInfo::exists(path) || isInTrash(path))
        return std::nullopt;
    return path;
}

// --- MediaTree ---------------------------------------------------------------------------

MediaTree::MediaTree(const Project &project) {
    if (project.folders)
        roots = QList<MediaFolder>(project.folders->begin(), project.folders->end());
    const QCollator &c = nameCollator();
    // Roots are sorted by their last component with the file-manager collator. The sort is stable,
    // so equal names keep the project's order.
    std::stable_sort(roots.begin(), roots.end(), [&](const MediaFolder &a, const MediaFolder &b) {
        return c.compare(name(a.path), name(b.path)) < 0;
    });
    for (const MediaAsset &a : project.assets) {
        if (project.libraryFolder(a.path)) {
            const qsizetype slash = a.path.lastIndexOf(u'/');
            // place maps each library asset to its parent folder. Examples: "/v/a.mov" gives "/v",
            // "/a.mov" gives "/", and "a.mov" gives an empty string.
            place.insert(a.id, slash > 0 ? a.path.left(slash) : slash == 0 ? u"/"_s : QString());
        }
    }
}

std::optional<QString> MediaTree::folderPath(const QUuid &assetID) const {
    const auto it = place.constFind(assetID);
    if (it == place.cend())
        return std::nullopt;
    return *it;
}

std::optional<MediaFolder> MediaTree::root(const QString &containing) const {
    const MediaFolder *best = nullptr;
    for (const MediaFolder &f : roots) {
        // When roots nest, the deepest root containing the path wins.
        if (pathContains(f.path, containing) && (!best || f.path.size() > best->path.size()))
            best = &f;
    }
    if (!best)
        return std::nullopt;
    return *best;
}

bool MediaTree::hasFolder(const QString &path) const {
    if (std::any_of(roots.cbegin(), roots.cend(),
                    [&](const MediaFolder &f) { return f.path == path; }))
        return true;
    // A folder exists if it is a root or holds a placed asset at any depth below it.
    return std::any_of(place.cbegin(), place.cend(),
                       [&](const QString &dir) { return pathContains(path, dir); });
}

QStringList MediaTree::childNames(const std::optional<QString> &folder) const {
    QStringList result;
    if (!folder) {
        for (const MediaFolder &f : roots)
            result.append(f.path);
        return result;
    }
    // Children are the distinct first components below folder among the placed folders. Example:
    // folder "/v" with assets in "/v/x/y" and "/v/x" gives "/v/x" once. Without a folder, the
    // roots come back in the order the constructor sorted them.
    const QString prefix = *folder + u'/';
    QSet<QString> seen;
    QStringList pieces;
    for (const QString &dir : place) {
        if (!dir.startsWith(prefix))
            continue;
        const QString piece = dir.mid(prefix.size()).section(u'/', 0, 0, QString::SectionSkipEmpty);
        if (!piece.isEmpty() && !seen.contains(piece)) {
            seen.insert(piece);
            pieces.append(piece);
        }
    }
    sortNames(pieces);
    for (const QString &piece : pieces)
        result.append(prefix + piece);
    return result;
}

template <class List>
QList<MediaAsset> MediaTree::placedIn(const std::optional<QString> &folder,
                                      const List &from) const {
    QList<MediaAsset> result;
    for (const MediaAsset &a : from) {
        const auto it = place.constFind(a.id);
        const bool placed = it != place.cend();
        // No folder selects assets outside every library folder; a folder selects only assets
        // directly in it. placedUnder takes assets at any depth below the folder.
        if (folder ? placed && *it == *folder : !placed)
            result.append(a);
    }
    return result;
}

template <class List>
QList<MediaAsset> MediaTree::placedUnder(const QString &folder, const List &from) const {
    QList<MediaAsset> result;
    for (const MediaAsset &a : from) {
        const auto it = place.constFind(a.id);
        if (it != place.cend() && pathContains(folder, *it))
            result.append(a);
    }
    return result;
}

QList<MediaAsset> MediaTree::assetsIn(const std::optional<QString> &folder,
                                      const SharedList<MediaAsset> &from) const {
    return placedIn(folder, from);
}

QList<MediaAsset> MediaTree::assetsIn(const std::optional<QString> &folder,
                                      const QList<MediaAsset> &from) const {
    return placedIn(folder, from);
}

QList<MediaAsset> MediaTree::assetsUnder(const QString &folder,
                                         const SharedList<MediaAsset> &from) const {
    return placedUnder(folder, from);
}

QList<MediaAsset> MediaTree::assetsUnder(const QString &folder,
                                         const QList<MediaAsset> &from) const {
    return placedUnder(folder, from);
}

int MediaTree::itemCount(const QString &folder) const {
    // Counts assets at any depth under folder, not just its direct children.
    return int(std::count_if(place.cbegin(), place.cend(),
                             [&](const QString &dir) { return pathContains(folder, dir); }));
}

QString MediaTree::displayPath(const QString &path) const {
    const auto r = root(path);
    if (!r)
        return name(path);
    QStringList pieces{name(r->path)};
    // Example: root "/home/u/Videos" and path "/home/u/Videos/Trips/Paris" give "Videos / Trips /
    // Paris". For a path outside every root, only its last component is shown.
    pieces += path.mid(r->path.size()).split(u'/', Qt::SkipEmptyParts);
    return pieces.join(" / "_L1);
}

QStringList MediaTree::folderChain(const QString &to) const {
    const auto r = root(to);
    if (!r)
        return {to};
    QStringList chain{r->path};
    // Example: root "/r" and "/r/a/b" give "/r", "/r/a" and "/r/a/b"; a path under no root gives
    // just itself.
    for (const QString &piece : to.mid(r->path.size()).split(u'/', Qt::SkipEmptyParts))
        chain.append(chain.back() + u'/' + piece);
    return chain;
}

QString MediaTree::name(const QString &path) { return lastComponent(path); }
