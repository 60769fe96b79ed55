#include "magic/LocalSpeech.h"

#include <QByteArray>
#include <QUuid>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;
using LocalCommand::tolerance;

namespace {

// A show applies the edit again on every frame and a replay applies it again: the pieces of a
// clip are named after the clip (or link) they come from and the time they start at, so every
// application builds the same project.
QUuid pieceID(const QUuid &from, double at) {
    static const QUuid space(QStringLiteral("{9d3c7a52-5e1b-4f0a-8c6d-2b7e41f0a9c3}"));
    const QByteArray name = from.toByteArray(QUuid::WithoutBraces) + '@' +
                            QByteArray::number(qint64(std::llround(at * 1000000)));
    return QUuid::createUuidV5(space, name);
}

} // namespace

namespace LocalSpeech {

bool handles(const QString &request) {
    return LocalCommand::holdsAny(
        request.toLower(), {u"dead space"_s, u"dead air"_s, u"pause"_s, u"silence"_s, u"silent"_s,
                            u" um"_s, u"ums"_s, u"uhs"_s, u"filler"_s, u"jump cut"_s, u"jumpcut"_s,
                            u"tighten the talk"_s, u"tighten the speech"_s, u"tighten what"_s});
}

void cutPauses(Project &project, const QList<Cut> &cuts, const IDSet &tracks) {
    if (cuts.isEmpty())
        return;
    const double margin = 0.5 / effectiveFps(project.fps);
    // removedBefore[i]: the length of cuts 0..i-1.
    QList<double> removedBefore(cuts.size() + 1, 0.0);
    for (qsizetype i = 0; i < cuts.size(); ++i)
        removedBefore[i + 1] = removedBefore[i] + (cuts[i].end - cuts[i].start);
    // The length of the cuts that end by `t`, which is how far a piece starting at `t` moves.
    auto shiftAt = [&](double t) {
        const auto it = std::upper_bound(cuts.begin(), cuts.end(), t, [](double v, const Cut &c) {
            return v < c.end - tolerance;
        });
        return removedBefore[it - cuts.begin()];
    };
    // New links of the right-hand pieces, one per old link and cut point, as a split gives.
    auto linkFor = [](const std::optional<QUuid> &old, double at) -> std::optional<QUuid> {
        if (!old)
            return std::nullopt;
        return pieceID(*old, at);
    };

    // A kept stretch of one clip and the cut point its left edge comes from (-1: the clip's own
    // start, so it keeps the clip's id).
    struct Piece {
        double from;
        double to;
        int leftPoint;
    };
    std::vector<Piece> kept;
    std::vector<qsizetype> gone;
    const qsizetype count = project.clips.size();
    for (qsizetype index = 0; index < count; ++index) {
        const Clip &original = project.clips[index];
        if (!tracks.contains(original.trackID))
            continue;
        // The first cut that ends after the clip starts, and the first that starts after it ends.
        const auto first = std::upper_bound(cuts.begin(), cuts.end(), original.start,
                                            [](double v, const Cut &c) { return v < c.end; });
        const auto last = std::lower_bound(first, cuts.end(), original.end(),
                                           [](const Cut &c, double v) { return c.start < v; });
        if (first == last) {
            const double by = shiftAt(original.start);
            if (by != 0)
                project.clips.edit(index).start -= by;
            continue;
        }
        // Splits happen where a split would: more than half a frame inside the piece.
        kept.clear();
        double from = original.start;
        const double to = original.end();
        int leftPoint = -1;
        bool alive = true;
        for (auto c = first; c != last && alive; ++c) {
            const int point = int(c - cuts.begin()) * 2;
            if (from + margin < c->start && c->start < to - margin) {
                kept.push_back({from, c->start, leftPoint});
                from = c->start;
                leftPoint = point;
            }
            const bool cutsEnd = from + margin < c->end && c->end < to - margin;
            const bool inside =
                from >= c->start - tolerance && (cutsEnd ? c->end : to) <= c->end + tolerance;
            if (cutsEnd) {
                if (!inside)
                    kept.push_back({from, c->end, leftPoint});
                from = c->end;
                leftPoint = point + 1;
            } else if (inside) {
                alive = false;
            }
        }
        if (alive)
            kept.push_back({from, to, leftPoint});

        const Clip whole = original;
        bool originalKept = false;
        for (const Piece &k : kept) {
            Clip piece = whole;
            if (k.leftPoint >= 0) {
                piece.id = pieceID(whole.id, k.from);
                piece.fadeIn = 0;
                piece.trimStart(k.from);
                piece.linkID = linkFor(whole.linkID, k.from);
            }
            if (k.to < to) {
                piece.fadeOut = 0;
                piece.trimEnd(k.to);
            }
            piece.start -= shiftAt(k.from);
            if (k.leftPoint < 0) {
                project.clips.replace(index, std::move(piece));
                originalKept = true;
            } else {
                project.clips.append(std::move(piece));
            }
        }
        if (!originalKept)
            gone.push_back(index);
    }
    for (auto it = gone.crbegin(); it != gone.crend(); ++it)
        project.clips.removeAt(*it);
}

LocalPointed::Outcome plan(const Project &project, const std::optional<IDSet> &only,
                           const TranscriptFor &transcript) {
    const Track *main = LocalCommand::firstVideoClipTrack(project);
    if (!main)
        return {std::nullopt, u"There are no video shots on the timeline."_s};
    if (main->locked)
        return {std::nullopt, u"The main video track is locked, so nothing was changed."_s};

    QList<Clip> shots;
    for (const Clip &c : project.clips)
        if (c.trackID == main->id && c.kind == ClipKind::video && (!only || only->contains(c.id)))
            shots.append(c);
    std::stable_sort(shots.begin(), shots.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });

    int talking = 0, waiting = 0;
    QList<Cut> cuts;
    for (const Clip &shot : shots) {
        if (!shot.assetID)
            continue;
        const std::optional<Transcript> words = transcript(*shot.assetID);
        if (!words) {
            ++waiting;
            continue;
        }
        // Ramped and frozen shots do not map source to timeline one to one either.
        if (std::abs(shot.speed - 1) >= 0.001 || shot.playsReversed() || shot.ramp ||
            shot.isFrozen())
            continue;
        const double from = shot.sourceStart, to = shot.sourceStart + shot.duration;
        QList<Transcript::Range> spoken;
        for (const Transcript::Range &r : words->spokenRanges(wordGap))
            if (r.start < to && r.end > from)
                spoken.append(r);
        if (spoken.isEmpty())
            continue;
        ++talking;
        QList<Transcript::Range> kept;
        for (const Transcript::Range &r : spoken) {
            const double a = std::max(r.start - leadIn, from);
            const double b = std::min(r.end + tailOut, to);
            if (!kept.isEmpty() && a <= kept.back().end)
                kept.back().end = std::max(kept.back().end, b);
            else
                kept.push_back({a, b});
        }
        auto addCut = [&](double a, double b) {
            const double f = project.snapToFrame(a - from + shot.start);
            const double g = project.snapToFrame(b - from + shot.start);
            if (g > f)
                cuts.append({f, g});
        };
        double cursor = from;
        for (const Transcript::Range &k : kept) {
            if (k.start - cursor >= minimumPause)
                addCut(cursor, k.start);
            cursor = k.end;
        }
        if (to - cursor >= minimumPause)
            addCut(cursor, to);
    }

    if (talking == 0) {
        if (waiting > 0)
            return {std::nullopt,
                    u"lumo-k5 is still listening to your clips. Try again in a moment."_s};
        return {std::nullopt, u"Nobody talks in "_s + (only ? u"those clips"_s : u"the edit"_s) +
                                  u", so there were no pauses to cut."_s};
    }
    if (cuts.isEmpty())
        return {std::nullopt, u"The talking is already tight: no pauses long enough to cut."_s};

    std::sort(cuts.begin(), cuts.end(),
              [](const Cut &a, const Cut &b) { return a.start < b.start; });
    // Shots that overlap on the track could give overlapping cuts; take their union.
    QList<Cut> merged;
    for (const Cut &c : cuts) {
        if (!merged.isEmpty() && c.start <= merged.back().end)
            merged.back().end = std::max(merged.back().end, c.end);
        else
            merged.append(c);
    }
    // The sentence counts what is taken out: the merged cuts.
    double total = 0;
    for (const Cut &c : merged)
        total += c.end - c.start;

    IDSet rippleTracks{main->id};
    QSet<QUuid> mainLinks;
    for (const Clip &c : project.clips)
        if (c.trackID == main->id && c.linkID)
            mainLinks.insert(*c.linkID);
    for (const Clip &c : project.clips)
        if (c.linkID && mainLinks.contains(*c.linkID))
            rippleTracks.insert(c.trackID);
    for (auto it = rippleTracks.begin(); it != rippleTracks.end();)
        it = project.isTrackLocked(*it) ? rippleTracks.erase(it) : std::next(it);

    const qsizetype n = merged.size();
    const QString said = u"Cut "_s + QString::number(n) + u" pause"_s +
                         (n == 1 ? QString() : u"s"_s) + u" ("_s + LocalCommand::format1f(total) +
                         u" seconds) from "_s + QString::number(talking) + u" shot"_s +
                         (talking == 1 ? QString() : u"s"_s) + u" with talking."_s;
    QList<MagicEdit> edits{
        MagicEdit::change(shots.front().id, u"Cut pauses"_s, [merged, rippleTracks](Project &p) {
            cutPauses(p, merged, rippleTracks);
        })};
    return LocalCommand::planned(project, edits, said, LocalCommand::refusedSentence);
}

} // namespace LocalSpeech
