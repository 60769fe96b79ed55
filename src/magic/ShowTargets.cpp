// Where a show's agents act: the inspector, clips, library items, cards and their knobs.
#include "editor/EditorModel.h"
#include "magic/ShowGeometry.h"
#include "magic/ShowRun.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

// Uses the laid-out inspector anchor when there is one. Otherwise it takes a 320-wide strip at the
// window's right edge from y 52, reaching to 60 above the timeline but never under 300 tall. For a
// 1400-wide window with the timeline at y 500 that is (1080, 52, 320, 440); with the timeline at y
// 300 it is still 300 tall.
QRectF ShowRun::inspectorArea() const {
    if (const auto area = m_geometry->anchor(u"inspector"_s))
        return *area;
    const QSizeF size = m_geometry->windowSize();
    const double canvasTop = m_geometry->timelineArea().top();
    return QRectF(size.width() - 320, 52, 320, std::max(canvasTop - 60, 300.0));
}

QRectF ShowRun::timelineArea() const { return m_geometry->timelineArea(); }

// Returns a pointer into the live project, so it holds only until that project changes. Without an
// editor model there is no live clip at all.
const Clip *ShowRun::liveClip(const QUuid &id) const {
    if (!m_model)
        return nullptr;
    const Project &live = m_model->project();
    // The index was taken when the show began; a stale entry only costs the search.
    if (const auto it = m_liveIndex.constFind(id); it != m_liveIndex.cend()) {
        const qsizetype i = *it;
        if (i < live.clips.size() && live.clips[i].id == id)
            return &live.clips[i];
    }
    return live.findClip(id);
}

// Looks first in the live project, then among the clips the plan stages, then in the plan's base.
// A clip not yet made on screen still gets its planned state, and the result is a copy.
std::optional<Clip> ShowRun::clip(const QUuid &id, const ShowScript &script) const {
    if (const Clip *c = liveClip(id))
        return *c;
    if (const auto it = script.staged.constFind(id); it != script.staged.cend())
        return *it;
    if (const Clip *c = m_plan.base.findClip(id))
        return *c;
    return std::nullopt;
}

// Lays the clip out against the live project, whichever of the three sources the clip came from.
std::optional<QRectF> ShowRun::liveRect(const Clip &clip) const {
    if (!m_model)
        return std::nullopt;
    return m_geometry->clipRect(clip, m_model->project());
}

// Unlike liveRect, both the clip and its layout come from the project as it stands after the whole
// plan.
std::optional<QRectF> ShowRun::finalRect(const QUuid &id, const ShowScript &script) const {
    const Clip *c = script.finalProject.findClip(id);
    if (!c)
        return std::nullopt;
    return m_geometry->clipRect(*c, script.finalProject);
}

// Without an asset the target is the add-text button. With one, the asset's own rect is used only
// when its centre lies inside the visible list. Otherwise the cursor aims at a strip near the
// list's top or bottom edge, on the side where the asset lies.
QRectF ShowRun::libraryRect(const std::optional<QUuid> &asset) const {
    const QRectF L = m_geometry->anchor(u"library"_s).value_or(QRectF(0, 80, 250, 400));
    if (!asset)
        return m_geometry->anchor(u"addText"_s)
            .value_or(QRectF(L.right() - 90, L.top() + 10, 26, 26));
    const QRectF V = m_geometry->anchor(u"libraryList"_s)
                         .value_or(QRectF(L.left(), L.top() + 80, L.width(), L.height() - 80));
    const QRectF top(V.center().x() - 32, V.top() + 20, 64, 36);
    const QRectF bottom(V.center().x() - 32, V.bottom() - 30, 64, 36);
    if (const auto A = m_geometry->assetRect(*asset)) {
        if (V.contains(A->center()))
            return *A;
        return A->center().y() <= V.center().y() ? top : bottom;
    }
    // The asset has no rect, so its side is judged by list order, with visible ending as the index
    // of the last listed asset. Listed up to index 5 with the asset at 8 gives the bottom strip;
    // an asset at 3 gives the top. Without a model, visible stays -1 and target 0, so the bottom
    // strip.
    int visible = -1;
    int target = 0;
    if (m_model) {
        const auto &assets = m_model->project().assets;
        for (int i = 0; i < assets.size(); ++i) {
            if (m_geometry->assetListed(assets[i].id))
                visible = i;
            if (assets[i].id == *asset)
                target = i;
        }
    }
    return visible >= target ? top : bottom;
}

// Cards stack down the inspector from 52 below its top, each row one card height plus 6 lower.
// With the default height of 106, row 2 starts 224 below the first card's top.
QRectF ShowRun::cardFrame(const ShowCard &card, const ShowScript &script) const {
    const QRectF area = inspectorArea();
    return QRectF(
        QPointF(area.left() + 12, area.top() + 52 + (script.cardSize.height() + 6) * card.row),
        script.cardSize);
}

// Maps v linearly from the key's range onto the card, from 84 at the low end to cardWidth − 46 at
// the high end. On a 290-wide card the middle of the range lands at 164.
double ShowRun::knobX(MagicGradeKey key, double v, double cardWidth) {
    const auto [lo, hi] = range(key);
    return 84 + (v - lo) / (hi - lo) * (cardWidth - 130);
}

// Gives a height fraction on the clip, with higher gain nearer the top: 0 gives 0.3, +12 gives
// 0.1, −30 gives 0.61 and −60 gives 0.92. The scale is steeper above zero than below it.
double ShowRun::gainFraction(double g) { return g >= 0 ? 0.3 - g / 12 * 0.2 : 0.3 - g / 60 * 0.62; }

// Both points start at the timeline's centre and stay there whenever the edit's ids, the clip or
// its layout cannot be found, so every edit gets a pair.
std::pair<QPointF, QPointF> ShowRun::actionPoints(const MagicEdit &edit,
                                                  const ShowScript &script) const {
    const QRectF timeline = timelineArea();
    const QPointF centre = timeline.center();
    QPointF grab = centre;
    QPointF release = centre;
    auto x = [this](double t) { return m_geometry->timeX(t); };
    // Needs both a known clip and a live layout for it. The clip is returned with the rect because
    // several branches read its start and duration.
    auto rectOf = [&](const QUuid &id) -> std::optional<std::pair<Clip, QRectF>> {
        const auto c = clip(id, script);
        if (!c)
            return std::nullopt;
        const auto r = liveRect(*c);
        if (!r)
            return std::nullopt;
        return std::pair(*c, *r);
    };
    // A key missing from allMagicGradeKeys falls to row 0.
    auto keyRow = [](MagicGradeKey key) {
        const auto it = std::find(allMagicGradeKeys.begin(), allMagicGradeKeys.end(), key);
        return it == allMagicGradeKeys.end() ? 0 : int(it - allMagicGradeKeys.begin());
    };
    // A card edit on a clip without a card acts above the timeline, over the clip's result.
    auto cardless = [&](const QUuid &id) {
        if (const auto r = finalRect(id, script)) {
            const QPointF p(r->center().x(), timeline.top() - 160);
            return std::pair(p, p);
        }
        return std::pair(centre, centre);
    };

    if (const auto *e = edit.as<MagicEdit::Place>()) {
        // Grabbed from the library and dropped 30 % into the first placed clip, with the width
        // capped at 260: a 400-wide clip is released 78 right of its left edge.
        grab = libraryRect(e->asset).center();
        if (!e->clips.isEmpty())
            if (const auto r = liveRect(e->clips.first()))
                release = QPointF(r->left() + std::min(r->width(), 260.0) * 0.3, r->center().y());
    } else if (const auto *e = edit.as<MagicEdit::TrimHead>()) {
        if (!e->ids.isEmpty())
            if (const auto cr = rectOf(e->ids.first())) {
                grab = QPointF(x(e->from), cr->second.center().y());
                release = QPointF(x(e->to), cr->second.center().y());
            }
    } else if (const auto *e = edit.as<MagicEdit::TrimTail>()) {
        if (!e->ids.isEmpty())
            if (const auto cr = rectOf(e->ids.first())) {
                grab = QPointF(x(e->from), cr->second.center().y());
                release = QPointF(x(e->to), cr->second.center().y());
            }
    } else if (const auto *e = edit.as<MagicEdit::Move>()) {
        if (!e->ids.isEmpty())
            if (const auto cr = rectOf(e->ids.first())) {
                const auto &[c, R] = *cr;
                const double d = c.duration;
                // R is where the clip is drawn now. grab shifts its centre back by the distance
                // between the clip's current middle and its middle at e->from, so a clip still at
                // e->from is grabbed at its own centre.
                grab = QPointF(R.center().x() - (x(c.start + d / 2) - x(e->from + d / 2)),
                               R.center().y());
                // The release is where a copy of the clip would be laid out once moved to e->to,
                // and onto its new track if the edit maps one.
                Clip moved = c;
                moved.start = e->to;
                if (const auto t = e->tracks.constFind(c.id); t != e->tracks.cend())
                    moved.trackID = *t;
                if (const auto r = liveRect(moved))
                    release = r->center();
            }
    } else if (const auto *e = edit.as<MagicEdit::Blade>()) {
        if (!e->ids.isEmpty())
            if (const auto cr = rectOf(e->ids.first()))
                grab = release = QPointF(x(e->at), cr->second.center().y());
    } else if (const auto *e = edit.as<MagicEdit::Remove>()) {
        if (!e->ids.isEmpty())
            if (const auto cr = rectOf(e->ids.first()))
                grab = release = cr->second.center();
    } else if (const auto *e = edit.as<MagicEdit::Change>()) {
        // Change may name no clip; then it acts on the inspector, 60 below its top.
        const auto cr = e->clip ? rectOf(*e->clip) : std::nullopt;
        if (cr) {
            const QRectF &R = cr->second;
            grab = release = QPointF(R.left() + std::min(R.width() / 2, 80.0), R.center().y());
        } else {
            const QRectF area = inspectorArea();
            grab = release = QPointF(area.center().x(), area.top() + 60);
        }
    } else if (const auto *e = edit.as<MagicEdit::Type>()) {
        if (const auto cr = rectOf(e->clip)) {
            const QRectF &R = cr->second;
            grab = release = QPointF(R.left() + std::min(R.width() / 2, 60.0), R.center().y());
        }
    } else if (const auto *e = edit.as<MagicEdit::Gain>()) {
        if (const auto cr = rectOf(e->clip)) {
            const QRectF &R = cr->second;
            const double gx = R.left() + std::min(R.width() / 2, 70.0);
            // Both points share one x, at most 70 into the clip; only the height moves with the
            // gain (see gainFraction).
            grab = QPointF(gx, R.top() + gainFraction(e->from) * R.height());
            release = QPointF(gx, R.top() + gainFraction(e->to) * R.height());
        }
    } else if (const auto *e = edit.as<MagicEdit::FadeIn>()) {
        if (const auto cr = rectOf(e->clip)) {
            const auto &[c, R] = *cr;
            grab = QPointF(R.left() + 6, R.top() + 8);
            // The release never goes left of the grab, even when the fade length maps before the
            // clip's left edge.
            release = QPointF(std::max(x(c.start + e->to), R.left() + 6), R.top() + 8);
        }
    } else if (const auto *e = edit.as<MagicEdit::FadeOut>()) {
        if (const auto cr = rectOf(e->clip)) {
            const auto &[c, R] = *cr;
            grab = QPointF(R.right() - 6, R.top() + 8);
            // Mirrors the fade-in: the release never goes right of the grab.
            release =
                QPointF(std::min(x(c.start + c.duration - e->to), R.right() - 6), R.top() + 8);
        }
    } else if (const auto *e = edit.as<MagicEdit::Look>()) {
        const auto card = script.cards.find(e->clip);
        if (card == script.cards.end())
            return cardless(e->clip);
        const QRectF f = cardFrame(card->second, script);
        grab = release = QPointF(f.left() + 119, f.top() + 35);
    } else if (const auto *e = edit.as<MagicEdit::Grade>()) {
        const auto card = script.cards.find(e->clip);
        if (card == script.cards.end())
            return cardless(e->clip);
        const QRectF f = cardFrame(card->second, script);
        const auto c = clip(e->clip, script);
        // The knob starts at the clip's current value for the key, or at 0 when the clip is
        // unknown.
        const double now = c ? value(e->key, c->grade) : 0;
        // One row of 15 per grade key, in allMagicGradeKeys order, starting 54 below the card's
        // top.
        const double y = f.top() + 54 + 15 * keyRow(e->key);
        grab = QPointF(f.left() + knobX(e->key, now, f.width()), y);
        release = QPointF(f.left() + knobX(e->key, e->to, f.width()), y);
    } else if (const auto *e = edit.as<MagicEdit::SetTransition>()) {
        if (const auto cr = rectOf(e->clip)) {
            grab = QPointF(cr->second.left(), cr->second.center().y());
            // Dragged 62 right and 20 down from the clip's left edge.
            release = grab + QPointF(62, 20);
        }
    }
    return {grab, release};
}

// Returns the kept points only when both are set. With store false nothing is kept, so a later
// call computes them again against the script as it is then.
std::pair<QPointF, QPointF> ShowRun::points(int s, bool store) {
    ShowSlot &slot = m_script.slotTable[s];
    if (slot.grab && slot.release)
        return {*slot.grab, *slot.release};
    const auto answer = actionPoints(slot.edit);
    if (store) {
        slot.grab = answer.first;
        slot.release = answer.second;
    }
    return answer;
}

// The hover point is kept on first need, whatever the points do. It lies on an ellipse around the
// grab point, placed by the agent's angle: angle 0 puts it 28 right of and 22 above the grab, and
// angle π/2 puts it straight above by 10.
QPointF ShowRun::hoverPoint(int s, const ShowAgent &agent) {
    ShowSlot &slot = m_script.slotTable[s];
    if (slot.hover)
        return *slot.hover;
    const QPointF grab = points(s, false).first;
    slot.hover = grab + QPointF(28 * std::cos(agent.angle), -22 + 12 * std::sin(agent.angle));
    return *slot.hover;
}
