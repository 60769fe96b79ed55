// The named-clip move (reordering the main track's shots) and the named-clip add.
#include "magic/LocalAdd.h"
#include "magic/LocalAddTracks.h"
#include "magic/LocalBrain.h"
#include "magic/LocalPointed.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;
using LocalCommand::holdsAny;
using LocalCommand::isPicture;
using LocalCommand::tolerance;

namespace {

// One named file or clip in the request. `at` is where its name starts in the text, so sorting by
// it puts the first-named clip (the mover) ahead of the second (the anchor).
struct Named {
    qsizetype at = 0;
    QUuid id;
};

// Swap, before and after need two names and are only read when two are found; start and end need
// just the first name.
enum class Relation { swap, before, after, start, end };

// A clip mention matches by clip id first. Failing that, an asset id matches the first clip of
// that asset in `clips`, which in the sorted main-track list is its earliest use. Returns null
// when neither matches.
const Clip *mainClipFor(const QUuid &id, const QList<const Clip *> &clips) {
    for (const Clip *c : clips)
        if (c->id == id)
            return c;
    for (const Clip *c : clips)
        if (c->assetID == id)
            return c;
    return nullptr;
}

// Without a frame rate, the time is kept as given rather than snapped.
double snapped(const Project &project, double t) {
    return project.fps > 0 ? project.snapToFrame(t) : t;
}

} // namespace

namespace LocalPointed {

// Reads the project's clip labels itself; `plan` instead passes the labels it already built to the
// other overload.
std::optional<Outcome> moveNamedClip(const QString &request, const Project &project) {
    return moveNamedClip(request, project, MagicMention::clipLabels(project));
}

std::optional<Outcome> moveNamedClip(const QString &request, const Project &project,
                                     const QList<MagicMention::ClipLabel> &labels) {
    const auto media = LocalCommand::assetList(project);
    QList<Named> named;
    QList<std::pair<qsizetype, qsizetype>> spans;
    // Every mention's text span is kept, so a bare file name sitting inside a mention is not
    // counted again below. Only media and clip mentions become names.
    for (const auto &f : MagicMention::find(request, media, labels, {}, {})) {
        spans.append({f.location, f.location + f.length});
        if (f.mention.kind == MagicMention::Kind::media ||
            f.mention.kind == MagicMention::Kind::clip)
            named.append({f.location, f.mention.id});
    }
    // Files named without "@" are matched by their base name, at its first case-insensitive place
    // in the text. Files already named by a mention, or found inside a mention's span, are
    // skipped.
    for (const MediaAsset &a : LocalBrain::namedMedia(request, media)) {
        if (std::any_of(named.begin(), named.end(), [&](const Named &n) { return n.id == a.id; }))
            continue;
        const QString base = QFileInfo(a.name).completeBaseName();
        const qsizetype at = request.indexOf(base, 0, Qt::CaseInsensitive);
        if (base.isEmpty() || at < 0)
            continue;
        if (std::any_of(spans.begin(), spans.end(),
                        [&](const auto &s) { return at >= s.first && at < s.second; }))
            continue;
        named.append({at, a.id});
    }
    // A stable sort by text position. For "put intro after outro", intro becomes named[0] (the
    // mover) and outro becomes named[1] (the anchor).
    std::stable_sort(named.begin(), named.end(),
                     [](const Named &a, const Named &b) { return a.at < b.at; });
    // Returning no outcome, rather than a sentence, lets the later pointed requests try the text.
    if (named.isEmpty())
        return std::nullopt;

    const QString lower = request.toLower();
    std::optional<Relation> relation;
    if (named.size() >= 2) {
        // The words are checked in this order, so a request holding both "swap" and "before"
        // swaps.
        if (holdsAny(lower, {u"swap"_s, u"switch"_s, u"trade places"_s, u"flip"_s}))
            relation = Relation::swap;
        else if (holdsAny(lower, {u"in front of"_s, u"infront of"_s, u"before"_s, u"ahead of"_s,
                                  u"earlier than"_s}))
            relation = Relation::before;
        else if (holdsAny(lower, {u"after"_s, u"behind"_s, u"following"_s, u"later than"_s}))
            relation = Relation::after;
    }
    // One name, or two names with no pair word, falls to the start or end words; with none of
    // those, the request is not a move.
    if (!relation) {
        if (holdsAny(lower, {u"to the start"_s, u"to the beginning"_s, u"to the front"_s,
                             u"at the start"_s, u"at the beginning"_s, u"open on"_s, u"open with"_s,
                             u"start with"_s, u"start on"_s, u"begin with"_s, u"first shot"_s,
                             u"go first"_s, u"come first"_s}))
            relation = Relation::start;
        else if (holdsAny(lower, {u"to the end"_s, u"at the end"_s, u"end on"_s, u"end with"_s,
                                  u"close on"_s, u"close with"_s, u"last shot"_s, u"go last"_s,
                                  u"come last"_s}))
            relation = Relation::end;
        else
            return std::nullopt;
    }

    const Track *main = LocalCommand::firstPictureTrack(project);
    // No picture clip on any video track means there is nothing to reorder.
    if (!main)
        return std::nullopt;
    if (main->locked)
        return Outcome{std::nullopt, u"The main video track is locked, so nothing was moved."_s};
    // Pointers into the project, which does not change while the plan is made.
    QList<const Clip *> mainClips;
    // Only the video and image clips of that track take part; its other clips keep their places.
    for (const Clip &c : project.clips)
        if (c.trackID == main->id && isPicture(c))
            mainClips.append(&c);
    std::stable_sort(mainClips.begin(), mainClips.end(),
                     [](const Clip *a, const Clip *b) { return a->start < b->start; });

    // The first two names are checked. A name that is a clip, but not one on the main track, ends
    // the request with a refusal rather than moving a different shot.
    for (int i = 0; i < std::min<int>(2, int(named.size())); ++i)
        if (project.findClip(named[i].id) && !mainClipFor(named[i].id, mainClips))
            return Outcome{std::nullopt,
                           u"Local can only move shots on the main video track, and "_s +
                               mentionName(named[i].id, project, labels) +
                               u" isn't one. For that, use Claude or ChatGPT."_s};
    const QString A = mentionName(named[0].id, project, labels);
    const Clip *mover = mainClipFor(named[0].id, mainClips);
    if (!mover)
        return Outcome{std::nullopt, A + u" isn't in the edit, so there's nothing to move."_s};
    const bool paired =
        relation == Relation::swap || relation == Relation::before || relation == Relation::after;
    QString B;
    const Clip *anchor = nullptr;
    if (named.size() >= 2)
        B = mentionName(named[1].id, project, labels);
    if (paired) {
        anchor = mainClipFor(named[1].id, mainClips);
        // Naming the same shot twice, such as an asset and its own clip, leaves no separate anchor
        // to move next to.
        if (!anchor || anchor->id == mover->id)
            return Outcome{std::nullopt,
                           B + u" isn't in the edit, so there's nothing to move it next to."_s};
    }

    // `order` starts as the current sequence and is rearranged, while mainClips stays as it was
    // for the comparison below.
    QList<const Clip *> order = mainClips;
    auto indexOf = [&](const QUuid &id) {
        return std::find_if(order.begin(), order.end(),
                            [&](const Clip *c) { return c->id == id; }) -
               order.begin();
    };
    QString said;
    switch (*relation) {
    case Relation::swap:
        order.swapItemsAt(indexOf(mover->id), indexOf(anchor->id));
        said = u"Swapped "_s + A + u" and "_s + B + u"."_s;
        break;
    case Relation::start:
        order.move(indexOf(mover->id), 0);
        said = u"Moved "_s + A + u" to the start."_s;
        break;
    case Relation::end:
        order.move(indexOf(mover->id), order.size() - 1);
        said = u"Moved "_s + A + u" to the end."_s;
        break;
    case Relation::before:
    case Relation::after: {
        // The mover is taken out before the anchor's index is read, so the index is the anchor's
        // place in the shortened list. Example: [A, B, C] with "put C before A" removes C to give
        // [A, B]; A is at 0, and inserting there gives [C, A, B]. With "after" the insert is at 1,
        // giving [A, C, B].
        order.removeAt(indexOf(mover->id));
        const qsizetype at = indexOf(anchor->id) + (relation == Relation::after ? 1 : 0);
        order.insert(at, mover);
        said = relation == Relation::before ? u"Put "_s + A + u" in front of "_s + B + u"."_s
                                            : u"Put "_s + A + u" after "_s + B + u"."_s;
        break;
    }
    }
    // Comparing pointers position by position finds a move that changes nothing, such as moving
    // the first shot to the start.
    bool same = true;
    for (qsizetype i = 0; i < order.size(); ++i)
        same = same && order[i] == mainClips[i];
    // The sentence's final full stop is dropped before the note is added.
    if (same)
        return Outcome{std::nullopt,
                       said.chopped(1) + u" \u2014 it was already there, so nothing changed."_s};

    // The new order is laid end to end from the old first start, so gaps between shots close.
    // Example: A at 2 s for 3 s and B at 5 s for 4 s, swapped, give B a shift of 2 − 5 = −3 and A
    // a shift of 6 − 2 = +4.
    QHash<QUuid, double> shifts;
    double cursor = mainClips.front()->start;
    for (const Clip *c : order) {
        shifts.insert(c->id, cursor - c->start);
        cursor += c->duration;
    }
    // One edit carries all the shifts, captured by value, and applies them through applyStarts;
    // planned then refuses the plan if the result overlaps.
    const QList<MagicEdit> edits{
        MagicEdit::change(mover->id, u"Move"_s, [shifts](Project &p) { applyStarts(shifts, p); })};
    return LocalCommand::planned(project, edits, said,
                                 u"Local can only reorder a main track of video and photo shots "
                                 u"here. For that, use Claude or ChatGPT."_s);
}

// With `at`, the clip is inserted there and later clips on its tracks are pushed along; without
// it, the clip goes after the latest unlocked picture clip.
std::optional<Outcome> addNamedClip(const QString &request, const LocalRecipe &recipe,
                                    const Project &project, std::optional<double> at) {
    const QString lower = request.toLower();
    // Several verbs carry a trailing space, so they match only where a space follows them: "add "
    // matches but "address" does not.
    if (!holdsAny(lower, {u"add "_s, u"include"_s, u"put "_s, u"insert"_s, u"throw in"_s,
                          u"stick in"_s, u"append"_s, u"place "_s}))
        return std::nullopt;
    // Only the first file the recipe shows is used, and only when the recipe is not about the
    // whole library.
    if (recipe.wholeLibrary || recipe.shown.isEmpty())
        return std::nullopt;
    const MediaAsset *file = project.findAsset(recipe.shown.front());
    if (!file || (file->kind != MediaKind::video && file->kind != MediaKind::image))
        return std::nullopt;
    const Clip *latest = LocalCommand::latestUnlockedPicture(project);
    // With neither a time nor a picture clip to follow, there is no place for the clip, so the
    // request gets no outcome.
    if (!latest && !at)
        return std::nullopt;
    const bool image = file->kind == MediaKind::image;

    // Appending refuses a file that already has any clip in the project; inserting at a time
    // allows a second use.
    if (!at && std::any_of(project.clips.begin(), project.clips.end(),
                           [&](const Clip &c) { return c.assetID == file->id; }))
        return Outcome{std::nullopt, file->name + u" is already in your edit."_s};

    if (recipe.seconds && !std::isfinite(*recipe.seconds))
        return Outcome{std::nullopt, u"That length can't be used for a clip."_s};
    // The length is the asked seconds clamped from 0.5 up to maxNamedClipSeconds, else 3, and a
    // video clip cannot be longer than its file. Example: 10 s asked of a 4 s video (with 10
    // within the cap) gives 4.
    double L = recipe.seconds ? std::clamp(*recipe.seconds, 0.5, maxNamedClipSeconds) : 3.0;
    if (!image && file->duration < L)
        L = file->duration;
    L = snapped(project, L);
    // The negated test refuses zero or negative lengths, such as a video file of zero duration.
    if (!(L > tolerance))
        return Outcome{std::nullopt, u"Those clips are too short to use."_s};

    double T = 0;
    QUuid track;
    if (!at) {
        // Appending starts at the snapped end of the latest unlocked picture clip, on that clip's
        // track.
        T = snapped(project, latest->end());
        track = latest->trackID;
    } else {
        T = snapped(project, *at);
        // Inserting uses the track of the first unlocked picture clip covering T. Failing that, it
        // uses the latest clip's track, then the first unlocked video track, then the first video
        // track even if locked, which the lock check below then refuses.
        const Clip *under = nullptr;
        for (const Clip &c : project.clips)
            if (isPicture(c) && !project.isTrackLocked(c.trackID) && c.start <= T && T < c.end()) {
                under = &c;
                break;
            }
        if (under)
            track = under->trackID;
        else if (latest)
            track = latest->trackID;
        else {
            for (const Track &t : project.videoTracks)
                if (!t.locked) {
                    track = t.id;
                    break;
                }
            if (track.isNull() && !project.videoTracks.isEmpty())
                track = project.videoTracks.front().id;
        }
        // A project without video tracks gets no outcome.
        if (track.isNull())
            return std::nullopt;
    }
    if (project.isTrackLocked(track))
        return Outcome{std::nullopt, u"The main video track is locked, so nothing was added."_s};

    double S = 0;
    // The source window is centred on the middle moment the recipe found in the file (index
    // size/2: the second of three, the third of four), or on the file's middle, then clamped
    // inside the file. Example: a 10 s file with L 3 and moment 9 gives min(7.5, 7) = 7. Images
    // keep a source start of 0.
    if (!image) {
        const QList<double> moments = recipe.moments.value(file->id);
        const double moment = moments.isEmpty() ? file->duration / 2 : moments[moments.size() / 2];
        S = snapped(project, std::max(std::min(moment - L / 2, file->duration - L), 0.0));
    }
    Clip picture(track, image ? ClipKind::image : ClipKind::video, T, L);
    picture.assetID = file->id;
    picture.sourceStart = S;

    // The sound goes beside the track's linked sound, else on the first unlocked audio track;
    // a track that is busy over the new clip after the ripple is passed over.
    std::optional<QUuid> preferred;
    if (!image && file->hasAudio) {
        // The first linked picture clip on the chosen track gives the audio track of its linked
        // sound. The search stops at that clip whether or not a sound was found.
        for (const Clip &c : project.clips)
            if (c.trackID == track && isPicture(c) && !project.isTrackLocked(c.trackID) &&
                c.linkID) {
                for (const Clip &s : project.clips)
                    if (s.linkID == c.linkID && s.kind == ClipKind::audio) {
                        preferred = s.trackID;
                        break;
                    }
                break;
            }
        // A locked linked-sound track is dropped in favour of the first unlocked audio track.
        if (preferred && project.isTrackLocked(*preferred))
            preferred.reset();
        if (!preferred)
            for (const Track &t : project.audioTracks)
                if (!t.locked) {
                    preferred = t.id;
                    break;
                }
    }

    QList<MagicEdit> edits;
    if (at) {
        // Insertion ripples the picture track and the chosen audio track. Each unlocked clip there
        // that ends after T is affected, together with every clip linked to it, and each is listed
        // once.
        IDSet onTracks{track};
        if (preferred)
            onTracks.insert(*preferred);
        QList<Clip> affected;
        IDSet affectedIDs;
        for (const Clip &c : project.clips)
            if (onTracks.contains(c.trackID) && !project.isTrackLocked(c.trackID) &&
                c.end() > T + tolerance)
                for (const Clip &l : linkedClips(c, project))
                    if (!affectedIDs.contains(l.id)) {
                        affectedIDs.insert(l.id);
                        affected.append(l);
                    }
        QList<QUuid> cut, moving;
        QHash<QUuid, QUuid> pieces;
        // Affected clips that straddle T by more than the tolerance are bladed at T in one edit.
        // Each right-hand piece gets its id now, so the move can name it.
        for (const Clip &c : project.clips)
            if (affectedIDs.contains(c.id) && c.start < T - tolerance && c.end() > T + tolerance) {
                cut.append(c.id);
                pieces.insert(c.id, QUuid::createUuid());
            }
        if (!cut.isEmpty())
            edits.append(MagicEdit::blade(cut, T, pieces, QUuid::createUuid()));
        // Clips starting at T or later, plus the new right-hand pieces, move from T to T + L,
        // opening a gap of the clip's length. The blade comes first so the pieces exist when the
        // move runs.
        for (const Clip &c : project.clips)
            if (affectedIDs.contains(c.id) && c.start >= T - tolerance)
                moving.append(c.id);
        for (const QUuid &id : cut)
            moving.append(pieces.value(id));
        if (!moving.isEmpty())
            edits.append(MagicEdit::move(moving, T, T + L));
    }

    QList<Clip> fresh{picture};
    if (!image && file->hasAudio) {
        // The sound's track is chosen on a copy with the ripple already applied, so whether a
        // track is free is judged where the clips will end up.
        Project after = project;
        for (const MagicEdit &e : edits)
            e.apply(after, 1);
        std::optional<QUuid> soundTrack;
        // The preferred track is kept if it is free from T to T + L. Otherwise the first unlocked
        // free audio track is used, and otherwise a new audio track is added, with its id made
        // here so the sound clip can point at it before the track exists.
        if (preferred && LocalAdd::trackIsFree(*preferred, after, T, T + L))
            soundTrack = preferred;
        for (const Track &t : after.audioTracks)
            if (!soundTrack && !t.locked && LocalAdd::trackIsFree(t.id, after, T, T + L))
                soundTrack = t.id;
        if (!soundTrack) {
            const QUuid id = QUuid::createUuid();
            edits.append(MagicEdit::change(std::nullopt, u"Add audio track"_s, [id](Project &p) {
                LocalAdd::appendAudioTrack(id, p);
            }));
            soundTrack = id;
        }
        // Picture and sound share one new link id and the same source window.
        const QUuid link = QUuid::createUuid();
        fresh[0].linkID = link;
        Clip sound(*soundTrack, ClipKind::audio, T, L);
        sound.assetID = file->id;
        sound.sourceStart = S;
        sound.linkID = link;
        fresh.append(sound);
    }
    // Placing comes last, after the ripple and any new track.
    edits.append(MagicEdit::place(fresh, file->id));

    const QString subject =
        recipe.asked.isEmpty() ? file->name : u"the "_s + recipe.asked + u" from "_s + file->name;
    QString position;
    // Inserting into an empty project names no position.
    if (!at)
        position = u" at the end"_s;
    else if (!project.clips.isEmpty())
        position = u" at the playhead"_s;
    // The length is said as a whole number, so 2.5 s reads as "3-second".
    const QString said = u"Added a "_s + LocalCommand::rounded(L) + u"-second clip of "_s +
                         subject + position + u"."_s;
    return LocalCommand::planned(project, edits, said, LocalCommand::refusedSentence);
}

} // namespace LocalPointed
