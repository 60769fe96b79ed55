/*
 * Builds the rows of the Magic prompt's mention list. options() looks at the lower-cased query. A
 * "clip:", "marker:", "folder:" or "media:" prefix switches to rows of that kind filtered by the
 * rest. Any other query offers fixed rows for the selection, the playhead, the in/out range and
 * each non-empty category, followed by markers and media that match. All branches read a cached
 * Source of labels and lower-cased names, rebuilt only when the project's labelled parts change,
 * with option rows made on first use.
 */
#include "MentionOptions.h"

#include "editor/EditorModel.h"

#include <QHash>

#include <algorithm>

#include <cmath>
#include <cstdio>
#include <memory>

namespace {

// Joins the parts of a detail; arrow ends the detail of the category rows that lead into a prefix.
const QString separator = QStringLiteral("  \u00b7  ");
const QString arrow = QStringLiteral("  \u203a");

// Beyond this a time is no longer a time anyone typed; it keeps the arithmetic in range.
constexpr double longestTime = 1e12;

// Images read as "Photo"; a value outside the enum gives an empty label.
QString kindLabel(ClipKind kind) {
    switch (kind) {
    case ClipKind::video:
        return QStringLiteral("Video");
    case ClipKind::audio:
        return QStringLiteral("Audio");
    case ClipKind::image:
        return QStringLiteral("Photo");
    case ClipKind::solid:
        return QStringLiteral("Solid");
    case ClipKind::text:
        return QStringLiteral("Text");
    }
    return {};
}

// Words that, typed right after "clip:", list every clip of a kind instead of searching names. The
// lookup is exact, so options() lowers the query first.
std::optional<ClipKind> clipKindWord(const QString &word) {
    static const QHash<QString, ClipKind> words{
        {QStringLiteral("text"), ClipKind::text},    {QStringLiteral("texts"), ClipKind::text},
        {QStringLiteral("title"), ClipKind::text},   {QStringLiteral("titles"), ClipKind::text},
        {QStringLiteral("solid"), ClipKind::solid},  {QStringLiteral("solids"), ClipKind::solid},
        {QStringLiteral("video"), ClipKind::video},  {QStringLiteral("videos"), ClipKind::video},
        {QStringLiteral("audio"), ClipKind::audio},  {QStringLiteral("sound"), ClipKind::audio},
        {QStringLiteral("music"), ClipKind::audio},  {QStringLiteral("photo"), ClipKind::image},
        {QStringLiteral("photos"), ClipKind::image}, {QStringLiteral("image"), ClipKind::image},
    };
    const auto it = words.constFind(word);
    return it == words.cend() ? std::nullopt : std::optional(*it);
}

// The same for "media:", without the text and solid kinds.
std::optional<MediaKind> mediaKindWord(const QString &word) {
    static const QHash<QString, MediaKind> words{
        {QStringLiteral("video"), MediaKind::video},  {QStringLiteral("videos"), MediaKind::video},
        {QStringLiteral("audio"), MediaKind::audio},  {QStringLiteral("sound"), MediaKind::audio},
        {QStringLiteral("music"), MediaKind::audio},  {QStringLiteral("photo"), MediaKind::image},
        {QStringLiteral("photos"), MediaKind::image}, {QStringLiteral("image"), MediaKind::image},
        {QStringLiteral("images"), MediaKind::image},
    };
    const auto it = words.constFind(word);
    return it == words.cend() ? std::nullopt : std::optional(*it);
}

// Indices of the names that begin with r, then (r not empty and without a space) of those
// that contain it elsewhere; each group in source order.
QList<qsizetype> matching(const QStringList &lowered, const QString &r) {
    QList<qsizetype> out;
    // An empty query keeps every name in order.
    if (r.isEmpty()) {
        out.reserve(lowered.size());
        for (qsizetype i = 0; i < lowered.size(); ++i)
            out.append(i);
        return out;
    }
    QList<qsizetype> inside;
    // A query with a space matches only at the start. Example: with names "intro", "outro" and "in
    // out", "tro" gives 0 and 1 from the second group, "in" gives 0 and 2, and "in o" gives just
    // 2.
    const bool substrings = !r.contains(u' ');
    for (qsizetype i = 0; i < lowered.size(); ++i) {
        if (lowered[i].startsWith(r))
            out.append(i);
        else if (substrings && lowered[i].contains(r))
            inside.append(i);
    }
    out.append(inside);
    return out;
}

// The labels of one project with their lower-cased names and, made when first asked, their
// options.
struct Source {
    // Kept to compare with the next project, which decides whether this Source is reused.
    Project project;
    QList<MagicMention::ClipLabel> clips;
    // Each lower-cased list runs parallel by index to its label list, so an index from matching()
    // picks the matching row from the options.
    QStringList clipLower;
    QList<MagicMention::MarkerLabel> markers;
    QStringList markerLower;
    // Parallel to project.assets, as mediaRows() is.
    QStringList assetLower;
    QList<MagicMention::FolderLabel> folders;
    QStringList folderLower;
    // Lower-cased display labels, searched by substring in folderBranch().
    QStringList folderLabelLower;
    std::optional<QList<MentionOption>> clipOptions;
    std::optional<QList<MentionOption>> markerOptions;
    std::optional<QList<MentionOption>> mediaOptions;

    // Rows are built once per Source. A changed project replaces the whole Source, so rows never
    // outlive their labels.
    const QList<MentionOption> &clipRows() {
        if (!clipOptions) {
            clipOptions.emplace();
            clipOptions->reserve(clips.size());
            for (const auto &l : clips)
                clipOptions->append(MentionOption::ofClip(l));
        }
        return *clipOptions;
    }
    const QList<MentionOption> &markerRows() {
        if (!markerOptions) {
            markerOptions.emplace();
            for (const auto &l : markers)
                markerOptions->append(MentionOption::ofMarker(l));
        }
        return *markerOptions;
    }
    const QList<MentionOption> &mediaRows() {
        if (!mediaOptions) {
            mediaOptions.emplace();
            mediaOptions->reserve(project.assets.size());
            for (const MediaAsset &a : project.assets)
                mediaOptions->append(MentionOption::ofMedia(a));
        }
        return *mediaOptions;
    }
};

// Only these fields decide reuse; a project that differs elsewhere gets the cached labels.
bool sameLabels(const Project &a, const Project &b) {
    return a.clips == b.clips && a.assets == b.assets && a.videoTracks == b.videoTracks &&
           a.audioTracks == b.audioTracks && a.markers == b.markers && a.folders == b.folders &&
           a.hiddenMedia == b.hiddenMedia;
}

// A single Source is cached, so alternating between two projects rebuilds it each time. The
// returned reference stays valid until a call with different labels replaces it.
Source &sourceFor(const Project &project) {
    static std::unique_ptr<Source> last;
    if (last && sameLabels(last->project, project))
        return *last;
    auto s = std::make_unique<Source>();
    s->project = project;
    s->clips = MagicMention::clipLabels(project);
    for (const auto &l : s->clips)
        s->clipLower.append(l.name.toLower());
    s->markers = MagicMention::markerLabels(project);
    for (const auto &l : s->markers)
        s->markerLower.append(l.name.toLower());
    s->assetLower.reserve(project.assets.size());
    for (const MediaAsset &a : project.assets)
        s->assetLower.append(a.name.toLower());
    s->folders = MagicMention::folderLabels(project);
    for (const auto &f : s->folders) {
        s->folderLower.append(f.name.toLower());
        s->folderLabelLower.append(f.label.toLower());
    }
    last = std::move(s);
    return *last;
}

QList<MentionOption> picked(const QList<MentionOption> &rows, const QList<qsizetype> &indices) {
    QList<MentionOption> out;
    out.reserve(indices.size());
    // Indices must be valid in rows; callers pass indices taken from the parallel lower-cased
    // lists.
    for (const qsizetype i : indices)
        out.append(rows[i]);
    return out;
}

QList<MentionOption> mediaMatching(Source &s, const QString &r) {
    return picked(s.mediaRows(), matching(s.assetLower, r));
}

QList<MentionOption> folderBranch(Source &s, const QString &r) {
    QList<MentionOption> out;
    QList<qsizetype> only;
    for (qsizetype i = 0; i < s.folders.size(); ++i) {
        const QString &name = s.folderLower[i];
        // A query that is a folder name plus ":" and is still a prefix of "name:only" narrows to
        // that folder's own rows. Example: folder "Shots" with "shots:o" keeps only rows named
        // like "folder:Shots:only".
        if (r.startsWith(name + u':') && (name + QStringLiteral(":only")).startsWith(r))
            only.append(i);
    }
    if (!only.isEmpty()) {
        const QString typed = QStringLiteral("folder:") + r;
        for (const qsizetype i : only)
            for (const MentionOption &o : MentionOption::ofFolder(s.folders[i]))
                if (o.name.toLower().startsWith(typed))
                    out.append(o);
        return out;
    }
    QList<qsizetype> starts, labelled;
    for (qsizetype i = 0; i < s.folders.size(); ++i) {
        // Otherwise, folders whose name starts with the query come first, then, for a non-empty
        // query, those whose label contains it. An empty query lists every folder.
        if (s.folderLower[i].startsWith(r))
            starts.append(i);
        else if (!r.isEmpty() && s.folderLabelLower[i].contains(r))
            labelled.append(i);
    }
    for (const qsizetype i : starts + labelled)
        out.append(MentionOption::ofFolder(s.folders[i]));
    return out;
}

} // namespace

QString MentionOption::clock(double seconds) {
    // NaN reads as 0, and the clamp keeps the tenths within long long. The value is rounded to
    // tenths and printed as minutes with no hour part: 75.26 s is 753 tenths, "1:15.3"; 3.04 s is
    // "0:03.0".
    const double t = std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0, longestTime);
    const auto tenths = static_cast<long long>(std::llround(t * 10));
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%04.1f", tenths / 600, double(tenths % 600) / 10.0);
    return QString::fromLatin1(text);
}

QString MentionOption::length(double seconds) {
    const double t = std::isnan(seconds) ? 0 : std::clamp(seconds, 0.0, longestTime);
    // Whole seconds as m:ss: 125.6 s rounds to 126, "2:06".
    const auto n = static_cast<long long>(std::llround(t));
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld", n / 60, n % 60);
    return QString::fromLatin1(text);
}

QString MentionOption::count(qint64 n, const QString &word) {
    // Every count other than 1, zero included, gets the plural "s".
    return QString::number(n) + u' ' + word + (n == 1 ? QString() : QStringLiteral("s"));
}

MentionOption MentionOption::ofMedia(const MediaAsset &asset) {
    MentionOption o;
    // The id is the upper-case UUID without braces, as in the clip and marker rows.
    o.id = asset.id.toString(QUuid::WithoutBraces).toUpper();
    o.name = asset.name;
    switch (asset.kind) {
    case MediaKind::video:
        o.detail = length(asset.duration) + separator + QStringLiteral("Video");
        break;
    case MediaKind::audio:
        o.detail = length(asset.duration) + separator + QStringLiteral("Audio");
        break;
    case MediaKind::image:
        // Photos show no length.
        o.detail = QStringLiteral("Photo");
        break;
    }
    return o;
}

MentionOption MentionOption::ofClip(const MagicMention::ClipLabel &label) {
    MentionOption o;
    o.id = label.id.toString(QUuid::WithoutBraces).toUpper();
    o.name = QStringLiteral("clip:") + label.name;
    o.detail = label.track + separator + clock(label.start) + separator + kindLabel(label.kind);
    return o;
}

MentionOption MentionOption::ofMarker(const MagicMention::MarkerLabel &label) {
    MentionOption o;
    o.id = label.id.toString(QUuid::WithoutBraces).toUpper();
    o.name = QStringLiteral("marker:") + label.name;
    o.detail = QStringLiteral("Marker") + separator + clock(label.time);
    o.tint = Marker::rgb(label.tint);
    return o;
}

QList<MentionOption> MentionOption::ofFolder(const MagicMention::FolderLabel &folder) {
    MentionOption row;
    row.id = folder.path;
    row.name = QStringLiteral("folder:") + folder.name;
    const QString files = count(folder.files.size(), QStringLiteral("file"));
    // The label appears only when it differs from the name.
    row.detail = folder.label != folder.name ? folder.label + separator + files : files;
    // A folder offering "only" gets a second row whose count is of its direct files alone.
    if (!folder.offersOnly())
        return {row};
    MentionOption only;
    only.id = folder.path + QStringLiteral(":only");
    only.name = row.name + QStringLiteral(":only");
    only.detail =
        QStringLiteral("no sub-folders, ") + count(folder.direct.size(), QStringLiteral("file"));
    return {row, only};
}

namespace MentionOptions {

qint64 selectedCount(const Project &project, const IDSet &selection) {
    if (selection.isEmpty())
        return 0;
    // Links of the selected clips, to drop a selected sound whose picture is selected too.
    QHash<QUuid, int> links;
    for (const Clip &c : project.clips)
        if (c.linkID && selection.contains(c.id))
            links[*c.linkID] += 1;
    qint64 n = 0;
    for (const Clip &c : project.clips) {
        if (!selection.contains(c.id))
            continue;
        // Example: a selected linked video V and audio A share link L, so links[L] is 2 and only V
        // counts, giving 1. A linked audio clip selected alone still counts.
        if (c.kind == ClipKind::audio && c.linkID && links.value(*c.linkID) > 1)
            continue;
        ++n;
    }
    return n;
}

QList<MentionOption> media(const QString &query, const Project &project) {
    return mediaMatching(sourceFor(project), query.toLower());
}

QList<MentionOption> options(const QString &query, const Project &project, const IDSet &selection,
                             double playhead) {
    const QString q = query.toLower();
    Source &s = sourceFor(project);
    // Gives what follows a prefix in the lower-cased query; the prefixes are tried in the order
    // below.
    const auto rest = [&](QLatin1StringView prefix) -> std::optional<QString> {
        if (!q.startsWith(prefix))
            return std::nullopt;
        return q.mid(prefix.size());
    };

    if (const auto r = rest(QLatin1StringView("clip:"))) {
        // An exact kind word lists every clip of that kind in label order, so "clip:video" never
        // searches names.
        if (const auto kind = clipKindWord(*r)) {
            QList<qsizetype> of;
            for (qsizetype i = 0; i < s.clips.size(); ++i)
                if (s.clips[i].kind == *kind)
                    of.append(i);
            return picked(s.clipRows(), of);
        }
        return picked(s.clipRows(), matching(s.clipLower, *r));
    }
    if (const auto r = rest(QLatin1StringView("marker:")))
        return picked(s.markerRows(), matching(s.markerLower, *r));
    if (const auto r = rest(QLatin1StringView("folder:")))
        return folderBranch(s, *r);
    if (const auto r = rest(QLatin1StringView("media:"))) {
        if (const auto kind = mediaKindWord(*r)) {
            QList<qsizetype> of;
            for (qsizetype i = 0; i < project.assets.size(); ++i)
                if (project.assets[i].kind == *kind)
                    of.append(i);
            return picked(s.mediaRows(), of);
        }
        return mediaMatching(s, *r);
    }

    QList<MentionOption> rows;
    const qint64 n = selectedCount(project, selection);
    // The selected row appears even with nothing selected; it then has a prompt as its detail and
    // its first flag false.
    rows.append({QStringLiteral("selected"), QStringLiteral("selected"),
                 n > 0 ? MentionOption::count(n, QStringLiteral("clip"))
                       : QStringLiteral("Select clips first"),
                 n > 0, false, std::nullopt});
    rows.append({QStringLiteral("playhead"), QStringLiteral("playhead"),
                 MentionOption::clock(playhead), true, false, std::nullopt});
    // Only a project with an in/out range offers this row.
    if (const auto range = project.inOutRange())
        rows.append({QStringLiteral("in-out"), QStringLiteral("in-out"),
                     MentionOption::clock(range->lower) + QStringLiteral(" to ") +
                         MentionOption::clock(range->upper),
                     true, false, std::nullopt});
    // Category rows appear only when there is something to list.
    if (!project.assets.isEmpty())
        rows.append({QStringLiteral("media"), QStringLiteral("media:"),
                     MentionOption::count(project.assets.size(), QStringLiteral("file")) + arrow,
                     true, true, std::nullopt});
    if (!s.folders.isEmpty())
        rows.append({QStringLiteral("folder"), QStringLiteral("folder:"),
                     MentionOption::count(s.folders.size(), QStringLiteral("folder")) + arrow, true,
                     true, std::nullopt});
    if (!s.clips.isEmpty())
        rows.append({QStringLiteral("clip"), QStringLiteral("clip:"),
                     QString::number(s.clips.size()) + QStringLiteral(" on the timeline") + arrow,
                     true, true, std::nullopt});
    if (!s.markers.isEmpty())
        rows.append({QStringLiteral("marker"), QStringLiteral("marker:"),
                     QString::number(s.markers.size()) + QStringLiteral(" on the timeline") + arrow,
                     true, true, std::nullopt});

    QList<MentionOption> out;
    // Fixed rows are kept when their name starts with the query, so an empty query keeps them all
    // and returns without the marker and media matches below.
    for (const MentionOption &o : rows)
        if (o.name.startsWith(q))
            out.append(o);
    if (q.isEmpty())
        return out;
    // Here markers match by prefix only, unlike the "marker:" branch, which also finds the query
    // inside names. Media use the full matching rules.
    const QList<MentionOption> &markerRows = s.markerRows();
    for (qsizetype i = 0; i < s.markers.size(); ++i)
        if (s.markerLower[i].startsWith(q))
            out.append(markerRows[i]);
    out.append(mediaMatching(s, q));
    return out;
}

QList<MentionOption> options(const QString &query, const EditorModel &model) {
    return options(query, model.project(), model.selection(), model.playhead());
}

} // namespace MentionOptions
