#include "magic/DraftPlan.h"

#include "model/IDMatch.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace DraftPlan {

namespace {

const MagicEdit::Remove *rippleRemove(const MagicEdit &edit) {
    const auto *remove = edit.as<MagicEdit::Remove>();
    return remove && remove->ripple ? remove : nullptr;
}

bool sameIDs(const SharedList<Track> &a, const SharedList<Track> &b) {
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i)
        if (a[i].id != b[i].id)
            return false;
    return true;
}

// Follows one project through a run of edits and finds what each changes. An edit leaves
// most elements of the clip list shared, so the list before and after differ only between a
// common head and a common tail. Rather than a copy of the project per edit (whose pointer
// array the edit would then copy again), it keeps the element addresses after the last edit
// and holds every element it has seen, so an edit copies an element before changing it and
// no address comes back for another clip.
class ClipTracker {
  public:
    explicit ClipTracker(const Project &project) : m_pins(project.clips) {
        m_prev.reserve(size_t(project.clips.size()));
        for (const Clip &c : project.clips) {
            m_prev.push_back(&c);
            ++m_count[c.id];
        }
        m_mayCut = [this](const Project &p, const QList<QUuid> &ids, const QList<qsizetype> &at) {
            return mayCut(p, ids, at);
        };
    }

    ClipTracker(const ClipTracker &) = delete; // the settle check holds `this`
    ClipTracker &operator=(const ClipTracker &) = delete;

    Footprint footprint(Project &project, const MagicEdit &edit);

  private:
    // Where the clips after the last edit lie, by track and start, so an edit's overwrite
    // is run only when one of its clips reaches another.
    struct TrackIndex {
        std::multimap<double, const Clip *> byStart;
        std::vector<const Clip *> odd; // times that are not finite
        double longest = 0;
    };
    void index(const Clip *c) {
        TrackIndex &t = m_index[c->trackID];
        if (std::isfinite(c->start) && std::isfinite(c->end())) {
            t.byStart.emplace(c->start, c);
            t.longest = std::max(t.longest, c->end() - c->start);
        } else {
            t.odd.push_back(c);
        }
    }
    void unindex(const Clip *c) {
        TrackIndex &t = m_index[c->trackID];
        const auto odd = std::find(t.odd.begin(), t.odd.end(), c);
        if (odd != t.odd.end()) {
            t.odd.erase(odd);
            return;
        }
        auto [from, to] = t.byStart.equal_range(c->start);
        for (auto it = from; it != to; ++it)
            if (it->second == c) {
                t.byStart.erase(it);
                return;
            }
    }
    // Whether the overwrite by the clips `ids` (written at `at`, the others as indexed) could
    // cut anything: the test the overwrite makes before each cut, on the clips as they were.
    bool mayCut(const Project &p, const QList<QUuid> &ids, const QList<qsizetype> &at) {
        for (const QUuid &id : ids)
            if (m_count.value(id) > 1)
                return true; // a twin of a named clip overwrites too
        // Made when first asked, from the clips as the last edit left them: plans of edits
        // that never settle do without it.
        if (!m_indexed) {
            for (const Clip *c : m_prev)
                index(c);
            m_indexed = true;
        }
        const IDSet named(ids.begin(), ids.end());
        const IDMatch isNamed(named);
        constexpr double edge = 1e-6; // as the overwrite's
        for (const qsizetype i : at) {
            const Clip &c = p.clips[i];
            const double from = c.start;
            const double to = c.end();
            if (!std::isfinite(from) || !std::isfinite(to))
                return true;
            const auto t = m_index.constFind(c.trackID);
            if (t == m_index.constEnd())
                continue;
            const auto reaches = [&](const Clip *q) {
                return !isNamed(q->id) && !(q->end() <= from + edge || q->start >= to - edge);
            };
            for (const Clip *q : t->odd)
                if (reaches(q))
                    return true;
            for (auto it = t->byStart.lower_bound(from - t->longest - 1.0);
                 it != t->byStart.end() && it->first < to; ++it)
                if (reaches(it->second))
                    return true;
        }
        return false;
    }

    QHash<QUuid, TrackIndex> m_index;
    bool m_indexed = false;
    MagicEdit::SettleCheck m_mayCut;

    struct Seen {
        QUuid id;
        const Clip *old = nullptr; // the first clip with the id before the edit, or null
        const Clip *now = nullptr; // and after it
        int inOld = 0;             // clips with the id in the changed stretch before
    };

    std::vector<const Clip *> m_prev;
    QHash<QUuid, int> m_count; // clips with each id in the list after the last edit
    SharedList<Clip> m_pins;
    std::vector<Seen> m_seen;
    QHash<QUuid, size_t> m_slots;
};

Footprint ClipTracker::footprint(Project &project, const MagicEdit &edit) {
    const SharedList<Track> videoBefore = project.videoTracks;
    const SharedList<Track> audioBefore = project.audioTracks;
    const qint64 widthBefore = project.width;
    const qint64 heightBefore = project.height;
    const double fpsBefore = project.fps;
    applyEdit(project, edit, &m_mayCut);

    Footprint f;
    const auto *change = edit.as<MagicEdit::Change>();
    f.barrier = !sameIDs(videoBefore, project.videoTracks) ||
                !sameIDs(audioBefore, project.audioTracks) || widthBefore != project.width ||
                heightBefore != project.height || fpsBefore != project.fps ||
                (change && !change->clip);
    const auto *remove = edit.as<MagicEdit::Remove>();
    f.lift = remove && !remove->ripple;
    f.setting = edit.as<MagicEdit::Gain>() || edit.as<MagicEdit::FadeIn>() ||
                edit.as<MagicEdit::FadeOut>() || edit.as<MagicEdit::Look>() ||
                edit.as<MagicEdit::Grade>();
    f.transition = edit.as<MagicEdit::SetTransition>() != nullptr;

    const SharedList<Clip> &now = project.clips;
    const qsizetype na = qsizetype(m_prev.size());
    const qsizetype nb = now.size();
    qsizetype head = 0;
    while (head < na && head < nb && m_prev[size_t(head)] == &now[head])
        ++head;
    qsizetype tail = 0;
    while (tail < na - head && tail < nb - head &&
           m_prev[size_t(na - 1 - tail)] == &now[nb - 1 - tail])
        ++tail;

    // Each id of the changed stretch once, in order of first sight; through a hash only when
    // the stretch is long.
    m_seen.clear();
    m_slots.clear();
    const bool hashed = (na - head - tail) + (nb - head - tail) > 16;
    const auto slot = [this, hashed](const QUuid &id) -> Seen & {
        if (hashed) {
            auto it = m_slots.find(id);
            if (it == m_slots.end()) {
                it = m_slots.insert(id, m_seen.size());
                m_seen.push_back({id});
            }
            return m_seen[*it];
        }
        for (Seen &s : m_seen)
            if (s.id == id)
                return s;
        m_seen.push_back({id});
        return m_seen.back();
    };
    for (qsizetype i = head; i < na - tail; ++i) {
        const Clip *c = m_prev[size_t(i)];
        Seen &s = slot(c->id);
        if (!s.old)
            s.old = c;
        ++s.inOld;
    }
    for (qsizetype i = head; i < nb - tail; ++i) {
        Seen &s = slot(now[i].id);
        if (!s.now)
            s.now = &now[i];
    }

    const auto differs = [](const Clip *a, const Clip *b) { return !b || (a != b && !(*a == *b)); };
    const auto touch = [&f](const Clip &c) {
        f.ids.insert(c.id);
        f.spans.append({c.trackID, c.start, c.end()});
    };
    if (m_seen.size() > 16) {
        f.ids.reserve(qsizetype(m_seen.size()) * 2);
        f.spans.reserve(qsizetype(m_seen.size()) * 2);
    }
    for (Seen &s : m_seen) {
        // An id also outside the stretch (ids shared by clips): the first clip with it may lie
        // in the common head, the very same element before and after, or in the common tail.
        if (m_count.value(s.id) > s.inOld) {
            bool inHead = false;
            for (qsizetype i = 0; i < head && !inHead; ++i)
                inHead = now[i].id == s.id;
            if (inHead)
                continue;
            for (qsizetype i = nb - tail; i < nb; ++i)
                if (now[i].id == s.id) {
                    if (!s.old)
                        s.old = &now[i];
                    if (!s.now)
                        s.now = &now[i];
                    break;
                }
        }
        if (s.old && differs(s.old, s.now))
            touch(*s.old);
        if (s.now && differs(s.now, s.old))
            touch(*s.now);
    }
    for (const QUuid &id : edit.clipIDs())
        f.ids.insert(id);

    for (qsizetype i = head; i < na - tail; ++i) {
        const auto c = m_count.find(m_prev[size_t(i)]->id);
        if (--*c == 0)
            m_count.erase(c);
    }
    std::vector<const Clip *> added;
    added.reserve(size_t(nb - tail - head));
    for (qsizetype i = head; i < nb - tail; ++i) {
        added.push_back(&now[i]);
        ++m_count[now[i].id];
    }
    for (qsizetype i = head; m_indexed && i < na - tail; ++i)
        unindex(m_prev[size_t(i)]);
    for (qsizetype i = head; m_indexed && i < nb - tail; ++i)
        index(&now[i]);
    m_prev.erase(m_prev.begin() + head, m_prev.begin() + (na - tail));
    m_prev.insert(m_prev.begin() + head, added.begin(), added.end());
    // Elements an edit has replaced are let go once they are a quarter of the list, so
    // their memory serves the next copies.
    if (m_pins.size() + (nb - head - tail) > nb + std::max<qsizetype>(nb / 4, 64)) {
        SharedList<Clip> pins;
        pins.reserve(nb);
        for (qsizetype i = 0; i < nb; ++i)
            pins.appendShared(now, i);
        m_pins = std::move(pins);
    } else {
        for (qsizetype i = head; i < nb - tail; ++i)
            m_pins.appendShared(now, i);
    }
    return f;
}

bool spansMeet(const Footprint &a, const Footprint &b) {
    const double pad = a.transition || b.transition ? 0.001 : -0.000001;
    for (const Footprint::Span &x : a.spans)
        for (const Footprint::Span &y : b.spans)
            if (x.track == y.track && x.from < y.to + pad && y.from < x.to + pad)
                return true;
    return false;
}

bool dependsOn(const Footprint &q, const Footprint &j) {
    if (q.barrier || j.barrier)
        return true;
    for (const QUuid &id : q.ids)
        if (j.ids.contains(id))
            return true;
    if ((q.lift && j.lift) || (q.setting && j.setting))
        return false;
    return spansMeet(q, j);
}

// The footprints planned so far, by clip id and by track, to find the earlier tasks a task
// may wait for without testing every pair.
class FootprintIndex {
  public:
    void add(const Footprint &f, int j) {
        if (f.barrier)
            m_barriers.push_back(j);
        for (const QUuid &id : f.ids)
            m_byID[id].push_back(j);
        for (const Footprint::Span &x : f.spans) {
            Track &t = m_tracks[x.track];
            t.all.push_back(j);
            if (std::isfinite(x.from) && std::isfinite(x.to)) {
                t.byFrom.emplace(x.from, j);
                t.longest = std::max(t.longest, x.to - x.from);
            } else {
                t.odd.push_back(j);
            }
        }
    }

    // Tasks before q that may meet `f`, latest first, each once.
    void candidates(const Footprint &f, int q, std::vector<int> &out) const {
        out.clear();
        if (f.barrier) {
            for (int j = q - 1; j >= 0; --j)
                out.push_back(j);
            return;
        }
        out.insert(out.end(), m_barriers.begin(), m_barriers.end());
        for (const QUuid &id : f.ids) {
            const auto found = m_byID.constFind(id);
            if (found != m_byID.constEnd())
                out.insert(out.end(), found->begin(), found->end());
        }
        for (const Footprint::Span &x : f.spans) {
            const auto found = m_tracks.constFind(x.track);
            if (found == m_tracks.constEnd())
                continue;
            const Track &t = *found;
            if (!std::isfinite(x.from) || !std::isfinite(x.to)) {
                out.insert(out.end(), t.all.begin(), t.all.end());
                continue;
            }
            out.insert(out.end(), t.odd.begin(), t.odd.end());
            // Spans meet within a millisecond's pad; a second of slack leaves the test to
            // spansMeet.
            for (auto it = t.byFrom.lower_bound(x.from - t.longest - 1.0);
                 it != t.byFrom.end() && it->first < x.to + 1.0; ++it)
                out.push_back(it->second);
        }
        std::sort(out.begin(), out.end(), std::greater<int>());
        out.erase(std::unique(out.begin(), out.end()), out.end());
    }

  private:
    struct Track {
        std::multimap<double, int> byFrom;
        std::vector<int> odd; // spans that are not finite
        std::vector<int> all;
        double longest = 0;
    };
    std::vector<int> m_barriers;
    QHash<QUuid, std::vector<int>> m_byID;
    QHash<QUuid, Track> m_tracks;
};

} // namespace

namespace {

// The ripple-run rewrite; with `prints`, also the footprint of each edit it gives, applied in
// turn from `base`. While no run has been rewritten those edits are the given ones, so the
// project they give is `running` itself and each edit is applied once.
QList<MagicEdit> merge(const Project &base, const QList<MagicEdit> &edits,
                       std::vector<Footprint> *prints, Project *outcome = nullptr) {
    Project running = base;
    std::optional<Project> planned;     // when it differs from `running`
    std::optional<ClipTracker> tracker; // of the project the footprints are taken on
    const auto print = [&](Project &project, const MagicEdit &edit) {
        if (!tracker)
            tracker.emplace(project);
        prints->push_back(tracker->footprint(project, edit));
    };
    QList<MagicEdit> out;
    qsizetype j = 0;
    while (j < edits.size()) {
        qsizetype k = j;
        while (k < edits.size() && rippleRemove(edits[k]))
            ++k;
        if (k - j < 2) {
            if (prints && !planned) {
                print(running, edits[j]);
            } else {
                applyEdit(running, edits[j]);
                if (prints)
                    print(*planned, edits[j]);
            }
            out.append(edits[j]);
            ++j;
            continue;
        }

        Project rippled = running;
        Project lifted = running;
        for (qsizetype r = j; r < k; ++r) {
            const QList<QUuid> &ids = rippleRemove(edits[r])->ids;
            rippled.deleteClips(IDSet(ids.begin(), ids.end()), true);
            lifted.deleteClips(IDSet(ids.begin(), ids.end()), false);
        }
        auto starts = std::make_shared<QHash<QUuid, double>>();
        for (const Clip &c : rippled.clips)
            if (!starts->contains(c.id))
                starts->insert(c.id, c.start);
        const Clip *first = nullptr;
        for (const Clip &c : lifted.clips) {
            const auto s = starts->constFind(c.id);
            if (s == starts->constEnd() || !(std::abs(c.start - *s) > 1e-9))
                continue;
            if (!first || c.start < first->start ||
                (c.start == first->start && c.id.toString(QUuid::WithoutBraces).toUpper() <
                                                first->id.toString(QUuid::WithoutBraces).toUpper()))
                first = &c;
        }

        const qsizetype rewritten = out.size();
        for (qsizetype r = j; r < k; ++r)
            out.append(MagicEdit::remove(rippleRemove(edits[r])->ids, false));
        if (first)
            out.append(MagicEdit::change(first->id, u"Close gaps"_s, [starts](Project &p) {
                for (qsizetype i = 0; i < p.clips.size(); ++i) {
                    const auto s = starts->constFind(p.clips[i].id);
                    if (s != starts->constEnd() && p.clips[i].start != *s)
                        p.clips.edit(i).start = *s;
                }
            }));
        if (prints) {
            if (!planned)
                planned = running; // the same elements, so the tracker goes on with it
            for (qsizetype q = rewritten; q < out.size(); ++q)
                print(*planned, out[q]);
        }
        running = std::move(rippled);
        if (planned && *planned == running) {
            planned.reset();
            tracker.reset();
        }
        j = k;
    }
    if (outcome)
        *outcome = planned ? std::move(*planned) : std::move(running);
    return out;
}

} // namespace

QList<MagicEdit> mergeRippleRuns(const Project &base, const QList<MagicEdit> &edits) {
    return merge(base, edits, nullptr);
}

Footprint footprint(Project &project, const MagicEdit &edit) {
    ClipTracker tracker(project);
    return tracker.footprint(project, edit);
}

void applyEdit(Project &project, const MagicEdit &edit) { applyEdit(project, edit, nullptr); }

void applyEdit(Project &project, const MagicEdit &edit, const MagicEdit::SettleCheck *mayCut) {
    constexpr qsizetype many = 16;
    if (edit.clipIDs().size() < many) {
        edit.apply(project, 1, nullptr, mayCut);
        return;
    }
    // The first clip with each id, as the scan finds it; the edit checks each hint.
    MagicEdit::ClipHints hints;
    hints.reserve(project.clips.size());
    for (qsizetype i = project.clips.size() - 1; i >= 0; --i)
        hints.insert(project.clips[i].id, i);
    edit.apply(project, 1, &hints, mayCut);
}

MagicPlan plan(const Project &base, const QList<MagicEdit> &edits) {
    Project outcome;
    return plan(base, edits, outcome);
}

MagicPlan plan(const Project &base, const QList<MagicEdit> &edits, Project &outcome) {
    std::vector<Footprint> prints;
    const QList<MagicEdit> merged = merge(base, edits, &prints, &outcome);

    // Candidates for each task come from indexes by clip and by track; dependsOn still decides.
    FootprintIndex index;
    MagicPlan out{base, {}};
    // reach[q]: a bit for every earlier task q waits for, directly or not, 64 to a word.
    std::vector<std::vector<quint64>> reach(size_t(merged.size()));
    const auto has = [](const std::vector<quint64> &bits, int j) {
        return (bits[size_t(j) / 64] >> (size_t(j) % 64)) & 1;
    };
    std::vector<int> candidates;
    for (qsizetype q = 0; q < merged.size(); ++q) {
        index.candidates(prints[size_t(q)], int(q), candidates);
        std::vector<quint64> covered((size_t(q) + 63) / 64, 0);
        QList<int> deps;
        for (const int j : candidates) {
            if (has(covered, j) || !dependsOn(prints[size_t(q)], prints[size_t(j)]))
                continue;
            deps.prepend(j);
            covered[size_t(j) / 64] |= quint64(1) << (size_t(j) % 64);
            const std::vector<quint64> &through = reach[size_t(j)];
            for (size_t w = 0; w < through.size(); ++w)
                covered[w] |= through[w];
        }
        reach[size_t(q)] = std::move(covered);
        index.add(prints[size_t(q)], int(q));
        out.tasks.append(MagicTask(merged[q], deps, 0));
    }
    return out;
}

} // namespace DraftPlan
