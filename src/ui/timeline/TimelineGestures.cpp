/*
 * Works out the timeline's pointer gestures as pure previews over a Project: moving clips across
 * time and tracks, trimming edges with or without ripple, fades, gain, marquee selection, markers,
 * range edges, transition lengths, autoscroll and wheel input. Move and trim previews return
 * Placement maps of overridden clips keyed by id, which applyOverrides writes into the project.
 * Sticky trims go through RippleIndex, which reruns the project's ripple and overlap rules on
 * start and length records, so a bisection for the largest fitting trim stays cheap. The index,
 * its trial arrays and the snap times are cached per thread and rebuilt whenever the project they
 * came from no longer matches.
 */
#include "ui/timeline/TimelineGestures.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

namespace TimelineGestures {

namespace {

bool overlaps(const Clip &k, double start, double end) {
    // The tolerance applies on both sides, so clips that touch, or overlap by no more than
    // overlapTolerance, do not count.
    return k.start < end - overlapTolerance && k.end() > start + overlapTolerance;
}

// Halves go away from zero: 2.5 becomes 3, and −2.5 becomes −3.
double roundHalfAway(double v) { return v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5); }

IDSet idsOf(const QList<Clip> &clips) {
    IDSet ids;
    ids.reserve(clips.size());
    for (const Clip &c : clips)
        ids.insert(c.id);
    return ids;
}

// Whether a clip not among `ids` on `track` overlaps [start, end).
bool trackBlocked(const Project &project, const QUuid &track, const IDSet &ids, double start,
                  double end, const QSet<QUuid> &ignoringLinks) {
    for (const Clip &k : project.clips) {
        if (k.trackID != track || ids.contains(k.id) || !overlaps(k, start, end))
            continue;
        // A clip whose link is in ignoringLinks never blocks, even when it overlaps.
        if (k.linkID && ignoringLinks.contains(*k.linkID))
            continue;
        return true;
    }
    return false;
}

// lo wins where the limits cross.
double clampDelta(double delta, double lo, double hi) {
    // When lo exceeds hi, the upper limit is raised to lo, so the result is lo: delta 3 with lo 2
    // and hi 1 gives 2.
    return std::min(std::max(delta, lo), std::max(lo, hi));
}

// The project's ripple (Project::rippleMoves), placement check (fits) and blockers, worked on
// light records of start and length. A sticky trim that collides asks them 26 times for
// one pointer event; on a long track each full answer copies every following clip, so the
// bisection runs here and only its result becomes clips. The rules are the project's own,
// step for step, in the same order.
class RippleIndex {
  public:
    // m_half is half a frame. The pointers in m_clips point into m_kept, the index's own handle on
    // the project's list, so they stay valid as long as the index lives. m_first maps each index
    // to the first index holding the same id, so duplicate ids share one identity for every
    // lookup.
    explicit RippleIndex(const Project &p)
        : m_half(0.5 / effectiveFps(p.fps)), m_fps(p.fps), m_kept(p.clips), m_video(p.videoTracks),
          m_audio(p.audioTracks) {
        m_clips.reserve(size_t(p.clips.size()));
        m_byID.reserve(p.clips.size());
        for (const Clip &c : m_kept) {
            const auto i = qsizetype(m_clips.size());
            m_clips.push_back(&c);
            m_byTrack[c.trackID].push_back(i);
            if (c.linkID)
                m_byLink[*c.linkID].push_back(i);
            if (!m_byID.contains(c.id))
                m_byID.insert(c.id, i);
            m_first.push_back(m_byID.value(c.id));
        }
        m_linked.resize(m_clips.size());
        for (auto it = m_byTrack.cbegin(); it != m_byTrack.cend(); ++it) {
            std::vector<qsizetype> sorted = *it;
            // stable_sort keeps project order among equal starts, which the ripple's tie handling
            // relies on.
            std::stable_sort(sorted.begin(), sorted.end(), [&](qsizetype a, qsizetype b) {
                return m_clips[size_t(a)]->start < m_clips[size_t(b)]->start;
            });
            m_byStart.insert(it.key(), std::move(sorted));
        }
        // Where an id appears more than once, its first entry, video tracks first, decides whether
        // it counts as locked.
        for (const SharedList<Track> *list : {&p.videoTracks, &p.audioTracks})
            for (const Track &t : *list)
                if (!m_tracks.contains(t.id))
                    m_tracks.insert(t.id, t.locked);
        // The ripple's per-clip questions by lane number rather than by hashed track id.
        QHash<QUuid, int> laneOf;
        // Lane numbers follow m_byStart's iteration order. Every clip's track has an entry,
        // because m_byStart is built from the clips' own tracks.
        for (auto it = m_byStart.cbegin(); it != m_byStart.cend(); ++it) {
            laneOf.insert(it.key(), int(m_laneStarts.size()));
            m_laneStarts.push_back(&*it);
            m_laneLocked.push_back(m_tracks.value(it.key(), false));
        }
        m_laneOf.reserve(m_clips.size());
        for (const Clip *c : m_clips)
            m_laneOf.push_back(laneOf.value(c->trackID));
    }

    // The clips a ripple of clip k moves with it, by first index, in the order the project's
    // set of linked ids gives them.
    const std::vector<qsizetype> &linked(qsizetype k) const {
        // Memoised per clip index. The ids pass through an IDSet so their order matches iteration
        // of a set of linked ids, and each is mapped back to its first index. A clip without a
        // link gives itself alone.
        std::optional<std::vector<qsizetype>> &known = m_linked[size_t(k)];
        if (!known) {
            const Clip &f = *m_clips[size_t(k)];
            IDSet ids{f.id};
            if (f.linkID)
                for (const qsizetype j : m_byLink.value(*f.linkID))
                    ids.insert(m_clips[size_t(j)]->id);
            known.emplace();
            for (const QUuid &id : ids)
                known->push_back(m_byID.value(id));
        }
        return *known;
    }

    // Built from this very project state: the same clip elements (not equal copies, whose
    // addresses the index does not hold) and equal tracks.
    bool matches(const Project &p) const {
        // Compares clips by element identity through sharesElement, not by equality, because
        // m_clips holds addresses into m_kept.
        if (p.fps != m_fps || p.clips.size() != m_kept.size() || !(p.videoTracks == m_video) ||
            !(p.audioTracks == m_audio))
            return false;
        for (qsizetype i = 0; i < m_kept.size(); ++i)
            if (!p.clips.sharesElement(m_kept, i))
                return false;
        return true;
    }

    // Trial starts by clip index (NaN: the clip's own): the changed clips' and the rippled ones.
    // A trial is worked many times over for one pointer event; each run clears only what the
    // last one wrote, so its arrays are made once.
    struct Trial {
        std::vector<double> start;
        std::vector<double> duration; // changed clips only
        std::vector<qsizetype> touched;
        // A NaN start marks a clip the trial leaves alone.
        bool has(qsizetype k) const { return !std::isnan(start[size_t(k)]); }
    };

    void clear(Trial &trial) const {
        const size_t n = m_clips.size();
        // Arrays of another size, on first use or with a new index, are reset in full. Otherwise
        // only the touched entries are cleared, so a rerun costs in proportion to what the last
        // one touched.
        if (trial.start.size() != n) {
            const double none = std::numeric_limits<double>::quiet_NaN();
            trial.start.assign(n, none);
            trial.duration.assign(n, none);
            trial.touched.clear();
            return;
        }
        for (const qsizetype k : trial.touched) {
            trial.start[size_t(k)] = std::numeric_limits<double>::quiet_NaN();
            trial.duration[size_t(k)] = std::numeric_limits<double>::quiet_NaN();
        }
        trial.touched.clear();
    }

    // `changed` as the project's Placement would hold it.
    void ripple(const Placement &changed, Trial &trial) const {
        // A breadth-first queue of end changes, each a lane with one clip's old and new end. For
        // each change, the clips sharing the first start at or after oldEnd − half a frame are
        // looked at. Those butting the old end, or overrun by a longer new end, shift to start at
        // the new end along with their linked clips. Each moved clip's own end change is queued in
        // turn.
        clear(trial);
        const size_t n = m_clips.size();
        const double none = std::numeric_limits<double>::quiet_NaN();
        // Scratch by clip index, all clear between runs: only touched clips are ever set.
        if (m_held.size() != n) {
            m_held.assign(n, none);
            m_raises.assign(n, 0);
            m_isChanged.assign(n, 0);
        }
        m_queue.clear();
        m_changedFirst.clear();
        // Ids the index does not hold are ignored.
        for (auto it = changed.cbegin(); it != changed.cend(); ++it) {
            const auto i = m_byID.constFind(it.key());
            if (i == m_byID.cend())
                continue;
            const Clip &c = *m_clips[size_t(*i)];
            m_queue.push_back({m_laneOf[size_t(*i)], c.end(), it->end()});
            m_isChanged[size_t(*i)] = 1; // by the first index of an id, as ids are looked up
            m_changedFirst.push_back(*i);
            if (!trial.has(*i))
                trial.touched.push_back(*i);
            trial.start[size_t(*i)] = it->start;
            trial.duration[size_t(*i)] = it->duration;
        }
        const auto changedAt = [&](qsizetype k) { return m_isChanged[size_t(m_first[size_t(k)])]; };
        // No clip is raised more than n + 1 times, which bounds the queue even when links keep
        // feeding moves back into each other.
        const auto maxRaises = qsizetype(n) + 1;
        std::vector<qsizetype> &tied = m_tied;
        for (size_t head = 0; head < m_queue.size(); ++head) {
            const Item item = m_queue[head];
            // An end that barely changed, or a new end that is not finite, moves nothing.
            if (!(std::abs(item.newEnd - item.oldEnd) > 1e-9) || !std::isfinite(item.newEnd))
                continue;
            if (m_laneLocked[size_t(item.lane)])
                continue;
            const std::vector<qsizetype> &sorted = *m_laneStarts[size_t(item.lane)];
            const double from = item.oldEnd - m_half;
            // The lane is sorted by start, so partition_point finds the first clip starting at or
            // after oldEnd − half. Only the clips sharing that first start, within 1e-9, are
            // considered.
            auto lb = std::partition_point(sorted.begin(), sorted.end(), [&](qsizetype k) {
                return !(m_clips[size_t(k)]->start >= from);
            });
            if (lb == sorted.end())
                continue;
            const double first = m_clips[size_t(*lb)]->start;
            tied.clear();
            for (auto it = lb; it != sorted.end() && m_clips[size_t(*it)]->start <= first + 1e-9;
                 ++it)
                tied.push_back(*it);
            std::sort(tied.begin(), tied.end()); // project order
            // If any of the tied clips is itself being changed, this end ripples nothing.
            if (std::any_of(tied.begin(), tied.end(), changedAt))
                continue;
            for (const qsizetype k : tied) {
                const Clip &f = *m_clips[size_t(k)];
                if (changedAt(k))
                    continue;
                // Butted means starting within half a frame of the old end; overrun means the end
                // grew past the clip's start. At 25 fps, with the old end at 4 and the new end at
                // 5, a clip at 4.01 is butted and shifts 0.99 to start at 5, while a clip at 4.5
                // is not butted but is overrun and shifts 0.5 to 5.
                const bool butted = std::abs(f.start - item.oldEnd) <= m_half;
                const bool overrun = item.newEnd > item.oldEnd && f.start < item.newEnd - 1e-9;
                if (!butted && !overrun)
                    continue;
                const double shift = item.newEnd - f.start;
                // Linked partners shift by the same amount, even on other lanes. A start already
                // held at or beyond the new one is kept, so within one run a clip only ever moves
                // later.
                for (const qsizetype si : linked(k)) {
                    if (m_isChanged[size_t(si)])
                        continue;
                    const Clip &stored = *m_clips[size_t(si)];
                    const double start = stored.start + shift;
                    const double h = m_held[size_t(si)];
                    if (!std::isnan(h) && h >= start - 1e-9)
                        continue;
                    if (++m_raises[size_t(si)] > maxRaises)
                        continue;
                    m_queue.push_back(
                        {m_laneOf[size_t(si)], stored.end(), start + stored.duration});
                    m_held[size_t(si)] = start;
                    if (!trial.has(si))
                        trial.touched.push_back(si);
                    trial.start[size_t(si)] = start;
                }
            }
        }
        // Every clip held or raised is among the touched ones.
        for (const qsizetype k : trial.touched) {
            // Resetting only the touched entries leaves the scratch clear for the next run.
            m_held[size_t(k)] = none;
            m_raises[size_t(k)] = 0;
        }
        for (const qsizetype k : m_changedFirst)
            m_isChanged[size_t(k)] = 0;
    }

    // The lanes holding trial clips, each sorted by trial start (ties in project order).
    template <class Visit> void lanes(const Trial &trial, Visit visit) const {
        // Visits each track holding a touched clip once. The tuples are (start, end, index,
        // moved).
        QSet<QUuid> seen;
        std::vector<std::tuple<double, double, qsizetype, bool>> lane;
        for (const qsizetype t : trial.touched) {
            const QUuid &track = m_clips[size_t(t)]->trackID;
            if (seen.contains(track))
                continue;
            seen.insert(track);
            lane.clear();
            // Laid out by stored start, which a ripple mostly keeps, so the lane is often in
            // order already. The order asked for is by trial start, ties in project order.
            for (const qsizetype k : *m_byStart.constFind(track)) {
                const Clip &c = *m_clips[size_t(k)];
                const bool moved = trial.has(k);
                const double start = moved ? trial.start[size_t(k)] : c.start;
                const double own = trial.duration[size_t(k)];
                lane.emplace_back(start, start + (std::isnan(own) ? c.duration : own), k, moved);
            }
            const auto before = [](const auto &a, const auto &b) {
                return std::get<0>(a) < std::get<0>(b) ||
                       (std::get<0>(a) == std::get<0>(b) && std::get<2>(a) < std::get<2>(b));
            };
            if (!std::is_sorted(lane.begin(), lane.end(), before))
                std::sort(lane.begin(), lane.end(), before);
            visit(lane);
        }
    }

    // What the lanes above give, without laying each lane out: the clips a trial leaves alone
    // are in order already, so only the moved ones are sorted and merged in, and neighbours
    // are compared as the merge meets them.
    bool fits(const Trial &trial) const {
        // A trial that puts any touched clip before time 0, or gives it a NaN start, does not fit.
        for (const qsizetype t : trial.touched)
            if (!(trial.start[size_t(t)] >= -1e-9))
                return false;
        // Checks each lane once. Its untouched clips keep their stored order, and the moved ones
        // are sorted and merged in among them. Only neighbour pairs involving a moved clip are
        // compared, because untouched neighbours already sit as the project holds them. Any
        // overlap beyond 1e-6 fails.
        m_laneSeen.assign(m_laneStarts.size(), 0);
        for (const qsizetype t : trial.touched) {
            const int laneNumber = m_laneOf[size_t(t)];
            if (std::exchange(m_laneSeen[size_t(laneNumber)], 1))
                continue;
            const std::vector<qsizetype> &sorted = *m_laneStarts[size_t(laneNumber)];
            std::vector<Placed> &moved = m_moved;
            moved.clear();
            for (const qsizetype k : sorted)
                if (trial.has(k)) {
                    const double start = trial.start[size_t(k)];
                    const double own = trial.duration[size_t(k)];
                    moved.push_back(
                        {start, start + (std::isnan(own) ? m_clips[size_t(k)]->duration : own), k});
                }
            if (!std::is_sorted(moved.begin(), moved.end(), placedBefore))
                std::sort(moved.begin(), moved.end(), placedBefore);
            auto next = moved.cbegin();
            auto still = sorted.cbegin();
            const auto nextStill = [&] {
                while (still != sorted.cend() && trial.has(*still))
                    ++still;
            };
            nextStill();
            bool havePrevious = false;
            Placed previous{};
            bool previousMoved = false;
            while (next != moved.cend() || still != sorted.cend()) {
                Placed here;
                bool hereMoved;
                if (still != sorted.cend()) {
                    const Clip &c = *m_clips[size_t(*still)];
                    here = {c.start, c.start + c.duration, *still};
                    // A moved clip goes first only when placedBefore says so, so equal starts are
                    // ordered by index.
                    hereMoved = next != moved.cend() && placedBefore(*next, here);
                } else {
                    hereMoved = true;
                }
                if (hereMoved) {
                    here = *next++;
                } else {
                    ++still;
                    nextStill();
                }
                if (havePrevious && (previousMoved || hereMoved) &&
                    previous.end > here.start + 1e-6)
                    return false;
                // Past the last moved clip, the rest of the lane is as the project has it.
                if (next == moved.cend() && !hereMoved)
                    break;
                previous = here;
                previousMoved = hereMoved;
                havePrevious = true;
            }
        }
        return true;
    }

    // For each overlapping neighbour pair that includes a moved clip, the untouched clip is
    // reported, or both clips when both moved. The flag is true for the earlier clip of the pair
    // and false for the later one, and the first report of an id is the one kept.
    QHash<QUuid, bool> blockers(const Trial &trial) const {
        QHash<QUuid, bool> found;
        const auto report = [&](qsizetype k, bool before) {
            const QUuid &id = m_clips[size_t(k)]->id;
            if (!found.contains(id))
                found.insert(id, before);
        };
        lanes(trial, [&](const auto &lane) {
            for (size_t i = 1; i < lane.size(); ++i) {
                const auto &[as, ae, ak, am] = lane[i - 1];
                const auto &[bs, be, bk, bm] = lane[i];
                if (!(am || bm) || !(ae > bs + 1e-6))
                    continue;
                if (!am) {
                    report(ak, true);
                } else if (!bm) {
                    report(bk, false);
                } else {
                    report(ak, true);
                    report(bk, false);
                }
            }
        });
        return found;
    }

    // The trial as clips: the changed ones as given, the rippled ones moved in time. The last
    // one made is remembered with its trial.
    Placement placement(const Trial &trial, const Placement &changed) const {
        // Made in id order, each clip placed at the end: no search of the map per clip. Of
        // clips sharing an id, the last touched is the one kept, as inserting each in turn
        // would keep.
        const std::vector<quint32> &rank = idRanks();
        // Touched clips not in changed are sorted by the rank of their id, then by touch position.
        // Of a run with equal ranks, only the last is kept. The changed clips come in key order
        // from the map and are merged in ahead of each rippled clip with a larger key, so every
        // insert goes at the end.
        std::vector<std::pair<quint32, size_t>> &order = m_order;
        order.clear();
        for (size_t i = 0; i < trial.touched.size(); ++i) {
            const qsizetype t = trial.touched[i];
            if (!changed.contains(m_clips[size_t(t)]->id))
                order.push_back({rank[size_t(m_first[size_t(t)])], i});
        }
        std::sort(order.begin(), order.end());
        Placement out;
        auto next = changed.cbegin();
        for (size_t j = 0; j < order.size(); ++j) {
            if (j + 1 < order.size() && order[j + 1].first == order[j].first)
                continue;
            const qsizetype t = trial.touched[order[j].second];
            const Clip &c = *m_clips[size_t(t)];
            for (; next != changed.cend() && next.key() < c.id; ++next)
                out.insert(out.cend(), next.key(), *next);
            out.insert(out.cend(), c.id, c)->start = trial.start[size_t(t)];
        }
        for (; next != changed.cend(); ++next)
            out.insert(out.cend(), next.key(), *next);
        // Remembered so drawsAsBuilt can compare against it on the next event.
        m_built = out;
        m_builtChanged = changed;
        m_builtTrial = trial;
        return out;
    }

    // Whether `shown` is the last placement made and `placement(trial, changed)` would draw as
    // it: the same clips in the same order, each a hair apart at most. Its rippled clips are
    // copies of the project's with only their starts changed, so the starts alone are compared.
    bool drawsAsBuilt(const Placement &shown, const Trial &trial, const Placement &changed,
                      double unseen) const {
        // shown must share its data with the last built map, the trial must have touched the same
        // clips in the same order, and each changed clip must be equal or draw alike within
        // unseen. Rippled clips are then compared by start alone.
        if (!shown.isSharedWith(m_built) || m_built.isEmpty() ||
            trial.touched != m_builtTrial.touched || changed.size() != m_builtChanged.size())
            return false;
        for (auto it = changed.cbegin(), was = m_builtChanged.cbegin(); it != changed.cend();
             ++it, ++was)
            if (was.key() != it.key() || !(*was == *it || drawsAlike(*was, *it, unseen)))
                return false;
        for (const qsizetype t : trial.touched)
            if (!(std::abs(trial.start[size_t(t)] - m_builtTrial.start[size_t(t)]) <= unseen) &&
                !changed.contains(m_clips[size_t(t)]->id))
                return false;
        return true;
    }

  private:
    double m_half;
    double m_fps;
    SharedList<Clip> m_kept; // keeps the elements m_clips points into alive
    SharedList<Track> m_video;
    SharedList<Track> m_audio;
    std::vector<const Clip *> m_clips;
    std::vector<qsizetype> m_first; // the first index of each clip's id
    // What withLinkedClips({id}) gives, in its iteration order; made on first use.
    mutable std::vector<std::optional<std::vector<qsizetype>>> m_linked;
    QHash<QUuid, std::vector<qsizetype>> m_byTrack; // project order
    QHash<QUuid, std::vector<qsizetype>> m_byStart; // by start, ties in project order
    QHash<QUuid, std::vector<qsizetype>> m_byLink;
    QHash<QUuid, qsizetype> m_byID;
    QHash<QUuid, bool> m_tracks;                              // locked
    std::vector<const std::vector<qsizetype> *> m_laneStarts; // m_byStart's, by lane number
    std::vector<char> m_laneLocked;
    std::vector<int> m_laneOf; // by clip index

    struct Item {
        int lane;
        double oldEnd;
        double newEnd;
    };
    struct Placed {
        double start;
        double end;
        qsizetype k;
    };
    // By trial start, ties in project order.
    static bool placedBefore(const Placed &a, const Placed &b) {
        return a.start < b.start || (a.start == b.start && a.k < b.k);
    }
    // Scratch of one thread's trials, kept between them.
    mutable std::vector<Item> m_queue;
    mutable std::vector<double> m_held;
    mutable std::vector<qsizetype> m_raises;
    mutable std::vector<char> m_isChanged;
    mutable std::vector<qsizetype> m_changedFirst;
    mutable std::vector<qsizetype> m_tied;
    mutable std::vector<char> m_laneSeen;
    mutable std::vector<Placed> m_moved;
    // Each id's place in id order (QUuid's own), by the first index of the id; made once.
    const std::vector<quint32> &idRanks() const {
        // Built once per index and kept, since the clips it ranks do not change within the index.
        if (m_rank.size() == m_clips.size())
            return m_rank;
        // QUuid orders by variant, then its fields in turn: the same order on plain numbers.
        const auto key = [&](qsizetype k) {
            const QUuid &u = m_clips[size_t(k)]->id;
            quint64 tail = 0;
            // Packs data4's 8 bytes, first byte highest, into one number, so comparing the numbers
            // compares the bytes in order.
            for (const uchar b : u.data4)
                tail = tail << 8 | b;
            return std::tuple(int(u.variant()), u.data1, u.data2, u.data3, tail);
        };
        std::vector<std::pair<decltype(key(0)), qsizetype>> ids;
        for (qsizetype k = 0; k < qsizetype(m_clips.size()); ++k)
            if (m_first[size_t(k)] == k)
                ids.push_back({key(k), k});
        std::sort(ids.begin(), ids.end());
        m_rank.assign(m_clips.size(), 0);
        for (size_t r = 0; r < ids.size(); ++r)
            m_rank[size_t(ids[r].second)] = quint32(r);
        return m_rank;
    }
    mutable std::vector<quint32> m_rank;
    mutable std::vector<std::pair<quint32, size_t>> m_order;
    // The last placement made, from what.
    mutable Placement m_built;
    mutable Placement m_builtChanged;
    mutable Trial m_builtTrial;
};

// For a left trim, the start is set back to the original after trimStart, so the clip keeps its
// place on the timeline and only what trimStart changed otherwise remains. The ripple then moves
// the clips that follow.
Placement changedByTrim(const QList<Clip> &clips, bool left, double delta) {
    Placement changed;
    for (const Clip &o : clips) {
        Clip c = o;
        if (left) {
            c.trimStart(o.start + delta);
            c.start = o.start;
        } else {
            c.trimEnd(o.end() + delta);
        }
        changed.insert(c.id, c);
    }
    return changed;
}

} // namespace

MoveResult previewMove(const Project &project, const MoveInput &in) {
    MoveResult out;
    out.moveTrackDelta = in.moveTrackDelta;
    const IDSet ids = idsOf(in.originals);
    // The earliest start among the moved clips; delta is floored at −earliest so no clip goes
    // before 0.
    double earliest = 0;
    for (qsizetype i = 0; i < in.originals.size(); ++i)
        earliest = i == 0 ? in.originals[i].start : std::min(earliest, in.originals[i].start);

    double delta = std::max(in.pointerTime - in.grabTime, -earliest);
    QList<double> candidates;
    candidates.reserve(in.originals.size() * 2);
    for (const Clip &o : in.originals) {
        candidates.append(o.start + delta);
        candidates.append(o.end() + delta);
    }
    // Both ends of every moved clip are snap candidates. When duplicating, the originals' own
    // times stay as targets, since the originals remain in place.
    QList<double> targets = project.snapTimes(in.duplicating ? IDSet() : ids);
    targets.append(in.playhead);
    const auto s = TimelineGeometry::snap(candidates, targets, TimelineGeometry::clipSnapDistance,
                                          in.pps, in.snappingOn);
    // A snap is taken only if it keeps the earliest clip at or after 0. Otherwise the grabbed
    // clip's new start is rounded to a frame and the same floor applies.
    if (s && earliest + delta + s->delta >= -1e-9) {
        out.snapLine = s->target;
        delta += s->delta;
    } else {
        delta =
            std::max(project.snapToFrame(in.grabbed.start + delta) - in.grabbed.start, -earliest);
    }

    // Track shift within the grabbed clip's kind.
    const TrackKind kind = trackKind(in.grabbed.kind);
    const SharedList<Track> &tracks = project.tracks(kind);
    const auto count = int(tracks.size());
    const int remembered = out.moveTrackDelta;
    // Only the grabbed clip's kind decides the track shift. A new-track zone gives count − g, one
    // past the last track, and a track row gives its index minus g. Any other lane keeps the
    // incoming delta.
    if (const auto gi = project.trackIndex(in.grabbed.trackID, kind)) {
        const auto g = int(*gi);
        switch (in.lane.kind) {
        case TimelineLane::Kind::newVideo:
            if (kind == TrackKind::video)
                out.moveTrackDelta = count - g;
            break;
        case TimelineLane::Kind::newAudio:
            if (kind == TrackKind::audio)
                out.moveTrackDelta = count - g;
            break;
        case TimelineLane::Kind::track:
            if (in.lane.track && in.lane.track->kind == kind)
                out.moveTrackDelta = int(in.lane.index) - g;
            break;
        case TimelineLane::Kind::none:
            break;
        }
    }
    struct Placed {
        const Clip *clip;
        int index;
    };
    QList<Placed> ofKind;
    for (const Clip &o : in.originals) {
        if (trackKind(o.kind) != kind)
            continue;
        if (const auto i = project.trackIndex(o.trackID, kind))
            ofKind.append({&o, int(*i)});
    }
    if (!ofKind.isEmpty()) {
        int lo = ofKind.first().index;
        int hi = lo;
        for (const Placed &p : ofKind) {
            lo = std::min(lo, p.index);
            hi = std::max(hi, p.index);
        }
        // The shift is clamped so the lowest index stays at 0 or above and the highest at count or
        // below, where count stands for a new track. With clips on tracks 1 and 3 of 4 and a delta
        // of 5, the result is min(4 − 3, 5) = 1.
        out.moveTrackDelta = std::max(-lo, std::min(count - hi, out.moveTrackDelta));
        for (const Placed &p : ofKind) {
            const int n = p.index + out.moveTrackDelta;
            // If any clip would land on a locked track, the whole shift reverts to the incoming
            // delta.
            if (n >= 0 && n < count && tracks[n].locked) {
                out.moveTrackDelta = remembered;
                break;
            }
        }
    }

    // Links of clips the move overwrites: their partners do not block a following partner.
    QSet<QUuid> overwrittenLinks;
    QHash<QUuid, int> partnerIndex;
    // Notes the links of linked clips each moved clip will cover on its target track. partnerIndex
    // records each moved clip's link with its track index, so a linked clip of the other kind
    // follows only when it sits at the same index.
    for (const Placed &p : ofKind) {
        const int n = p.index + out.moveTrackDelta;
        const double newStart = std::max(p.clip->start + delta, 0.0);
        const double newEnd = newStart + p.clip->duration;
        if (n >= 0 && n < count) {
            const QUuid &target = tracks[n].id;
            for (const Clip &k : project.clips) {
                if (k.trackID == target && k.linkID && !ids.contains(k.id) &&
                    overlaps(k, newStart, newEnd))
                    overwrittenLinks.insert(*k.linkID);
            }
        }
        if (p.clip->linkID)
            partnerIndex.insert(*p.clip->linkID, p.index);
    }

    const TrackKind other = kind == TrackKind::video ? TrackKind::audio : TrackKind::video;
    const SharedList<Track> &otherTracks = project.tracks(other);
    const auto token = [](TrackKind k) {
        return k == TrackKind::video ? TrackToken::video() : TrackToken::audio();
    };
    for (const Clip &o : in.originals) {
        Clip c = o;
        c.start = std::max(o.start + delta, 0.0);
        const TrackKind ok = trackKind(o.kind);
        if (ok == kind) {
            if (const auto i = project.trackIndex(o.trackID, kind)) {
                const int n = int(*i) + out.moveTrackDelta;
                // An index at or past count gives the kind's new-track token; a negative index
                // falls to the first track.
                c.trackID = n < count ? tracks[std::max(n, 0)].id : token(kind);
            }
        } else if (o.linkID && partnerIndex.contains(*o.linkID)) {
            const auto a = project.trackIndex(o.trackID, other);
            // The partner shifts by the same delta. Past the end it goes to a new-track token. It
            // stays where it is when the target track is locked, or blocked by a clip outside the
            // moved set whose link is not being overwritten.
            if (a && int(*a) == partnerIndex.value(*o.linkID)) {
                const int m = std::max(int(*a) + out.moveTrackDelta, 0);
                if (m >= int(otherTracks.size())) {
                    c.trackID = token(other);
                } else if (m != int(*a) && !otherTracks[m].locked &&
                           !trackBlocked(project, otherTracks[m].id, ids, c.start, c.end(),
                                         overwrittenLinks)) {
                    c.trackID = otherTracks[m].id;
                }
            }
        }
        // Every original gets an override, with its start shifted even when its track stays the
        // same.
        out.overrides.insert(c.id, c);
    }
    return out;
}

bool hasAbuttingStart(const QList<Clip> &clips, const Project &project) {
    // True when any clip starts within half a frame of 0, or of the end of another clip on its
    // track outside the set. At 30 fps, that means within 1/60 s.
    const double half = 0.5 / effectiveFps(project.fps);
    const IDSet ids = idsOf(clips);
    for (const Clip &c : clips) {
        if (c.start <= half)
            return true;
        for (const Clip &k : project.clips) {
            if (k.trackID == c.trackID && !ids.contains(k.id) &&
                std::abs(k.end() - c.start) <= half)
                return true;
        }
    }
    return false;
}

Placement stickyTrimOverrides(const QList<Clip> &clips, bool left, const Project &project,
                              double delta) {
    const Placement changed = changedByTrim(clips, left, delta);
    // The changed clips replace any value the ripple gives for the same ids.
    Placement merged = project.rippleMoves(changed);
    for (auto it = changed.cbegin(); it != changed.cend(); ++it)
        merged.insert(it.key(), it.value());
    return merged;
}

bool drawsAlike(const Clip &was, const Clip &now, double unseen) {
    // Start, duration and source start may each differ by up to unseen. Every other field must
    // match exactly, which is checked by copying those three fields over and comparing the whole
    // clip.
    if (!(std::abs(was.start - now.start) <= unseen &&
          std::abs(was.duration - now.duration) <= unseen &&
          std::abs(was.sourceStart - now.sourceStart) <= unseen))
        return false;
    Clip c = now;
    c.start = was.start;
    c.duration = was.duration;
    c.sourceStart = was.sourceStart;
    return c == was;
}

TrimResult previewTrim(const Project &project, const TrimInput &in) {
    // With an empty shown placement and zero tolerance, the result is always built fresh.
    return previewTrim(project, in, {}, 0);
}

TrimResult previewTrim(const Project &project, const TrimInput &in, const Placement &shown,
                       double unseen) {
    TrimResult out;
    const IDSet ids = idsOf(in.originals);
    const double edge = in.left ? in.grabbed.start : in.grabbed.end();
    double delta = in.pointerTime - in.grabTime;
    // A trim's events all see the same project and clips: its snap times are gathered once.
    struct SnapTimes {
        SharedList<Clip> clips;
        std::optional<SharedList<Marker>> markers;
        std::optional<double> inPoint;
        std::optional<double> outPoint;
        IDSet ids;
        QList<double> times;
    };
    static thread_local std::optional<SnapTimes> known;
    // The snap times are rebuilt when the ids, the in or out point, the markers or the clip list
    // differ from the cached ones.
    if (!known || known->ids != ids || known->inPoint != project.inPoint ||
        known->outPoint != project.outPoint || known->markers != project.markers ||
        !(known->clips == project.clips))
        known = SnapTimes{project.clips, project.markers,       project.inPoint, project.outPoint,
                          ids,           project.snapTimes(ids)};
    QList<double> targets = known->times;
    targets.append(in.playhead);
    const auto s = TimelineGeometry::snap(
        {edge + delta}, targets, TimelineGeometry::clipSnapDistance, in.pps, in.snappingOn);
    // Without a snap, the edge is rounded to a frame.
    if (s)
        delta += s->delta;
    else
        delta = project.snapToFrame(edge + delta) - edge;

    // A left trim is sticky only when some trimmed clip starts at 0 or against a neighbour. A
    // right trim follows the setting alone.
    const bool sticky = in.sticky && (!in.left || hasAbuttingStart(in.originals, project));
    out.usedSticky = sticky;
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    if (!sticky) {
        for (const Clip &o : in.originals) {
            // The limits of all trimmed clips are intersected. The snap line is shown only when
            // the clamp left delta unchanged.
            const TimeRange r = project.trimLimits(o, in.left, ids);
            lo = std::max(lo, r.lower);
            hi = std::min(hi, r.upper);
        }
        const double clamped = clampDelta(delta, lo, hi);
        if (clamped == delta && s)
            out.snapLine = s->target;
        for (const Clip &o : in.originals) {
            Clip c = o;
            if (in.left)
                c.trimStart(o.start + clamped);
            else
                c.trimEnd(o.end() + clamped);
            out.overrides.insert(c.id, c);
        }
        return out;
    }

    const double fps = effectiveFps(project.fps);
    // The shortest clip is one frame, but never under 1/60 s: 24 fps gives 1/24, and 120 fps gives
    // 1/60.
    const double minimum = std::max(1.0 / 60.0, 1.0 / fps);
    for (const Clip &o : in.originals) {
        if (in.left) {
            // For a left trim, timed media may extend back by its head handle, and the clip must
            // keep the minimum length. For a right trim, the clip must keep the minimum and, when
            // the source length is known, cannot run past the source's end.
            if (o.isTimedMedia())
                lo = std::max(lo, -o.headHandle());
            hi = std::min(hi, o.duration - minimum);
        } else {
            lo = std::max(lo, minimum - o.duration);
            if (const auto length = project.sourceDuration(o))
                hi = std::min(hi, o.timelineDuration(o.sourceStart, *length) - o.duration);
        }
    }
    const double clamped = clampDelta(delta, lo, hi);
    if (clamped == delta && s)
        out.snapLine = s->target;
    // A trim's events all see the same project: its lookups are made once per gesture.
    static thread_local std::unique_ptr<RippleIndex> cached;
    // The index is rebuilt whenever the project no longer matches the one it was made from.
    if (!cached || !cached->matches(project))
        cached = std::make_unique<RippleIndex>(project);
    const RippleIndex &index = *cached;
    // The candidate and one more trial at a time: their arrays outlive the event.
    static thread_local RippleIndex::Trial candidate;
    static thread_local RippleIndex::Trial other;
    Placement changed = changedByTrim(in.originals, in.left, clamped);
    index.ripple(changed, candidate);
    // When the full trim collides, bisection between no trim and the clamped trim runs for
    // stickyBisections rounds, keeping the largest fitting amount in low. With a clamped trim of 1
    // s and a collision from 0.6 s, low converges just under 0.6.
    if (!index.fits(candidate)) {
        out.snapLine.reset();
        double low = 0;
        double high = clamped;
        for (int i = 0; i < stickyBisections; ++i) {
            const double mid = (low + high) / 2;
            index.ripple(changedByTrim(in.originals, in.left, mid), other);
            if (index.fits(other))
                low = mid;
            else
                high = mid;
        }
        // Blockers come from a trial one step past low toward the clamped trim, a step of at most
        // one frame, or 1 s when fps is 1 or lower. If that trial finds none, they come from the
        // full candidate.
        double step = std::abs(clamped - low);
        step = std::min(step, fps > 1 ? 1 / fps : 1.0);
        const double beyond = clamped < low ? low - step : low + step;
        index.ripple(changedByTrim(in.originals, in.left, beyond), other);
        out.trimBlockers = index.blockers(other);
        if (out.trimBlockers.isEmpty())
            out.trimBlockers = index.blockers(candidate);
        // The fitting trim at low is what the preview shows. The candidate is rerun so that
        // placement and drawsAsBuilt see it.
        changed = changedByTrim(in.originals, in.left, low);
        index.ripple(changed, candidate);
    }
    // If the shown placement would draw the same, it is returned unchanged with steady set, and
    // trimmed holds the changed clips.
    if (!shown.isEmpty() && index.drawsAsBuilt(shown, candidate, changed, unseen)) {
        out.overrides = shown;
        out.steady = true;
        out.trimmed = changed;
        return out;
    }
    out.overrides = index.placement(candidate, changed);
    return out;
}

void applyOverrides(Project &project, const Placement &overrides) {
    IDSet ids;
    // Replaces clips by position, so every clip carrying an overridden id takes the override.
    // New-track tokens are resolved before overwrite is called with the replaced ids.
    for (qsizetype i = 0; i < project.clips.size(); ++i) {
        const auto it = overrides.constFind(project.clips[i].id);
        if (it == overrides.cend())
            continue;
        project.clips.replace(i, *it);
        ids.insert(it.key());
    }
    project.resolveTrackTokens();
    project.overwrite(ids);
}

void setFadeEdge(Project &project, const QUuid &id, bool fadeIn, double t) {
    const auto i = project.clipIndex(id);
    if (!i || !std::isfinite(t))
        return;
    const Clip &c = project.clips[*i];
    // The fade runs from the pointer time to the clip's start for a fade-in, or to its end for a
    // fade-out. It is rounded to a frame and kept at 0 or above.
    double length = fadeIn ? t - c.start : c.end() - t;
    length = std::max(project.snapToFrame(length), 0.0);
    // A clip whose other fade already exceeds it (bad data) gets no negative fade.
    const double room = std::max(c.duration - (fadeIn ? c.fadeOut : c.fadeIn), 0.0);
    // The fade is capped by what the other fade leaves: a 4 s clip with a 3 s fade-out allows at
    // most a 1 s fade-in.
    const double fade = std::min(length, room);
    Clip edited = c;
    (fadeIn ? edited.fadeIn : edited.fadeOut) = fade;
    // An unchanged clip is not replaced.
    if (!(edited == c))
        project.clips.replace(*i, edited);
}

double gainForPosition(double n) {
    // The inverse of gainLineFraction, with n a fraction of the body height. The top 0.1 pins +12
    // dB, and anything below 0.92 pins −60 dB. For example, n = 0.61 gives −30 dB.
    double db;
    if (n <= 0.1)
        db = 12;
    else if (n > 0.92)
        db = -60;
    else if (n <= 0.3)
        db = (0.3 - n) / 0.2 * 12;
    else
        db = (n - 0.3) / -0.62 * 60;
    // Rounds to 0.1 dB; anything at −59.5 dB or lower snaps to −60.
    db = roundHalfAway(db * 10) / 10;
    if (db <= -59.5)
        db = -60;
    return std::clamp(db, -60.0, 12.0);
}

MarqueeResult marqueeHits(const Project &project, const TimelineLayout &layout,
                          const TimelineViewport &view, const QList<CaptionBlock> &blocks,
                          const QRectF &band) {
    MarqueeResult out;
    // The band comes unscrolled; shifting it by the scroll puts it in the view coordinates the
    // rectangles below use, which match clipRect and captionBlockRect.
    const QRectF inView = band.translated(-view.scrollX, -view.scrollY);
    QHash<QUuid, std::optional<TimelineLayout::Lane>> lanes;
    const IDSet locked = TimelineGeometry::lockedTrackIDs(project);
    for (const Clip &c : project.clips) {
        if (locked.contains(c.trackID))
            continue;
        // Each track's lane is looked up once. Clips on locked tracks, or on tracks without a
        // lane, are skipped.
        auto lane = lanes.constFind(c.trackID);
        if (lane == lanes.cend())
            lane = lanes.insert(c.trackID, layout.lane(c.trackID));
        if (!*lane)
            continue;
        const QRectF r(c.start * view.pps - view.scrollX,
                       TimelineLayout::rulerHeight + (*lane)->y - view.scrollY,
                       std::max(c.duration * view.pps, 1.0), (*lane)->height);
        if (r.intersects(inView))
            out.clips.insert(c.id);
    }
    if (layout.captionY) {
        for (const CaptionBlock &b : blocks) {
            const QRectF r(b.start * view.pps - view.scrollX,
                           *layout.captionY + TimelineLayout::rulerHeight - view.scrollY,
                           std::max((b.end - b.start) * view.pps, 2.0),
                           TimelineLayout::captionLaneHeight);
            if (r.intersects(inView))
                out.captions.insert(b.id());
        }
    }
    return out;
}

std::optional<QUuid> markerAt(const Project &project, const TimelineViewport &view, double x,
                              const std::function<double(const QString &)> &labelWidth) {
    const QList<Marker> markers = project.sortedMarkers();
    // Markers are tested from the last in sorted order backwards, so the later marker wins where
    // labels overlap. Each reaches 4 points left of its x and 12 points plus its label's width to
    // the right.
    for (auto it = markers.crbegin(); it != markers.crend(); ++it) {
        const double mx = view.x(it->time);
        if (x >= mx - 4 && x <= mx + 12 + labelWidth(it->name))
            return it->id;
    }
    return std::nullopt;
}

std::optional<bool> rangeEdgeAt(const Project &project, const TimelineViewport &view, double x) {
    // True for the in point and false for the out point, each within 5 points. The in point is
    // checked first.
    if (project.inPoint && std::abs(x - view.x(*project.inPoint)) < 5)
        return true;
    if (project.outPoint && std::abs(x - view.x(*project.outPoint)) < 5)
        return false;
    return std::nullopt;
}

double transitionLength(double amount, bool dip, double fps) {
    const double f = effectiveFps(fps);
    const double k = dip ? 2 : 1;
    // Rounds the amount to whole frames, doubled for a dip, then clamps the result to 0.1–5 s. An
    // amount of 0.5 at 30 fps gives 15 frames, 0.5 s, or 1.0 s for a dip.
    const double length = roundHalfAway(f * k * std::max(amount, 0.0)) / f;
    return std::clamp(length, 0.1, 5.0);
}

double autoscrollVelocity(double x, double width, double scrollX) {
    constexpr double band = 26;
    // Within 26 points of the right edge, the speed grows by 0.6 per point from 4 up to a cap of
    // 34. Near the left edge the same speed applies, negated, and only while the view is scrolled.
    if (x > width - band)
        return std::min((x - (width - band)) * 0.6 + 4, 34.0);
    if (x < band && scrollX > 0)
        return -std::min((band - x) * 0.6 + 4, 34.0);
    return 0;
}

WheelChange wheel(QPointF pixel, QPointF units, bool zoomModifier, double scrollX, double scrollY) {
    WheelChange out{std::nullopt, scrollX, scrollY};
    // Pixel deltas, when present, take precedence over unit deltas.
    const bool precise = !pixel.isNull();
    // Qt gives rightwards and downwards motion as negative deltas, like the other system.
    double dx = precise ? pixel.x() : units.x();
    double dy = precise ? pixel.y() : units.y();
    if (zoomModifier) {
        const double k = precise ? 1 : 8;
        // With the zoom modifier, dy becomes an exponential zoom factor; unit steps weigh 8 times
        // a pixel.
        out.zoomFactor = std::exp(k * dy * 0.012);
        return out;
    }
    // Unit steps are scaled by 12, and a vertical-only step scrolls horizontally.
    if (!precise) {
        dx *= 12;
        dy *= 12;
        if (std::abs(dx) < 0.01) {
            dx = dy;
            dy = 0;
        }
    }
    // The larger axis scrolls, and a tie goes to horizontal.
    if (std::abs(dy) <= std::abs(dx))
        out.scrollX = scrollX - dx;
    else
        out.scrollY = scrollY - dy;
    return out;
}

} // namespace TimelineGestures
