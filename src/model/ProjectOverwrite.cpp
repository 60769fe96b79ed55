#include "Project.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double edgeTolerance = 1e-6;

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

} // namespace

void Project::overwrite(const IDSet &with, const SplitIDMaker &makeID) {
    struct Span {
        QUuid trackID;
        double start = 0;
        double end = 0;
    };
    QList<Span> overwriting;
    for (const Clip &c : clips)
        if (with.contains(c.id))
            overwriting.append({c.trackID, c.start, c.end()});

    // Edited in place by index so the clips a cut does not touch stay shared.
    QList<RightPart> rightParts;
    for (const Span &h : overwriting) {
        for (qsizetype i = 0; i < clips.size();) {
            const Clip &c = clips[i];
            if (with.contains(c.id) || c.trackID != h.trackID ||
                c.end() <= h.start + edgeTolerance || c.start >= h.end - edgeTolerance) {
                ++i;
                continue;
            }
            const bool keepsHead = c.start < h.start - edgeTolerance;
            const bool keepsTail = c.end() > h.end + edgeTolerance;
            if (!keepsHead && !keepsTail) {
                clips.removeAt(i);
            } else if (!keepsHead) {
                clips.edit(i).trimStart(h.end);
                ++i;
            } else if (!keepsTail) {
                clips.edit(i).trimEnd(h.start);
                ++i;
            } else {
                Clip right = c;
                right.id = makeID ? makeID(c.id, h.end) : QUuid::createUuid();
                right.linkID.reset();
                right.fadeIn = 0;
                right.trimStart(h.end);
                if (c.linkID)
                    rightParts.append({right.id, *c.linkID, h.start, h.end});

                Clip &left = clips.edit(i);
                left.fadeOut = 0;
                left.trimEnd(h.start);
                clips.insert(i + 1, std::move(right));
                i += 2;
            }
        }
    }

    // Right parts cut from one linked group by the same span (to the millisecond) belong
    // together again, but only as picture and sound.
    QList<RelinkGroup> groups;
    for (const RightPart &r : rightParts) {
        const double fromMS = std::round(r.from * 1000);
        const double toMS = std::round(r.to * 1000);
        auto group = std::find_if(groups.begin(), groups.end(), [&](const RelinkGroup &g) {
            return g.oldLink == r.oldLink && g.fromMS == fromMS && g.toMS == toMS;
        });
        if (group == groups.end()) {
            groups.append({r.oldLink, fromMS, toMS, {}});
            group = groups.end() - 1;
        }
        group->parts.append(r.id);
    }
    for (const RelinkGroup &g : groups) {
        if (g.parts.size() < 2)
            continue;
        QList<qsizetype> found;
        bool hasAudio = false;
        bool hasOther = false;
        for (const QUuid &id : g.parts) {
            if (const auto index = clipIndex(id)) {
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
