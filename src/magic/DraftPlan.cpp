#include "magic/DraftPlan.h"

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

QList<QUuid> trackIDs(const SharedList<Track> &tracks) {
    QList<QUuid> ids;
    ids.reserve(tracks.size());
    for (const Track &t : tracks)
        ids.append(t.id);
    return ids;
}

QHash<QUuid, const Clip *> byID(const Project &project) {
    QHash<QUuid, const Clip *> clips;
    clips.reserve(project.clips.size());
    for (const Clip &c : project.clips)
        if (!clips.contains(c.id)) // the first of clips sharing an id
            clips.insert(c.id, &c);
    return clips;
}

// An edit leaves most elements of the clip list shared, so the lists differ only between a
// common head and a common tail. The ids of the clips there, unless there are too many for
// a scan to beat two hashes of the whole list.
std::optional<std::vector<QUuid>> changedIDs(const SharedList<Clip> &a, const SharedList<Clip> &b) {
    constexpr qsizetype most = 8;
    const qsizetype na = a.size();
    const qsizetype nb = b.size();
    qsizetype head = 0;
    while (head < na && head < nb && a.identity(head) == b.identity(head))
        ++head;
    qsizetype tail = 0;
    while (tail < na - head && tail < nb - head &&
           a.identity(na - 1 - tail) == b.identity(nb - 1 - tail))
        ++tail;
    if ((na - head - tail) + (nb - head - tail) > most)
        return std::nullopt;
    std::vector<QUuid> ids;
    const auto note = [&ids](const Clip &c) {
        if (std::find(ids.begin(), ids.end(), c.id) == ids.end())
            ids.push_back(c.id);
    };
    for (qsizetype i = head; i < na - tail; ++i)
        note(a[i]);
    for (qsizetype i = head; i < nb - tail; ++i)
        note(b[i]);
    return ids;
}

// The first clip of `clips` with each of `ids`, or null.
std::vector<const Clip *> firstOf(const SharedList<Clip> &clips, const std::vector<QUuid> &ids) {
    std::vector<const Clip *> found(ids.size(), nullptr);
    size_t left = ids.size();
    for (qsizetype i = 0; i < clips.size() && left > 0; ++i) {
        const QUuid &id = clips[i].id;
        for (size_t k = 0; k < ids.size(); ++k)
            if (!found[k] && ids[k] == id) {
                found[k] = &clips[i];
                --left;
            }
    }
    return found;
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
                       std::vector<Footprint> *prints) {
    Project running = base;
    std::optional<Project> planned; // when it differs from `running`
    QList<MagicEdit> out;
    qsizetype j = 0;
    while (j < edits.size()) {
        qsizetype k = j;
        while (k < edits.size() && rippleRemove(edits[k]))
            ++k;
        if (k - j < 2) {
            if (prints && !planned) {
                prints->push_back(footprint(running, edits[j]));
            } else {
                edits[j].apply(running, 1);
                if (prints)
                    prints->push_back(footprint(*planned, edits[j]));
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
                planned = running;
            for (qsizetype q = rewritten; q < out.size(); ++q)
                prints->push_back(footprint(*planned, out[q]));
        }
        running = std::move(rippled);
        if (planned && *planned == running)
            planned.reset();
        j = k;
    }
    return out;
}

} // namespace

QList<MagicEdit> mergeRippleRuns(const Project &base, const QList<MagicEdit> &edits) {
    return merge(base, edits, nullptr);
}

Footprint footprint(Project &project, const MagicEdit &edit) {
    const Project before = project;
    edit.apply(project, 1);
    const Project &after = project;

    Footprint f;
    const auto *change = edit.as<MagicEdit::Change>();
    f.barrier = trackIDs(before.videoTracks) != trackIDs(after.videoTracks) ||
                trackIDs(before.audioTracks) != trackIDs(after.audioTracks) ||
                before.width != after.width || before.height != after.height ||
                before.fps != after.fps || (change && !change->clip);
    const auto *remove = edit.as<MagicEdit::Remove>();
    f.lift = remove && !remove->ripple;
    f.setting = edit.as<MagicEdit::Gain>() || edit.as<MagicEdit::FadeIn>() ||
                edit.as<MagicEdit::FadeOut>() || edit.as<MagicEdit::Look>() ||
                edit.as<MagicEdit::Grade>();
    f.transition = edit.as<MagicEdit::SetTransition>() != nullptr;

    const auto differs = [](const Clip *a, const Clip *b) { return !b || (a != b && !(*a == *b)); };
    const auto touch = [&f](const Clip &c) {
        f.ids.insert(c.id);
        f.spans.append({c.trackID, c.start, c.end()});
    };
    const std::optional<std::vector<QUuid>> changed = changedIDs(before.clips, after.clips);
    if (changed) {
        // Every other id first names the very same element in both lists.
        const std::vector<const Clip *> old = firstOf(before.clips, *changed);
        const std::vector<const Clip *> now = firstOf(after.clips, *changed);
        for (size_t k = 0; k < changed->size(); ++k) {
            if (old[k] && differs(old[k], now[k]))
                touch(*old[k]);
            if (now[k] && differs(now[k], old[k]))
                touch(*now[k]);
        }
    } else {
        const QHash<QUuid, const Clip *> old = byID(before);
        const QHash<QUuid, const Clip *> now = byID(after);
        for (auto it = old.constBegin(); it != old.constEnd(); ++it)
            if (differs(*it, now.value(it.key())))
                touch(**it);
        for (auto it = now.constBegin(); it != now.constEnd(); ++it)
            if (differs(*it, old.value(it.key())))
                touch(**it);
    }
    for (const QUuid &id : edit.clipIDs())
        f.ids.insert(id);
    return f;
}

MagicPlan plan(const Project &base, const QList<MagicEdit> &edits) {
    std::vector<Footprint> prints;
    const QList<MagicEdit> merged = merge(base, edits, &prints);

    // Candidates for each task come from indexes by clip and by track; dependsOn still decides.
    FootprintIndex index;
    MagicPlan out{base, {}};
    std::vector<std::vector<bool>> reach(merged.size());
    std::vector<int> candidates;
    for (qsizetype q = 0; q < merged.size(); ++q) {
        index.candidates(prints[size_t(q)], int(q), candidates);
        std::vector<bool> covered(q, false);
        QList<int> deps;
        for (const int j : candidates) {
            if (covered[size_t(j)] || !dependsOn(prints[size_t(q)], prints[size_t(j)]))
                continue;
            deps.prepend(j);
            covered[size_t(j)] = true;
            for (qsizetype r = 0; r < j; ++r)
                if (reach[size_t(j)][size_t(r)])
                    covered[size_t(r)] = true;
        }
        reach[size_t(q)] = std::move(covered);
        index.add(prints[size_t(q)], int(q));
        out.tasks.append(MagicTask(merged[q], deps, 0));
    }
    return out;
}

} // namespace DraftPlan
