#include "Project.h"

#include "IDMatch.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace {

struct RightPart {
    QUuid id;
    QUuid oldLink;
    double from = 0; // the overwriting clip's span at the cut
    double to = 0;
};

struct RelinkGroup {
    QUuid oldLink;
    double fromMS = 0;
    double toMS = 0;
    QList<QUuid> parts;
};

struct Span {
    double start = 0;
    double end = 0;
};

// One clip as the cuts go: an original clip heads a chain, and each right part cut from a
// piece goes right after that piece, as an insertion into the list would put it.
struct Piece {
    const Clip *original = nullptr; // in the project's list, which stays as it is until the end
    std::optional<Clip> cut;        // the clip as cut, once a span reaches it
    int next = -1;
    bool alive = true;
    bool changed = false;
    bool odd = false; // a time that is not finite: checked against every span

    const Clip &clip() const { return cut ? *cut : *original; }
    Clip &edit() {
        if (!cut)
            cut = *original;
        return *cut;
    }
};

bool finiteSpan(double start, double end) { return std::isfinite(start) && std::isfinite(end); }

// The clips of one track that the spans on it may cut. Pieces with finite times are found
// through their start; the rest are checked against every span, as a plain scan would.
class TrackCuts {
  public:
    std::vector<Piece> pieces;
    std::vector<qsizetype> heads; // list index of the clip each head piece came from

    void add(const Clip &c, qsizetype index) {
        heads.push_back(index);
        Piece p;
        p.original = &c;
        pieces.push_back(std::move(p));
        place(int(pieces.size()) - 1);
    }

    void cut(const Span &h, const Project::SplitIDMaker &makeID, QList<RightPart> &rightParts) {
        m_hits.clear();
        if (finiteSpan(h.start, h.end)) {
            for (auto it = m_byStart.lower_bound(h.start - m_longest - 1.0);
                 it != m_byStart.end() && it->first < h.end; ++it)
                m_hits.push_back(it->second);
            for (int k : m_odd)
                if (pieces[size_t(k)].alive)
                    m_hits.push_back(k);
        } else {
            for (size_t k = 0; k < pieces.size(); ++k)
                if (pieces[k].alive)
                    m_hits.push_back(int(k));
        }
        for (int k : m_hits)
            cutOne(k, h, makeID, rightParts);
    }

  private:
    std::multimap<double, int> m_byStart;
    std::vector<int> m_odd;
    std::vector<int> m_hits;
    double m_longest = 0;

    void place(int k) {
        Piece &p = pieces[size_t(k)];
        if (p.odd)
            return;
        if (finiteSpan(p.clip().start, p.clip().end())) {
            m_byStart.emplace(p.clip().start, k);
            m_longest = std::max(m_longest, p.clip().end() - p.clip().start);
        } else {
            p.odd = true;
            m_odd.push_back(k);
        }
    }

    void unplace(int k) {
        const Piece &p = pieces[size_t(k)];
        if (p.odd)
            return; // dead pieces in m_odd are skipped
        const Clip &c = p.clip();
        auto [from, to] = m_byStart.equal_range(c.start);
        for (auto it = from; it != to; ++it)
            if (it->second == k) {
                m_byStart.erase(it);
                return;
            }
    }

    void cutOne(int k, const Span &h, const Project::SplitIDMaker &makeID,
                QList<RightPart> &rightParts) {
        const Clip &c = pieces[size_t(k)].clip();
        if (c.end() <= h.start + edgeTolerance || c.start >= h.end - edgeTolerance)
            return;
        const bool keepsHead = c.start < h.start - edgeTolerance;
        const bool keepsTail = c.end() > h.end + edgeTolerance;
        unplace(k);
        Piece &p = pieces[size_t(k)];
        p.changed = true;
        if (!keepsHead && !keepsTail) {
            p.alive = false;
            return;
        }
        if (!keepsHead) {
            p.edit().trimStart(h.end);
            place(k);
            return;
        }
        if (!keepsTail) {
            p.edit().trimEnd(h.start);
            place(k);
            return;
        }
        Clip right = p.clip();
        right.id = makeID ? makeID(right.id, h.end) : QUuid::createUuid();
        right.linkID.reset();
        right.fadeIn = 0;
        right.trimStart(h.end);
        if (p.clip().linkID)
            rightParts.append({right.id, *p.clip().linkID, h.start, h.end});
        Clip &left = p.edit();
        left.fadeOut = 0;
        left.trimEnd(h.start);
        place(k);

        const int r = int(pieces.size());
        const int after = p.next;
        p.next = r; // `p` is not used past this point: the push may move it
        Piece rightPiece{nullptr, std::move(right)};
        rightPiece.next = after;
        rightPiece.changed = true;
        pieces.push_back(std::move(rightPiece));
        place(r);
    }
};

// The spans of the overwriting clips on one track, in list order and sorted by start.
struct TrackSpans {
    QUuid track;
    std::vector<Span> spans;
    std::vector<Span> byStart;
    double longest = 0;
    bool odd = false; // a span that is not finite, which the plain test lets reach anything
    TrackCuts cuts;

    void index() {
        byStart = spans;
        std::sort(byStart.begin(), byStart.end(),
                  [](const Span &a, const Span &b) { return a.start < b.start; });
        for (const Span &h : spans) {
            if (!finiteSpan(h.start, h.end))
                odd = true;
            else
                longest = std::max(longest, h.end - h.start);
        }
    }

    // Whether some span comes near the clip (a second on each side); the cut itself decides.
    // A clip no span reaches is never cut, since cuts only shrink what they leave.
    bool reaches(double start, double end) const {
        if (odd || !finiteSpan(start, end))
            return true;
        auto it = std::lower_bound(byStart.begin(), byStart.end(), start - longest - 1.0,
                                   [](const Span &h, double t) { return h.start < t; });
        for (; it != byStart.end() && it->start < end + 1.0; ++it)
            if (it->end > start - 1.0)
                return true;
        return false;
    }
};

} // namespace

// Only clips on the track of an overwriting clip can be cut, and only those its span
// reaches, so those clips are indexed by start once and every span looks up its own.
void Project::overwrite(const IDSet &with, const SplitIDMaker &makeID) {
    const IDMatch overwriting(with);
    std::vector<TrackSpans> tracks; // rarely more than two, so a list beats a hash
    // One pass over the clips, each its own allocation: the overwriting spans by track, and
    // where every clip lies by the slot of its track, which the second pass reads instead.
    struct Place {
        int slot;
        bool overwrites;
        double start;
        double end;
    };
    std::vector<QUuid> slotTrack; // every track met, by slot
    std::vector<int> spansOf;     // slot -> position in `tracks`, or -1
    std::vector<Place> places;
    places.reserve(size_t(clips.size()));
    int last = -1;
    for (const Clip &c : clips) {
        int slot = last >= 0 && slotTrack[size_t(last)] == c.trackID ? last : -1;
        for (size_t k = 0; slot < 0 && k < slotTrack.size(); ++k)
            if (slotTrack[k] == c.trackID)
                slot = int(k);
        if (slot < 0) {
            slot = int(slotTrack.size());
            slotTrack.push_back(c.trackID);
            spansOf.push_back(-1);
        }
        last = slot;
        const bool overwrites = overwriting(c.id);
        places.push_back({slot, overwrites, c.start, c.end()});
        if (!overwrites)
            continue;
        if (spansOf[size_t(slot)] < 0) {
            spansOf[size_t(slot)] = int(tracks.size());
            tracks.push_back({c.trackID, {}, {}, 0, false, {}});
        }
        tracks[size_t(spansOf[size_t(slot)])].spans.push_back({c.start, c.end()});
    }
    if (tracks.empty())
        return;
    for (TrackSpans &t : tracks)
        t.index();

    for (qsizetype i = 0; i < clips.size(); ++i) {
        const Place &p = places[size_t(i)];
        const int t = spansOf[size_t(p.slot)];
        if (t >= 0 && !p.overwrites && tracks[size_t(t)].reaches(p.start, p.end))
            tracks[size_t(t)].cuts.add(clips[i], i);
    }

    QList<RightPart> rightParts;
    struct Change {
        qsizetype index;
        const TrackCuts *track;
        int head;
    };
    std::vector<Change> changes;
    for (TrackSpans &t : tracks) {
        TrackCuts &cuts = t.cuts;
        if (cuts.pieces.empty())
            continue;
        for (const Span &h : t.spans)
            cuts.cut(h, makeID, rightParts);
        for (size_t k = 0; k < cuts.heads.size(); ++k)
            if (cuts.pieces[k].changed)
                changes.push_back({cuts.heads[k], &cuts, int(k)});
    }

    // From the back so the indices still to come stay valid; untouched clips stay shared.
    std::sort(changes.begin(), changes.end(),
              [](const Change &a, const Change &b) { return a.index > b.index; });
    for (const Change &ch : changes) {
        const std::vector<Piece> &pieces = ch.track->pieces;
        qsizetype at = ch.index;
        bool headPlaced = false;
        for (int k = ch.head; k >= 0; k = pieces[size_t(k)].next) {
            const Piece &p = pieces[size_t(k)];
            if (!p.alive)
                continue;
            if (!headPlaced) {
                clips.edit(at) = p.clip();
                headPlaced = true;
            } else {
                clips.insert(at, p.clip());
            }
            ++at;
        }
        if (!headPlaced)
            clips.removeAt(at);
    }

    // Right parts cut from one linked group by the same span (to the millisecond) belong
    // together again, but only as picture and sound.
    QList<RelinkGroup> groups;
    std::map<std::tuple<QUuid, double, double>, qsizetype> groupIndex;
    for (const RightPart &r : rightParts) {
        const double fromMS = std::round(r.from * 1000);
        const double toMS = std::round(r.to * 1000);
        // A time that is not a number matches no other, so its part stays alone.
        const bool comparable = !std::isnan(fromMS) && !std::isnan(toMS);
        const auto key = std::make_tuple(r.oldLink, fromMS, toMS);
        auto g = comparable ? groupIndex.find(key) : groupIndex.end();
        if (g == groupIndex.end()) {
            if (comparable)
                g = groupIndex.emplace(key, groups.size()).first;
            groups.append({r.oldLink, fromMS, toMS, {}});
        }
        groups[g == groupIndex.end() ? groups.size() - 1 : g->second].parts.append(r.id);
    }
    QHash<QUuid, qsizetype> indexOf;
    for (const RelinkGroup &g : groups) {
        if (g.parts.size() < 2)
            continue;
        if (indexOf.isEmpty())
            for (qsizetype i = 0; i < clips.size(); ++i)
                if (!indexOf.contains(clips[i].id)) // the first of equal ids, as clipIndex
                    indexOf.insert(clips[i].id, i);
        QList<qsizetype> found;
        bool hasAudio = false;
        bool hasOther = false;
        for (const QUuid &id : g.parts) {
            if (const auto index = indexOf.find(id); index != indexOf.end()) {
                found.append(*index);
                (clips[*index].kind == ClipKind::audio ? hasAudio : hasOther) = true;
            }
        }
        if (!hasAudio || !hasOther)
            continue;
        const QUuid link = makeID ? makeID(g.oldLink, g.fromMS / 1000) : QUuid::createUuid();
        for (qsizetype index : found)
            clips.edit(index).linkID = link;
    }
}
