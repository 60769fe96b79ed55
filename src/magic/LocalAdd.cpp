/*
 * Handles typed requests to add more clips to an existing edit without a model: `handles` decides
 * whether a request is one, `count` reads how many clips it asks for, `spot` picks the time and
 * the words that describe it, and `mediaAsked` picks the library items it names. `plan` ties these
 * together into a list of edits: a blade at the spot, a move of everything after it, an audio
 * track if no free one exists, and one place per new picture. The list and a sentence for the user
 * then go to `LocalCommand::planned`. Every function reads the project without changing it; only a
 * local copy is edited, to look ahead.
 */
#include "magic/LocalAdd.h"

#include "magic/DraftPlan.h"
#include "magic/LocalAddTracks.h"
#include "magic/MagicTimes.h"

#include <algorithm>
#include <limits>

using namespace Qt::Literals::StringLiterals;
using LocalCommand::holdsAny;
using LocalCommand::isPicture;
using LocalCommand::tolerance;

namespace {

// Lower-cases the text and pads it with a space on each side, so phrases such as " add " also
// match at the very start or end of the request.
QString padded(const QString &text) { return u' ' + text.toLower() + u' '; }

// Clips are read through pointers into the project: a long edit has thousands of them.
QList<double> pictureDurations(const Project &project) {
    // The durations of all picture clips, in project order; `plan` takes their median as the
    // length of each new clip.
    QList<double> out;
    for (const Clip &c : project.clips)
        if (isPicture(c))
            out.append(c.duration);
    return out;
}

QList<const Clip *> orderedPictures(const Project &project) {
    // Picture clips on the first video track, or all picture clips when that track holds none,
    // stable-sorted by start. The pointers point into `project.clips`, so they stay valid only
    // while the project is unchanged.
    QList<const Clip *> onFirst, all;
    for (const Clip &c : project.clips) {
        if (!isPicture(c))
            continue;
        all.append(&c);
        if (LocalAdd::isOnFirstVideoTrack(c, project))
            onFirst.append(&c);
    }
    QList<const Clip *> ordered = onFirst.isEmpty() ? all : onFirst;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Clip *a, const Clip *b) { return a->start < b->start; });
    return ordered;
}

QList<Clip> sortedByStart(QList<Clip> clips) {
    std::stable_sort(clips.begin(), clips.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });
    return clips;
}

// The earliest start and latest end over all picture clips; {0, 0} when there are none.
std::pair<double, double> editSpan(const Project &project) {
    bool any = false;
    double lo = 0, hi = 0;
    for (const Clip &c : project.clips) {
        if (!isPicture(c))
            continue;
        lo = any ? std::min(lo, c.start) : c.start;
        hi = any ? std::max(hi, c.end()) : c.end();
        any = true;
    }
    return {lo, hi};
}

// True only for a non-empty word made entirely of ASCII digits; "12" passes, while "12th" and ""
// fail.
bool allDigits(const QString &w) {
    if (w.isEmpty())
        return false;
    for (QChar c : w)
        if (c < u'0' || c > u'9')
            return false;
    return true;
}

// The number the ASCII digits of `w` spell, saturating at a large bound instead of wrapping.
qint64 saturatingNumber(const QString &w) {
    constexpr qint64 cap = qint64(1) << 40;
    qint64 n = 0;
    for (QChar c : w) {
        if (c < u'0' || c > u'9')
            continue;
        // Capping at 2^40 keeps `n * 10 + 9` far below the qint64 limit, so a word such as
        // "99999999999999999999" yields 2^40 and does not wrap.
        n = std::min(cap, n * 10 + (c.unicode() - u'0'));
    }
    return n;
}

bool hasDigit(const QString &w) {
    for (QChar c : w)
        if (c >= u'0' && c <= u'9')
            return true;
    return false;
}

// The last 16 characters before a mention, lower-cased.
QString before16(const QString &typed, qsizetype location) {
    const QString head = typed.left(location).toLower();
    return head.right(16);
}

// A place word just before a mention means the mention says where to add, not what to add; `spot`
// and `mediaAsked` both rely on this to split one mention between the two roles.
bool hasPlaceWord(const QString &tail) {
    return holdsAny(tail, {u"after"_s, u"before"_s, u"front of"_s, u"ahead of"_s});
}

} // namespace

namespace LocalAdd {

// Splits the lower-cased text at every character that is neither a letter nor a digit and drops
// empty pieces; "Clip#3, after" gives ["clip", "3", "after"].
QStringList words(const QString &text) {
    QStringList out;
    QString current;
    for (QChar c : text.toLower()) {
        if (c.isLetterOrNumber()) {
            current.append(c);
        } else if (!current.isEmpty()) {
            out.append(current);
            current.clear();
        }
    }
    if (!current.isEmpty())
        out.append(current);
    return out;
}

// False when the project has no video track at all.
bool isOnFirstVideoTrack(const Clip &clip, const Project &project) {
    const Track *first = LocalCommand::firstVideoTrack(project);
    return first && clip.trackID == first->id;
}

// A request qualifies only when it has an adding verb and a clip noun, the project already shows
// at least one picture, it holds a word of place or quantity, and it holds no phrase asking for a
// fresh edit. "add another clip at the end" qualifies; "create a montage and add a clip" does not.
// The nouns have no trailing space, so "clips" matches too.
bool handles(const QString &request, const Project &project) {
    const QString p = padded(request);
    static const QStringList verbs = {u" add "_s,   u" put "_s,      u" append "_s, u" insert "_s,
                                      u" stick "_s, u" throw in "_s, u" include "_s};
    static const QStringList nouns = {u" clip"_s,  u" shot"_s,    u" video"_s,
                                      u" photo"_s, u" picture"_s, u" image"_s};
    static const QStringList more = {
        u" more "_s,    u" another "_s, u" extra "_s,  u" end"_s,   u" start"_s,  u" beginning"_s,
        u" begin"_s,    u" front"_s,    u" last"_s,    u" first"_s, u" after "_s, u" before "_s,
        u" between "_s, u"playhead"_s,  u"selected"_s, u" here"_s,  u"@"_s};
    static const QStringList fresh = {
        u"new cut"_s, u"new edit"_s,     u"new video"_s,  u"montage"_s, u"recut"_s,
        u"re-cut"_s,  u"from scratch"_s, u"start over"_s, u"make a"_s,  u"make an"_s,
        u"make me"_s, u"create"_s,       u"build a"_s};
    if (!holdsAny(p, verbs) || !holdsAny(p, nouns))
        return false;
    if (!std::any_of(project.clips.begin(), project.clips.end(), isPicture))
        return false;
    return holdsAny(p, more) && !holdsAny(p, fresh);
}

// Looks at each word that has a clip noun or "more" within the next three words. The first such
// word that is digits, or a number word, gives the count; the default is 1. In "add two more
// clips", "add" has nouns after it but is no number, so "two" gives 2. Typed digits are clamped to
// 1..maxCount.
int count(const QString &request) {
    static const QSet<QString> nouns = {u"clip"_s,  u"clips"_s,  u"shot"_s,
                                        u"shots"_s, u"video"_s,  u"videos"_s,
                                        u"photo"_s, u"photos"_s, u"more"_s};
    static const QHash<QString, int> numbers = {
        {u"one"_s, 1},    {u"a"_s, 1},     {u"an"_s, 1},    {u"another"_s, 1}, {u"two"_s, 2},
        {u"couple"_s, 2}, {u"three"_s, 3}, {u"few"_s, 3},   {u"four"_s, 4},    {u"five"_s, 5},
        {u"six"_s, 6},    {u"seven"_s, 7}, {u"eight"_s, 8}, {u"nine"_s, 9},    {u"ten"_s, 10}};
    const QStringList w = words(request);
    for (qsizetype i = 0; i < w.size(); ++i) {
        bool near = false;
        for (qsizetype k = i + 1; k <= i + 3 && k < w.size(); ++k)
            near = near || nouns.contains(w[k]);
        if (!near)
            continue;
        if (allDigits(w[i]))
            return int(std::clamp<qint64>(saturatingNumber(w[i]), 1, maxCount));
        const auto n = numbers.constFind(w[i]);
        if (n != numbers.constEnd())
            return *n;
    }
    return 1;
}

// Audio clips are ignored unless they are all there is. Before gives the earliest start among the
// clips, labelled "before <label>"; otherwise the latest end, labelled "after <label>". Returns
// nullopt only for an empty list.
std::optional<Spot> spotAround(const QList<Clip> &clips, const QString &label, bool before) {
    QList<Clip> taken;
    for (const Clip &c : clips)
        if (c.kind != ClipKind::audio)
            taken.append(c);
    if (taken.isEmpty())
        taken = clips;
    if (taken.isEmpty())
        return std::nullopt;
    if (before) {
        double t = taken.front().start;
        for (const Clip &c : taken)
            t = std::min(t, c.start);
        return Spot{t, u"before "_s + label};
    }
    double t = taken.front().end();
    for (const Clip &c : taken)
        t = std::max(t, c.end());
    return Spot{t, u"after "_s + label};
}

// Tries a fixed order of clues and returns at the first that yields a spot: mentions in the order
// found, then the word "selected", then ordinals such as "3rd clip", then "clip N" with after or
// before, then playhead or "here", then typed times, then start words. With no clue, the spot is
// the end of the edit.
Spot spot(const QString &request, const QString &typed, const MagicPointers &pointers,
          const Project &project) {
    const QString p = padded(typed);
    const QList<const Clip *> ordered = orderedPictures(project);
    const auto [editStart, editEnd] = editSpan(project);
    const bool before =
        holdsAny(p, {u" before "_s, u" in front of "_s, u" ahead of "_s, u" just before "_s});

    const auto found = MagicMention::find(typed, LocalCommand::assetList(project),
                                          MagicMention::clipLabels(project),
                                          MagicMention::markerLabels(project), {});
    for (const MagicMention::Found &f : found) {
        const MagicMention &m = f.mention;
        switch (m.kind) {
        case MagicMention::Kind::media: {
            // A media mention sets the place only with a place word in the 16 characters before
            // it; otherwise `mediaAsked` treats it as a clip to add.
            if (!hasPlaceWord(before16(typed, f.location)))
                break;
            QList<Clip> using_;
            for (const Clip &c : project.clips)
                if (isPicture(c) && c.assetID == m.id)
                    using_.append(c);
            using_ = sortedByStart(using_);
            if (using_.isEmpty())
                break;
            const MediaAsset *asset = project.findAsset(m.id);
            const QString label = asset ? asset->name : u"it"_s;
            // Before picks the earliest use of the item and after picks the latest, so the new
            // clips never land inside a run of that item.
            if (auto s = spotAround({before ? using_.front() : using_.back()}, label, before))
                return *s;
            break;
        }
        case MagicMention::Kind::clip:
            if (const Clip *c = project.findClip(m.id))
                if (auto s = spotAround({*c}, project.displayName(*c), before))
                    return *s;
            break;
        case MagicMention::Kind::marker:
            for (const Marker &mk : project.sortedMarkers())
                if (mk.id == m.id)
                    return Spot{mk.time, u"at the marker"_s};
            break;
        case MagicMention::Kind::folder:
            break;
        case MagicMention::Kind::playhead:
            return Spot{pointers.playhead, u"at the playhead"_s};
        case MagicMention::Kind::selected: {
            QList<Clip> chosen;
            int pictures = 0;
            for (const Clip &c : project.clips)
                if (pointers.selected.contains(c.id)) {
                    chosen.append(c);
                    pictures += c.kind != ClipKind::audio;
                }
            // The label counts only picture clips, so a selected video with its linked sound still
            // reads as a single clip.
            const QString label = pictures <= 1 ? u"the selected clip"_s : u"the selected clips"_s;
            if (auto s = spotAround(chosen, label, before))
                return *s;
            break;
        }
        case MagicMention::Kind::range:
            if (pointers.range)
                return before ? Spot{pointers.range->first, u"before the marked range"_s}
                              : Spot{pointers.range->second, u"after the marked range"_s};
            break;
        }
    }

    // Covers "selected" typed without an @ mention, which the loop above never sees.
    if (p.contains(u"selected"_s) && !pointers.selected.isEmpty()) {
        QList<Clip> chosen;
        for (const Clip &c : project.clips)
            if (pointers.selected.contains(c.id))
                chosen.append(c);
        if (auto s = spotAround(chosen, u"the selected clip"_s, before))
            return *s;
    }

    static const QHash<QString, int> ordinals = {
        {u"first"_s, 1}, {u"second"_s, 2},  {u"third"_s, 3},  {u"fourth"_s, 4}, {u"fifth"_s, 5},
        {u"sixth"_s, 6}, {u"seventh"_s, 7}, {u"eighth"_s, 8}, {u"ninth"_s, 9},  {u"tenth"_s, 10}};
    const QStringList w = words(p);
    const qint64 pictures = ordered.size();
    // Reads a word followed by one starting with "clip" or "shot": "last" means the number of
    // ordered pictures, ordinal words map through the table, and a suffixed number such as "3rd"
    // is read through its digits.
    for (qsizetype j = 0; j + 1 < w.size(); ++j) {
        if (!w[j + 1].startsWith(u"clip"_s) && !w[j + 1].startsWith(u"shot"_s))
            continue;
        std::optional<qint64> n;
        if (w[j] == u"last"_s)
            n = pictures;
        else if (ordinals.contains(w[j]))
            n = ordinals.value(w[j]);
        else if ((w[j].endsWith(u"st"_s) || w[j].endsWith(u"nd"_s) || w[j].endsWith(u"rd"_s) ||
                  w[j].endsWith(u"th"_s)) &&
                 hasDigit(w[j]))
            n = saturatingNumber(w[j]);
        // Numbers outside 1..pictures are skipped, so `ordered[*n - 1]` below always has a valid
        // index.
        if (!n || *n < 1 || *n > pictures)
            continue;
        // With a place word, the spot is next to that clip. Without one, "first clip" means the
        // edit's start and any other position means its end; "add one as the second clip" goes to
        // the end.
        if (holdsAny(p, {u" after "_s, u" before "_s, u" in front of "_s})) {
            const QString label =
                w[j] == u"last"_s ? u"the last clip"_s : u"clip "_s + QString::number(*n);
            if (auto s = spotAround({*ordered[*n - 1]}, label, before))
                return *s;
            continue;
        }
        return *n == 1 ? Spot{editStart, u"at the start"_s} : Spot{editEnd, u"at the end"_s};
    }

    // Handles "after clip 3", where the number follows the noun.
    if (holdsAny(p, {u" after "_s, u" before "_s}))
        for (qsizetype k = 0; k + 1 < w.size(); ++k) {
            if (w[k] != u"clip"_s && w[k] != u"shot"_s)
                continue;
            if (!allDigits(w[k + 1]))
                continue;
            const qint64 n = saturatingNumber(w[k + 1]);
            if (n < 1 || n > pictures)
                continue;
            if (auto s = spotAround({*ordered[n - 1]}, u"clip "_s + QString::number(n), before))
                return *s;
        }

    if (p.contains(u"playhead"_s) || p.contains(u" here "_s))
        return Spot{pointers.playhead, u"at the playhead"_s};

    // Times are read from `request`, not `typed`. A bare unit number counts only right after "at
    // ". The spot is clamped into the edit's span, while the label keeps the time as typed: 90
    // seconds in an edit spanning 0 to 60 lands at 60.
    for (const MagicTimes::Typed &t : MagicTimes::typed(request, project.fps)) {
        const bool usable =
            !t.unitOnly || request.left(t.range.location).toLower().endsWith(u"at "_s);
        if (!usable)
            continue;
        const double at = std::min(std::max(t.seconds, editStart), editEnd);
        return Spot{at, u"at "_s + MagicMention::timeText(t.seconds)};
    }

    if (holdsAny(p, {u" beginning"_s, u" begin"_s, u" start"_s, u" front"_s, u" opening"_s,
                     u" open with"_s, u" first "_s}))
        return Spot{editStart, u"at the start"_s};
    return Spot{editEnd, u"at the end"_s};
}

// A folder mention yields that folder's files for the typed text; a media mention without a place
// word yields its own item; any other mention yields nothing.
QList<QUuid> mediaAsked(const MagicMention::Found &mention, const QString &typed,
                        const QList<MagicMention::FolderLabel> &folders) {
    const bool place = hasPlaceWord(before16(typed, mention.location));
    const MagicMention &m = mention.mention;
    if (m.kind == MagicMention::Kind::folder) {
        for (const MagicMention::FolderLabel &f : folders)
            if (f.path == m.path)
                return f.filesFor(typed, m.only);
        return {};
    }
    if (m.kind == MagicMention::Kind::media && !place)
        return {m.id};
    return {};
}

// True when no clip on the track overlaps from..to by more than `tolerance`; clips that only touch
// the ends do not count.
bool trackIsFree(const QUuid &track, const Project &project, double from, double to) {
    for (const Clip &c : project.clips)
        if (c.trackID == track && c.start < to - tolerance && c.end() > from + tolerance)
            return false;
    return true;
}

void addAudioTrack(Project &project, const QUuid &id) { appendAudioTrack(id, project); }

// Refuses when there is no picture clip, or when the first video track is missing or locked. The
// spot is snapped to a frame before anything is placed.
LocalPointed::Outcome plan(const QString &request, const QString &typed,
                           const MagicPointers &pointers, const Project &project) {
    QList<double> durations = pictureDurations(project);
    if (durations.isEmpty())
        return {std::nullopt, u"There's no edit on the timeline to add to."_s};
    const Track *first = LocalCommand::firstVideoTrack(project);
    if (!first || first->locked)
        return {std::nullopt, u"The main video track is locked, so nothing was added."_s};

    const Spot where = spot(request, typed, pointers, project);
    const double t = project.snapToFrame(where.time);

    QList<QUuid> asked;
    const auto folders = MagicMention::folderLabels(project);
    for (const MagicMention::Found &f :
         MagicMention::find(typed, LocalCommand::assetList(project), {}, {}, folders))
        asked += mediaAsked(f, typed, folders);

    // Named items are kept in mention order, minus sound files. Otherwise the candidates are the
    // video and image items that no clip uses yet, in library order, and only `count(request)` of
    // them are taken.
    QList<QUuid> candidates;
    if (!asked.isEmpty()) {
        for (const QUuid &id : asked)
            if (const MediaAsset *a = project.findAsset(id); a && a->kind != MediaKind::audio)
                candidates.append(id);
    } else {
        QSet<QUuid> used;
        for (const Clip &c : project.clips)
            if (c.assetID)
                used.insert(*c.assetID);
        for (const MediaAsset &a : project.assets)
            if ((a.kind == MediaKind::video || a.kind == MediaKind::image) && !used.contains(a.id))
                candidates.append(a.id);
    }
    if (candidates.isEmpty())
        return {std::nullopt, asked.isEmpty()
                                  ? u"Every clip in your library is already in the edit. Import "
                                    u"more, or name the one to use with @."_s
                                  : u"Those are sound files, not clips to show."_s};
    const qsizetype n = asked.isEmpty() ? std::min<qsizetype>(candidates.size(), count(request))
                                        : candidates.size();

    std::sort(durations.begin(), durations.end());
    // The upper median for an even count, clamped to 2..5 seconds. Durations 1, 3, 8 give 3;
    // durations 0.5, 1 give 1, which is raised to 2.
    const double L = std::clamp(durations[durations.size() / 2], 2.0, 5.0);

    QList<Clip> fresh;
    double p = t;
    for (qsizetype i = 0; i < n; ++i) {
        const MediaAsset *a = project.findAsset(candidates[i]);
        if (!a)
            continue;
        const bool image = a->kind == MediaKind::image;
        // A video is cut to L or its whole length, whichever is shorter; one that snaps to zero
        // frames is skipped.
        const double W = project.snapToFrame(image ? L : std::min(L, a->duration));
        if (!(W > 0))
            continue;
        Clip pic(first->id, image ? ClipKind::image : ClipKind::video, p, W);
        pic.assetID = a->id;
        // The piece is taken from the middle of the video: a 10 s file cut to 3 s starts at 3.5.
        pic.sourceStart = image ? 0 : std::max(0.0, (a->duration - W) * 0.5);
        if (!image && a->hasAudio) {
            // A video with sound gets a linked audio copy that has its own id. Its track here is
            // only provisional and is chosen below, once the timeline after the blade and move is
            // known.
            pic.linkID = QUuid::createUuid();
            Clip sound = pic;
            sound.id = QUuid::createUuid();
            sound.kind = ClipKind::audio;
            sound.trackID = project.audioTracks.isEmpty() ? QUuid() : project.audioTracks[0].id;
            fresh.append(pic);
            fresh.append(sound);
        } else {
            fresh.append(pic);
        }
        // The new clips follow each other without gaps, so `end` minus `t` is their total length.
        p += W;
    }
    if (fresh.isEmpty())
        return {std::nullopt, u"Those clips are too short to use."_s};
    const double end = p;

    QList<MagicEdit> edits;
    QList<QUuid> straddling;
    QHash<QUuid, QUuid> pieces;
    for (const Clip &c : project.clips) {
        // Only clips crossing `t` by more than `tolerance` on unlocked tracks are cut. A clip on
        // another track is cut only when it is on the first video track or linked to a clip there,
        // so unrelated overlays stay whole.
        if (!(c.start < t - tolerance && c.end() > t + tolerance) ||
            project.isTrackLocked(c.trackID))
            continue;
        bool onFirst = c.trackID == first->id;
        if (!onFirst && c.linkID)
            for (const QUuid &id : project.withLinkedClips({c.id}))
                if (const Clip *o = project.findClip(id); o && o->trackID == first->id)
                    onFirst = true;
        if (!onFirst)
            continue;
        straddling.append(c.id);
        // Each cut clip gets a fresh id for its right-hand piece, so the move below can name a
        // piece that does not exist yet.
        pieces.insert(c.id, QUuid::createUuid());
    }
    if (!straddling.isEmpty())
        edits.append(MagicEdit::blade(straddling, t, pieces, QUuid::createUuid()));
    QList<QUuid> moving;
    for (const Clip &c : project.clips)
        if (c.start >= t - tolerance && !project.isTrackLocked(c.trackID))
            moving.append(c.id);
    for (const QUuid &id : straddling)
        moving.append(pieces.value(id));
    // Everything starting at or after `t` on unlocked tracks, plus the new right-hand pieces, is
    // handed to `move` with `t` and `end`, the span the new clips fill.
    if (!moving.isEmpty())
        edits.append(MagicEdit::move(moving, t, end));

    if (std::any_of(fresh.begin(), fresh.end(),
                    [](const Clip &c) { return c.kind == ClipKind::audio; })) {
        // The blade and move are applied to a copy, so that free audio space is judged on the
        // timeline as it will stand before the clips are placed.
        Project copy = project;
        for (const MagicEdit &e : edits)
            DraftPlan::applyEdit(copy, e);
        std::optional<QUuid> soundTrack;
        // The first audio track is preferred when it is free over t..end; otherwise the first
        // unlocked free one is used; otherwise a new track is made.
        if (!copy.audioTracks.isEmpty() && trackIsFree(copy.audioTracks[0].id, copy, t, end))
            soundTrack = copy.audioTracks[0].id;
        for (const Track &tr : copy.audioTracks)
            if (!soundTrack && !tr.locked && trackIsFree(tr.id, copy, t, end))
                soundTrack = tr.id;
        if (!soundTrack) {
            const QUuid id = QUuid::createUuid();
            // This change goes into the list before the place edits, so the new track exists by
            // the time its clips are placed.
            edits.append(MagicEdit::change(std::nullopt, u"Add audio track"_s,
                                           [id](Project &pr) { addAudioTrack(pr, id); }));
            soundTrack = id;
        }
        for (Clip &c : fresh)
            if (c.kind == ClipKind::audio)
                c.trackID = *soundTrack;
    }

    QStringList placedNames;
    for (const Clip &pic : fresh) {
        if (pic.kind == ClipKind::audio)
            continue;
        // Each picture is placed together with its linked sound as one edit, keeping the pair
        // linked.
        QList<Clip> group{pic};
        if (pic.linkID)
            for (const Clip &s : fresh)
                if (s.kind == ClipKind::audio && s.linkID == pic.linkID)
                    group.append(s);
        edits.append(MagicEdit::place(group, pic.assetID));
        if (const MediaAsset *a = project.findAsset(pic.assetID))
            placedNames.append(a->name);
    }
    // Up to three names are listed; four or more are summed up as a count, such as "5 clips".
    const QString named = placedNames.size() < 4
                              ? placedNames.join(u", "_s)
                              : QString::number(placedNames.size()) + u" clips"_s;
    const QString said = u"Added "_s + named + u' ' + where.label + u", "_s +
                         LocalCommand::format1f(end - t) + u" seconds."_s;
    return LocalCommand::planned(project, edits, said, LocalCommand::refusedSentence);
}

} // namespace LocalAdd
