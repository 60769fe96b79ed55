/*
 * Shared helpers for the local direct commands: plural counting, number text that does not follow
 * the process locale, phrase tests, the ways of finding a main track, a ripple after clips change
 * length, and the final check on a plan. `planned` is the common exit. It builds the plan with
 * DraftPlan, then refuses it when its final project is not already normalized, or when
 * addsOverlaps finds a same-track overlap that the base did not have. overlappingPairs serves that
 * check, while retimeRippling is called from inside edit closures as they are applied.
 */
#include "magic/LocalOutcome.h"

#include "magic/DraftPlan.h"

#include <QHash>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace LocalPointed {

// Adds "s" for every count but one, so 0 gives "0 clips" and 1 gives "1 clip".
QString counted(qint64 n, const QString &noun) {
    return QString::number(n) + u' ' + noun + (n == 1 ? QString() : u"s"_s);
}

} // namespace LocalPointed

namespace LocalCommand {

namespace {

// std::to_chars ignores the locale, so the decimal point is ".", and 400 chars hold any double
// even in fixed form. On failure the text comes from QString::number instead.
QString printed(double value, std::chars_format format, int precision) {
    char buffer[400];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    if (r.ec != std::errc())
        return QString::number(value);
    return QString::fromLatin1(buffer, r.ptr - buffer);
}

struct Span {
    double start;
    double end;
    QUuid id;
};

// Pairs of ids that overlap on one track by more than the tolerance.
QSet<std::pair<QUuid, QUuid>> overlappingPairs(const Project &project,
                                               const QSet<QUuid> *onlyTracks) {
    // Clips are grouped by track (only the listed tracks when `onlyTracks` is given), and each
    // group is sorted by start.
    QHash<QUuid, QList<Span>> byTrack;
    for (const Clip &c : project.clips)
        if (!onlyTracks || onlyTracks->contains(c.trackID))
            byTrack[c.trackID].append({c.start, c.end(), c.id});
    QSet<std::pair<QUuid, QUuid>> pairs;
    for (auto it = byTrack.begin(); it != byTrack.end(); ++it) {
        QList<Span> &spans = *it;
        std::sort(spans.begin(), spans.end(),
                  [](const Span &a, const Span &b) { return a.start < b.start; });
        // Once a later clip starts at or after i's end minus the tolerance, no later one can
        // overlap i, since starts only grow. Example: [0, 5] and [4.9, 7] overlap; [0, 5] and [5,
        // 7] do not.
        for (qsizetype i = 0; i < spans.size(); ++i)
            for (qsizetype j = i + 1; j < spans.size(); ++j) {
                if (spans[j].start >= spans[i].end - tolerance)
                    break;
                const QUuid &a = spans[i].id, &b = spans[j].id;
                // Ids are stored smaller first, so a pair compares equal whichever side found it.
                pairs.insert(a < b ? std::pair(a, b) : std::pair(b, a));
            }
    }
    return pairs;
}

} // namespace

// Precision 6 in general form matches "%g": 0.5 gives "0.5" and 150 gives "150".
QString formatG(double value) { return printed(value, std::chars_format::general, 6); }
QString format1f(double value) { return printed(value, std::chars_format::fixed, 1); }

// The clamp keeps llround within qint64 for huge values and infinities. Halves round away from
// zero: 2.5 gives "3" and -2.5 gives "-3".
QString rounded(double value) {
    return QString::number(qint64(std::llround(std::clamp(value, -1e15, 1e15))));
}

// A plain case-sensitive substring test, so a phrase also matches inside a longer word. An empty
// list gives false.
bool holdsAny(const QString &text, const QStringList &phrases) {
    for (const QString &p : phrases)
        if (text.contains(p))
            return true;
    return false;
}

bool isPicture(const Clip &clip) {
    return clip.kind == ClipKind::video || clip.kind == ClipKind::image;
}

QList<MediaAsset> assetList(const Project &project) {
    return QList<MediaAsset>(project.assets.begin(), project.assets.end());
}

const Track *firstVideoTrack(const Project &project) {
    return project.videoTracks.isEmpty() ? nullptr : &project.videoTracks.front();
}

namespace {
// Track order decides, not clip order: the result is the first of the project's video tracks that
// holds a matching clip. Matching clips on other tracks are never returned.
template <class Pred> const Track *firstTrackWith(const Project &project, Pred pred) {
    QSet<QUuid> holding;
    for (const Clip &c : project.clips)
        if (pred(c))
            holding.insert(c.trackID);
    for (const Track &t : project.videoTracks)
        if (holding.contains(t.id))
            return &t;
    return nullptr;
}
} // namespace

const Track *firstPictureTrack(const Project &project) {
    return firstTrackWith(project, isPicture);
}

const Track *firstVideoClipTrack(const Project &project) {
    return firstTrackWith(project, [](const Clip &c) { return c.kind == ClipKind::video; });
}

// The strict > keeps the first of several clips that end together.
const Clip *latestUnlockedPicture(const Project &project) {
    const Clip *latest = nullptr;
    for (const Clip &c : project.clips)
        if (isPicture(c) && !project.isTrackLocked(c.trackID) &&
            (!latest || c.end() > latest->end()))
            latest = &c;
    return latest;
}

void retimeRippling(Project &project, const IDSet &ids,
                    const std::function<void(Project &)> &retime) {
    struct Change {
        double oldEnd;
        double delta;
    };
    // The retime may already push later clips to keep them clear; every start on the touched
    // tracks is set again from where it was, so nothing moves twice.
    QSet<QUuid> touched;
    for (const Clip &c : project.clips)
        if (ids.contains(c.id))
            touched.insert(c.trackID);
    // Retiming changes clips in place, so indices stay valid; NaN marks an untouched track.
    const qsizetype n = project.clips.size();
    std::vector<std::pair<double, double>> before(std::size_t(n), {std::nan(""), 0.0});
    for (qsizetype i = 0; i < n; ++i) {
        const Clip &c = project.clips[i];
        if (touched.contains(c.trackID))
            before[std::size_t(i)] = {c.start, c.duration};
    }
    retime(project);
    // If the retime added or removed clips, the saved indices no longer fit, so the retime's
    // result is kept unrippled.
    if (project.clips.size() != n)
        return;
    QHash<QUuid, QList<Change>> byTrack;
    // A change is recorded only for a listed clip whose length changed: its old end, and the
    // length it gained (negative when it got shorter).
    for (qsizetype i = 0; i < n; ++i) {
        const Clip &c = project.clips[i];
        const auto &[oldStart, oldDuration] = before[std::size_t(i)];
        if (!std::isnan(oldStart) && c.duration != oldDuration && ids.contains(c.id))
            byTrack[c.trackID].append({oldStart + oldDuration, c.duration - oldDuration});
    }
    for (auto it = byTrack.begin(); it != byTrack.end(); ++it)
        std::sort(it->begin(), it->end(),
                  [](const Change &a, const Change &b) { return a.oldEnd < b.oldEnd; });
    QHash<QUuid, QList<double>> sums; // per track: the change of the clips ending by a time
    for (auto it = byTrack.cbegin(); it != byTrack.cend(); ++it) {
        QList<double> s(it->size() + 1, 0.0);
        for (qsizetype i = 0; i < it->size(); ++i)
            s[i + 1] = s[i] + (*it)[i].delta;
        sums.insert(it.key(), s);
    }
    QHash<QUuid, double> linkShift;
    for (qsizetype i = 0; i < n; ++i) {
        const Clip &c = project.clips[i];
        const double oldStart = before[std::size_t(i)].first;
        if (std::isnan(oldStart))
            continue;
        double by = 0;
        const auto changes = byTrack.constFind(c.trackID);
        if (changes != byTrack.constEnd()) {
            // The shift is the sum of the changes whose old end lies at or before the clip's old
            // start, within the tolerance. Example: X 0–4, Y 4–6, Z 6–9; slowing X to 8 s adds 4,
            // so Y moves to 8 and Z to 10. X's own change ends after its start, so X stays at 0.
            const auto at = std::upper_bound(
                changes->begin(), changes->end(), oldStart,
                [](double v, const Change &ch) { return v < ch.oldEnd - tolerance; });
            by = sums.value(c.trackID)[at - changes->begin()];
        }
        if (c.start != oldStart + by)
            project.clips.edit(i).start = oldStart + by;
        // The first shift seen for a link group is the one its partners on other tracks get.
        if (by != 0 && c.linkID && !linkShift.contains(*c.linkID))
            linkShift.insert(*c.linkID, by);
    }
    if (linkShift.isEmpty())
        return;
    for (qsizetype i = 0; i < project.clips.size(); ++i) {
        const Clip &c = project.clips[i];
        // Partners on touched tracks were already placed above, and clips on locked tracks are
        // left where they are.
        if (!c.linkID || touched.contains(c.trackID) || project.isTrackLocked(c.trackID))
            continue;
        const auto by = linkShift.constFind(*c.linkID);
        if (by != linkShift.constEnd())
            project.clips.edit(i).start += *by;
    }
}

// The after-project is scanned first; when it has no overlaps, the before-project is not scanned
// at all. Overlaps already present in `before` do not count.
bool addsOverlaps(const Project &before, const Project &after) {
    const auto now = overlappingPairs(after, nullptr);
    if (now.isEmpty())
        return false;
    const auto then = overlappingPairs(before, nullptr);
    for (const auto &pair : now)
        if (!then.contains(pair))
            return true;
    return false;
}

LocalPointed::Outcome planned(const Project &base, const QList<MagicEdit> &edits,
                              const QString &said, const QString &refusal) {
    // DraftPlan::plan fills `final` with the plan's end state.
    Project final;
    MagicPlan plan = DraftPlan::plan(base, edits, final);
    Project normal = final;
    normal.normalize();
    // A final project that normalize would change, or one with new overlaps, gets no plan, only
    // `refusal`.
    if (!(normal == final) || addsOverlaps(base, final))
        return {std::nullopt, refusal};
    return {std::move(plan), said};
}

} // namespace LocalCommand
