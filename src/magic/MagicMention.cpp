/*
 * Turns the project's clips, markers and media folders into distinct readable mention words, finds
 * @-mentions of them in free text, and rewrites such text. The label builders give repeated names
 * numbered suffixes through Numbering. MentionIndex takes those labels and the media list, keeps
 * one longest-first lookup list per prefix (marker:, media:, clip:, folder: or none) and scans
 * text with them. The MagicMention helpers build a fresh index per call, then replace matches from
 * last to first, so earlier offsets stay valid while later text changes length.
 */
#include "MagicMention.h"

#include "editor/EditorModel.h"
#include "media/MediaLibrary.h"
#include "platform/TextTrim.h"

#include <QFileInfo>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <functional>

using namespace Qt::StringLiterals;

namespace {

const QChar numberDot(0x00B7);

// Numbers repeated base words from the second occurrence on. A numbered word that another
// item already carries (a clip literally called "Interview·2") takes the next free number.
class Numbering {
  public:
    // Seeds the taken set with every base, lower-cased, so a generated name never equals another
    // item's own base.
    explicit Numbering(const QStringList &bases) {
        for (const QString &b : bases)
            m_taken.insert(b.toLower());
    }
    // The first request for a base returns it unchanged; later ones count on from the last number
    // used for it, skipping taken names. With bases {Interview, Interview, Interview·2} the first
    // stays Interview, the second tries Interview·2, finds it taken and becomes Interview·3, and
    // the third keeps Interview·2. Matching ignores case.
    QString next(const QString &base) {
        const QString key = base.toLower();
        int n = m_counts.value(key, 0);
        if (n == 0) {
            m_counts.insert(key, 1);
            return base;
        }
        QString name;
        do {
            ++n;
            name = base + numberDot + QString::number(n);
        } while (m_taken.contains(name.toLower()));
        m_counts.insert(key, n);
        m_taken.insert(name.toLower());
        return name;
    }

  private:
    QHash<QString, int> m_counts;
    QSet<QString> m_taken;
};

// Surrogate halves never count as word characters, so a character outside the Basic Multilingual
// Plane right before an @ does not stop a match.
bool isWordUnit(QChar c) {
    if (c.isSurrogate())
        return false;
    return c.isLetterOrNumber() || c.isMark() || c == u'_';
}

using Candidate = MentionIndex::Entry;

// Keeps both spellings: the original for length and display, the lower-cased one as the lookup
// key.
Candidate candidate(const QString &word, const MagicMention &mention) {
    return {word, word.toLower(), mention};
}

void sortLongestFirst(QList<Candidate> &list) {
    // Stable, so entries of equal length keep their input order; find's tie rule depends on it.
    std::stable_sort(list.begin(), list.end(), [](const Candidate &a, const Candidate &b) {
        return a.word.size() > b.word.size();
    });
}

// Each asset is offered by its full name and, when it has a suffix, by its name without the final
// dot and suffix: "take.mov" also as "take". A name that is only a suffix, such as ".mov", leaves
// an empty stem and gets no second entry.
QList<Candidate> mediaCandidates(const QList<MediaAsset> &media) {
    QList<Candidate> out;
    for (const MediaAsset &m : media) {
        out.append(candidate(m.name, MagicMention::media(m.id)));
        const QString suffix = QFileInfo(m.name).suffix();
        const QString stem = suffix.isEmpty() ? m.name : m.name.chopped(suffix.size() + 1);
        if (!stem.isEmpty() && stem != m.name)
            out.append(candidate(stem, MagicMention::media(m.id)));
    }
    return out;
}

// Bounds-checked and case-insensitive, so "@Clip:" and "@CLIP:" read as the clip: prefix.
bool startsWithAt(const QString &text, qsizetype at, QLatin1StringView prefix) {
    return at + prefix.size() <= text.size() &&
           QStringView(text).mid(at, prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

} // namespace

// Rows count from the top. With three video tracks, index 2 is row 1 and index 0 row 3; audio
// tracks follow as rows 4, 5 and so on. A track in neither list gets v + 1, the same row as the
// first audio track.
int trackRow(const Project &project, const QUuid &trackID) {
    const qsizetype v = project.videoTracks.size();
    for (qsizetype i = 0; i < v; ++i)
        if (project.videoTracks[i].id == trackID)
            return int(v - i);
    for (qsizetype i = 0; i < project.audioTracks.size(); ++i)
        if (project.audioTracks[i].id == trackID)
            return int(v + 1 + i);
    return int(v + 1);
}

QList<Clip> inTimelineOrder(const Project &project, QList<Clip> clips) {
    // Earlier start first; clips starting together are ordered by row, and ties keep their input
    // order.
    std::stable_sort(clips.begin(), clips.end(), [&](const Clip &a, const Clip &b) {
        if (a.start != b.start)
            return a.start < b.start;
        return trackRow(project, a.trackID) < trackRow(project, b.trackID);
    });
    return clips;
}

// Walks the project's clips, so selected ids that name no clip drop out.
QList<QUuid> selectedInTimelineOrder(const Project &project, const IDSet &selection) {
    QList<Clip> kept;
    for (const Clip &c : project.clips)
        if (selection.contains(c.id))
            kept.append(c);
    QList<QUuid> ids;
    for (const Clip &c : inTimelineOrder(project, kept))
        ids.append(c.id);
    return ids;
}

MagicPointers MagicPointers::of(const EditorModel &model) {
    const Project &project = model.project();
    MagicPointers p;
    p.playhead = model.playhead();
    p.selected = selectedInTimelineOrder(project, model.selection());
    // Range stays empty when the project has no in/out range.
    if (const auto r = project.inOutRange())
        p.range = std::make_pair(r->lower, r->upper);
    return p;
}

size_t qHash(const MagicMention &mention, size_t seed) {
    // Folder mentions hash by path and the only flag; every other kind by its id.
    seed = qHashMulti(seed, int(mention.kind));
    if (mention.kind == MagicMention::Kind::folder)
        return qHashMulti(seed, mention.path, mention.only);
    return qHashMulti(seed, mention.id);
}

namespace {
// The base word from a clip's display name.
QString clipWord(const Clip &clip, const QString &displayName) {
    const QString name = trimmedSpacesAndTabs(displayName);
    // Text clips of 25 or more UTF-16 units are cut to their first 22, trimmed again and given an
    // ellipsis, so a 30-unit title becomes at most 23 units.
    if (clip.kind == ClipKind::text && name.size() >= 25)
        return trimmedSpacesAndTabs(name.left(22)) + QChar(0x2026);
    return name;
}
} // namespace

QString MagicMention::clipName(const Clip &clip, const Project &project) {
    return clipWord(clip, project.displayName(clip));
}

QList<MagicMention::ClipLabel> MagicMention::clipLabels(const Project &project) {
    // Link ids of every non-audio clip; an audio clip sharing one of them is the sound of a
    // picture clip and is not offered on its own.
    QSet<QUuid> pictureLinks;
    for (const Clip &c : project.clips)
        if (c.kind != ClipKind::audio && c.linkID)
            pictureLinks.insert(*c.linkID);
    // Pointers into the project, sorted with each track's row worked out once.
    QHash<QUuid, int> rows;
    for (const Track &t : project.videoTracks)
        rows.insert(t.id, trackRow(project, t.id));
    for (const Track &t : project.audioTracks)
        rows.insert(t.id, trackRow(project, t.id));
    // Same fallback row as trackRow gives an unknown track.
    const int noRow = int(project.videoTracks.size() + 1);
    QList<std::pair<int, const Clip *>> sorted;
    for (const Clip &c : project.clips)
        if (!(c.kind == ClipKind::audio && c.linkID && pictureLinks.contains(*c.linkID)))
            sorted.append({rows.value(c.trackID, noRow), &c});
    // Sorted by start, then row, so numbering follows timeline order and the earliest copy of a
    // name keeps it bare.
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) {
        if (a.second->start != b.second->start)
            return a.second->start < b.second->start;
        return a.first < b.first;
    });
    QList<const Clip *> offered;
    for (const auto &[row, clip] : sorted)
        offered.append(clip);

    // Media names by id: a project's display name looks each asset up in a list.
    QHash<QUuid, QString> assetNames;
    for (const MediaAsset &a : project.assets)
        assetNames.insert(a.id, a.name);
    QStringList bases;
    for (const Clip *clip : offered) {
        const Clip &c = *clip;
        // Text and solid clips have no media; others use their asset's name when the asset is
        // listed, and the project's display name otherwise.
        const bool fromMedia = c.kind != ClipKind::text && c.kind != ClipKind::solid;
        const auto it =
            fromMedia && c.assetID ? assetNames.constFind(*c.assetID) : assetNames.cend();
        bases.append(it != assetNames.cend() ? clipWord(c, *it) : clipName(c, project));
    }
    Numbering numbering(bases);
    QList<ClipLabel> out;
    out.reserve(offered.size());
    for (qsizetype i = 0; i < offered.size(); ++i) {
        const Clip &c = *offered[i];
        QString track;
        // Track tag is V or A with a 1-based index; it stays empty when the track is in neither
        // list.
        if (const auto v = project.trackIndex(c.trackID, TrackKind::video))
            track = QStringLiteral("V") + QString::number(*v + 1);
        else if (const auto a = project.trackIndex(c.trackID, TrackKind::audio))
            track = QStringLiteral("A") + QString::number(*a + 1);
        out.append({c.id, numbering.next(bases[i]), c.kind, track, c.start});
    }
    return out;
}

QList<MagicMention::MarkerLabel> MagicMention::markerLabels(const Project &project) {
    // Markers come sorted by the project, so numbering follows that order.
    const QList<Marker> markers = project.sortedMarkers();
    QStringList bases;
    for (const Marker &m : markers) {
        QString base = trimmedSpacesAndTabs(m.name);
        // An unnamed marker takes its tint's raw value with the first letter upper-cased, plus "
        // marker"; repeats are then numbered like any other base.
        if (base.isEmpty()) {
            const QString raw = Marker::rawValue(m.tint);
            base = raw.left(1).toUpper() + raw.mid(1) + QStringLiteral(" marker");
        }
        bases.append(base);
    }
    Numbering numbering(bases);
    QList<MarkerLabel> out;
    for (qsizetype i = 0; i < markers.size(); ++i)
        out.append({markers[i].id, numbering.next(bases[i]), markers[i].time, markers[i].tint});
    return out;
}

QList<MagicMention::FolderLabel> MagicMention::folderLabels(const Project &project) {
    // Collects every folder path depth-first from the root, each folder before its children.
    const MediaTree tree(project);
    QStringList paths;
    // Held in a std::function so the lambda can call itself by name.
    const std::function<void(const std::optional<QString> &)> walk =
        [&](const std::optional<QString> &folder) {
            for (const QString &child : tree.childNames(folder)) {
                paths.append(child);
                walk(child);
            }
        };
    walk(std::nullopt);

    QList<FolderLabel> out;
    for (const QString &path : paths) {
        FolderLabel f;
        f.path = path;
        f.name = MediaTree::name(path);
        f.label = tree.displayPath(path);
        for (const MediaAsset &a : tree.assetsUnder(path, project.assets))
            f.files.append(a.id);
        // Folders with no file anywhere below them are dropped before names are compared.
        if (f.files.isEmpty())
            continue;
        for (const MediaAsset &a : tree.assetsIn(path, project.assets))
            f.direct.append(a.id);
        out.append(f);
    }
    // Every folder whose short name occurs twice or more, ignoring case, takes its display path as
    // name, so no copy of a shared name stays bare.
    QHash<QString, int> counts;
    for (const FolderLabel &f : out)
        counts[f.name.toLower()] += 1;
    for (FolderLabel &f : out)
        if (counts.value(f.name.toLower()) >= 2)
            f.name = f.label;
    return out;
}

bool MagicMention::FolderLabel::asksDirectOnly(const QString &request) {
    static const QStringList phrases = {
        u"directly in"_s,
        u"top level"_s,
        u"only this folder"_s,
        u"only the folder"_s,
        u"only in this folder"_s,
        u"only in the folder"_s,
        u"just this folder"_s,
        u"just the folder"_s,
        u"just in this folder"_s,
        u"only what's in"_s,
        u"only whats in"_s,
        u"not the subfolder"_s,
        u"no subfolder"_s,
        u"without subfolder"_s,
        u"without the subfolder"_s,
        u"exclude subfolder"_s,
        u"excluding subfolder"_s,
        u"excluding the subfolder"_s,
        u"skip the subfolder"_s,
        u"skip subfolder"_s,
        u"ignore the subfolder"_s,
        u"ignore subfolder"_s,
        u"not subfolder"_s,
        u"not in subfolder"_s,
        u"not in the subfolder"_s,
        u"not the folders inside"_s,
        u"not in the folders inside"_s,
        u"not the folders in"_s,
        u"not from the folders inside"_s,
        u"without the folders inside"_s,
        u"ignore the folders inside"_s,
        u"skip the folders inside"_s,
        u"leave out the folders inside"_s,
        u"not the nested"_s,
        u"no nested"_s,
        u"not nested"_s,
    };
    // Lower-cases, turns hyphens into spaces and joins "sub folder", so "Sub-Folder" and "sub
    // folder" both read as "subfolder"; the search is by substring, so "no subfolders" matches "no
    // subfolder".
    QString t = request.toLower();
    t.replace(u'-', u' ');
    t.replace(u"sub folder"_s, u"subfolder"_s);
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](const QString &p) { return t.contains(p); });
}

bool MagicMention::isFolderRequest(const QString &request) {
    static const QStringList phrases = {u"folder"_s, u"directory"_s, u"directories"_s};
    // Substring search, so "subfolder" and "folders" count as folder requests too.
    QString t = request.toLower();
    t.replace(u'-', u' ');
    t.replace(u"sub folder"_s, u"subfolder"_s);
    return std::any_of(phrases.begin(), phrases.end(),
                       [&](const QString &p) { return t.contains(p); });
}

QList<QUuid> MagicMention::FolderLabel::filesFor(const QString &request, bool onlyFlag) const {
    // A folder with no files of its own falls back to all files below it.
    if (onlyFlag || asksDirectOnly(request))
        return direct.isEmpty() ? files : direct;
    return files;
}

QList<MagicMention::Found> MagicMention::find(const QString &text, const QList<MediaAsset> &media,
                                              const QList<ClipLabel> &clips,
                                              const QList<MarkerLabel> &markers,
                                              const QList<FolderLabel> &folders) {
    // Text without an @ returns before any index is built.
    if (!text.contains(u'@'))
        return {};
    return MentionIndex(media, clips, markers, folders).find(text);
}

void MentionIndex::List::finish() {
    // lengths lists each distinct non-zero length once, longest first, which the back() test
    // relies on; first maps each lower-cased word to its earliest index. For {"b-roll", "Intro",
    // "intro"}, lengths is {6, 5} and "intro" maps to Intro.
    sortLongestFirst(entries);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const qsizetype l = entries[i].word.size();
        if (l == 0)
            continue;
        if (lengths.isEmpty() || lengths.back() != l)
            lengths.append(l);
        if (!first.contains(entries[i].lower))
            first.insert(entries[i].lower, i);
    }
}

MentionIndex::MentionIndex(const QList<MediaAsset> &media,
                           const QList<MagicMention::ClipLabel> &clips,
                           const QList<MagicMention::MarkerLabel> &markers,
                           const QList<MagicMention::FolderLabel> &folders) {
    using Kind = MagicMention::Kind;
    m_media.entries = mediaCandidates(media);
    // Bare @ words are the three fixed names, then media, then markers; clips and folders need
    // their prefix.
    m_bare.entries = {candidate(u"playhead"_s, MagicMention::of(Kind::playhead)),
                      candidate(u"selected"_s, MagicMention::of(Kind::selected)),
                      candidate(u"in-out"_s, MagicMention::of(Kind::range))};
    m_bare.entries += m_media.entries;
    for (const auto &m : markers)
        m_markers.entries.append(candidate(m.name, MagicMention::marker(m.id)));
    m_bare.entries += m_markers.entries;
    for (const auto &c : clips)
        m_clips.entries.append(candidate(c.name, MagicMention::clip(c.id)));
    for (const auto &f : folders)
        m_folders.entries.append(candidate(f.name, MagicMention::folder(f.path, false)));
    // A folder that offers an only-variant gets a second entry named with ":only" appended.
    for (const auto &f : folders)
        if (f.offersOnly())
            m_folders.entries.append(
                candidate(f.name + u":only"_s, MagicMention::folder(f.path, true)));

    // The autocomplete list is copied before finish sorts the lists, so it keeps this order and
    // shows clip and folder entries with their prefixes.
    m_offered = m_bare.entries;
    for (const auto &c : m_clips.entries)
        m_offered.append({u"clip:"_s + c.word, u"clip:"_s + c.lower, c.mention});
    for (const auto &f : m_folders.entries)
        m_offered.append({u"folder:"_s + f.word, u"folder:"_s + f.lower, f.mention});

    for (List *l : {&m_media, &m_bare, &m_markers, &m_clips, &m_folders})
        l->finish();
}

QList<MagicMention::Found> MentionIndex::find(const QString &text) const {
    QList<MagicMention::Found> result;
    qsizetype p = 0;
    while (p < text.size()) {
        const qsizetype a = text.indexOf(u'@', p);
        if (a < 0)
            break;
        p = a + 1;
        // An @ glued to a word character, as in an e-mail address, is not a mention.
        if (a > 0 && isWordUnit(text[a - 1]))
            continue;
        const List *list = &m_bare;
        qsizetype s = a + 1;
        // s skips the @ and the prefix: "marker:" has 7 characters, so the word starts at a + 8.
        if (startsWithAt(text, a + 1, "marker:"_L1)) {
            list = &m_markers;
            s = a + 8;
        } else if (startsWithAt(text, a + 1, "media:"_L1)) {
            list = &m_media;
            s = a + 7;
        } else if (startsWithAt(text, a + 1, "clip:"_L1)) {
            list = &m_clips;
            s = a + 6;
        } else if (startsWithAt(text, a + 1, "folder:"_L1)) {
            list = &m_folders;
            s = a + 8;
        }
        // Longest first; among words of one length the first in the list's order wins.
        for (const qsizetype l : list->lengths) {
            if (s + l > text.size())
                continue;
            const qsizetype e = s + l;
            // A match must end at a non-word character or the end of the text: "@intro" matches in
            // "@intro," but not in "@introduction".
            if (e < text.size() && isWordUnit(text[e]))
                continue;
            const auto it = list->first.constFind(text.mid(s, l).toLower());
            if (it == list->first.cend())
                continue;
            // The match spans the @, the prefix and the word; scanning resumes after it, while a
            // failed @ resumes one past itself.
            result.append({a, e - a, list->entries[*it].mention});
            p = e;
            break;
        }
    }
    return result;
}

// Entries that start with the query come first, then those merely containing it, each in the
// offered order, and the result is cut to limit. The scan stops once limit starting matches exist;
// an empty query matches every entry, and a limit of 0 or less gives none.
QList<MentionIndex::Entry> MentionIndex::options(const QString &query, qsizetype limit) const {
    const QString q = query.toLower();
    QList<Entry> starts, inside;
    for (const Entry &e : m_offered) {
        if (starts.size() >= limit)
            break;
        if (e.lower.startsWith(q))
            starts.append(e);
        else if (inside.size() < limit && e.lower.contains(q))
            inside.append(e);
    }
    starts += inside;
    if (starts.size() > limit)
        starts.resize(limit);
    return starts;
}

QString MagicMention::timeText(double seconds) {
    // Rounds to hundredths and treats NaN, infinity and negatives as 0.
    double r = std::isfinite(seconds) ? std::round(seconds * 100) / 100 : 0;
    if (!(r > 0))
        r = 0;
    // Far beyond any timeline; keeps the whole seconds inside 64 bits.
    r = std::min(r, 9.0e15);
    // Seconds are zero-padded to two digits, then trailing zeros and a bare dot go: 75.5 gives
    // "1:15.5", 59.999 rounds to 60 and gives "1:00", and 3725 gives "1:02:05".
    QString secs = QString::asprintf("%05.2f", std::fmod(r, 60.0));
    while (secs.endsWith(u'0'))
        secs.chop(1);
    if (secs.endsWith(u'.'))
        secs.chop(1);
    const qint64 w = qint64(r);
    const qint64 h = w / 3600;
    const qint64 m = (w % 3600) / 60;
    if (w < 3600)
        return QString::number(m) + u':' + secs;
    return QString::asprintf("%lld:%02lld:", static_cast<long long>(h), static_cast<long long>(m)) +
           secs;
}

QString MagicMention::namesCut(const QString &text, const QList<MediaAsset> &media,
                               const QList<ClipLabel> &clips, const QList<MarkerLabel> &markers,
                               const QList<FolderLabel> &folders) {
    const QList<Found> found = find(text, media, clips, markers, folders);
    QString out = text;
    // The three fixed words stay as written; every other mention shrinks to a bare @.
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        switch (it->mention.kind) {
        case Kind::playhead:
        case Kind::selected:
        case Kind::range:
            break;
        case Kind::media:
        case Kind::clip:
        case Kind::marker:
        case Kind::folder:
            out.replace(it->location, it->length, u"@"_s);
            break;
        }
    }
    return out;
}

QString MagicMention::spelledOut(const QString &text, const QList<MediaAsset> &media,
                                 const QList<ClipLabel> &clips, const QList<MarkerLabel> &markers,
                                 const QList<FolderLabel> &folders) {
    const QList<Found> found = find(text, media, clips, markers, folders);
    if (found.isEmpty())
        return text;
    // Linear search of the media list; an unknown id yields nothing and leaves that mention as
    // written.
    const auto mediaName = [&](const QUuid &id) -> std::optional<QString> {
        for (const MediaAsset &m : media)
            if (m.id == id)
                return m.name;
        return std::nullopt;
    };
    QString out = text;
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        const MagicMention &m = it->mention;
        std::optional<QString> words;
        switch (m.kind) {
        case Kind::playhead:
            words = u"the playhead"_s;
            break;
        case Kind::selected:
            words = u"the selected clips"_s;
            break;
        case Kind::range:
            words = u"the marked range"_s;
            break;
        case Kind::media:
            words = mediaName(m.id);
            break;
        case Kind::clip: {
            QString name;
            for (const ClipLabel &c : clips)
                if (c.id == m.id) {
                    name = c.name;
                    break;
                }
            // A clip id missing from the labels still yields "the clip " with an empty name.
            words = u"the clip "_s + name;
            break;
        }
        case Kind::marker:
            // A marker missing from the labels leaves the mention unchanged.
            for (const MarkerLabel &k : markers)
                if (k.id == m.id) {
                    words = timeText(k.time);
                    break;
                }
            break;
        case Kind::folder:
            for (const FolderLabel &f : folders) {
                if (f.path != m.path)
                    continue;
                // Files are narrowed to direct ones when the mention or the whole request asks for
                // that, but the word "directly" appears only for an only-mention.
                const bool directOnly = m.only || FolderLabel::asksDirectOnly(text);
                const QList<QUuid> &ids = directOnly && !f.direct.isEmpty() ? f.direct : f.files;
                QStringList names;
                for (const QUuid &id : ids)
                    if (const auto n = mediaName(id))
                        names.append(*n);
                QString phrase = u"the files "_s;
                if (m.only)
                    phrase += u"directly "_s;
                // At most 20 file names are listed; a folder of 25 files ends with ", and 5
                // more)".
                phrase += u"in the folder "_s + f.label + u" ("_s + names.mid(0, 20).join(u", "_s);
                if (names.size() > 20)
                    phrase += u", and "_s + QString::number(names.size() - 20) + u" more"_s;
                words = phrase + u')';
                break;
            }
            break;
        }
        if (words)
            out.replace(it->location, it->length, *words);
    }
    return out;
}

QString MagicMention::markersAsTimes(const QString &text, const Project &project) {
    const QList<MarkerLabel> markers = markerLabels(project);
    if (markers.isEmpty())
        return text;
    // Media and clip labels are passed so their mentions are matched as such and not read as
    // markers; only marker matches are then replaced by their times.
    const QList<Found> found =
        find(text, QList<MediaAsset>(project.assets.begin(), project.assets.end()),
             clipLabels(project), markers, {});
    QString out = text;
    for (auto it = found.crbegin(); it != found.crend(); ++it) {
        if (it->mention.kind != Kind::marker)
            continue;
        for (const MarkerLabel &k : markers)
            if (k.id == it->mention.id) {
                out.replace(it->location, it->length, timeText(k.time));
                break;
            }
    }
    return out;
}
