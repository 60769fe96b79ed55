/*
 * Turns one show time into poses by replaying the script for each agent and each card. For an
 * agent it finds the slot in force and then the phase within it: resting, flying to a hover point,
 * hovering, approaching, acting or returning to the spawn. For a card it works out the slide-in,
 * the knob and look values, and the slide-out into the clip. Curved paths are quadratic Bézier
 * segments whose control points come from overlayArc and are kept inside the window by
 * overlayLimit. Times are show seconds, and the fixed spans (0.12, 0.14, 0.16, 0.3, 0.42) set how
 * long each phase lasts.
 */
#include "magic/OverlayState.h"

#include "editor/EditorModel.h"
#include "magic/ShowGeometry.h"
#include "magic/ShowRun.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {

// Quadratic Bézier from p0 to t, pulled toward c; u 0 gives p0, u 1 gives t, and u is not clamped.
QPointF overlayBezier(QPointF p0, QPointF c, QPointF t, double u) {
    return (1 - u) * (1 - u) * p0 + 2 * u * (1 - u) * c + u * u * t;
}

// Keeps a control point 12 px inside the left, right and bottom edges and 40 px below the top, so
// an arc never bows off the window.
QPointF overlayLimit(QPointF c, double W, double H) {
    c.setX(std::min(std::max(c.x(), 12.0), W - 12));
    c.setY(std::min(std::max(c.y(), 40.0), H - 12));
    return c;
}

// The control point that bows a path from `p0` to `target` sideways.
QPointF overlayArc(QPointF p0, QPointF target, bool first, double angle, double W, double H) {
    // After the first slot, the control point sits off the midpoint, perpendicular to the path, at
    // 0.16 of its length. The side depends on where the angle falls within each 0.7-radian band:
    // above 0.35 it bows one way, below it the other.
    const QPointF d = target - p0;
    QPointF c;
    if (!first) {
        const QPointF m = (p0 + target) / 2;
        const double k = std::fmod(angle, 0.7) > 0.35 ? 0.16 : -0.16;
        c = QPointF(m.x() - d.y() * k, m.y() + d.x() * k);
    } else {
        // On an agent's first flight from the spawn, the path vector is turned by r radians and
        // the control point is put 0.45 of the way along it. |r| runs from 0.12 to 0.6 with
        // sin(3·angle), and its sign depends on which half-turn the angle lies in.
        const double r =
            (angle > std::numbers::pi ? 0.6 : -0.6) * (0.6 + 0.4 * std::sin(3 * angle));
        c = p0 + 0.45 * QPointF(d.x() * std::cos(r) - d.y() * std::sin(r),
                                d.x() * std::sin(r) + d.y() * std::cos(r));
    }
    return overlayLimit(c, W, H);
}

} // namespace

namespace OverlayState {

// 0.25 gives 0.0625 and 0.75 gives 0.9375; inputs outside [0, 1] are not clamped, so callers clamp
// them first.
double easeInOutCubic(double u) { return u < 0.5 ? 4 * u * u * u : 1 - std::pow(2 - 2 * u, 3) / 2; }

// Clamped to [0, 1]: 0.5 gives 0.875, negatives give 0 and anything past 1 gives 1.
double easeOutCubic(double u) { return u < 0 ? 0 : 1 - std::pow(1 - std::min(u, 1.0), 3); }

QList<AgentPose> agents(ShowRun &show, double x) {
    QList<AgentPose> poses;
    const ShowGeometry *geometry = MagicShow::geometry();
    // Without registered geometry, arcs are clamped against a 1480 by 940 window.
    const QSizeF size = geometry ? geometry->windowSize() : QSizeF(1480, 940);
    const double W = size.width();
    const double H = size.height();
    const auto &performer = show.performer();
    const QPointF spawn = show.spawn();
    const ShowScript &script = show.script();
    for (int j = 0; j < script.agents.size(); ++j) {
        const ShowAgent agent = script.agents[j];
        if (agent.slotIndices.isEmpty() || !(agent.birth <= x && x < agent.gone))
            continue;
        // v stops at home, so after home the slot phases keep yielding the pose at home, and the
        // return curve starts from there.
        const double v = std::min(x, agent.home);
        // a fades the agent in over 0.12 s after birth; with a performer whose start is set, a is
        // 1 from birth.
        const double a = performer && performer->start ? 1 : easeOutCubic((x - agent.birth) / 0.12);
        // l is the eased return to the spawn over the 0.42 s after home, and stays 0 until home.
        const double l =
            x <= agent.home ? 0 : easeInOutCubic(std::min((x - agent.home) / 0.42, 1.0));

        // The slot in force is the first one not yet ended at v; once all have ended, the last is
        // used and falls into the finished branch.
        int i = int(agent.slotIndices.size()) - 1;
        for (int k = 0; k < agent.slotIndices.size(); ++k)
            if (script.slotTable[agent.slotIndices[k]].end > v) {
                i = k;
                break;
            }
        const int s = agent.slotIndices[i];
        const ShowSlot S = script.slotTable[s];
        // The path starts at the spawn for the first slot, otherwise at the previous slot's
        // release point. D, when the agent is free, is the slot's travelStart, or 0.03 s after the
        // previous slot ends.
        QPointF p0 = spawn;
        double D = S.travelStart;
        if (i > 0) {
            const int prev = agent.slotIndices[i - 1];
            p0 = show.points(prev, true).second;
            D = script.slotTable[prev].end + 0.03;
        }
        // Reduces to travelStart − D > 0.3. Example: a previous end of 1.0 gives D 1.03; a
        // travelStart of 1.5 leaves 0.47, so it is a long gap and the agent flies ahead to hover.
        const bool longGap = S.start - D > S.start - S.travelStart + 0.3;

        AgentPose pose;
        pose.agent = j;
        pose.color = agent.color;
        double press = 1;
        QString tag;
        QPointF position;
        if (v >= S.end) {
            position = show.points(s, true).second;
            if (v - S.end < 0.12)
                tag = S.edit.label(1);
        } else if (v < D) {
            position = p0;
        } else if (longGap && v < S.start - 0.14 && v < D + 0.3) {
            const QPointF hover = show.hoverPoint(s, agent);
            position = overlayBezier(p0, overlayArc(p0, hover, i == 0, agent.angle, W, H), hover,
                                     easeInOutCubic((v - D) / 0.3));
            tag = S.edit.label(1);
        } else if (longGap && v < S.start - 0.14) {
            // A 3 px wobble whose phase mixes time with the agent's angle, so idle cursors do not
            // move in step.
            const double phi = 6 * v + 3 * agent.angle;
            position =
                show.hoverPoint(s, agent) + QPointF(3 * std::sin(phi), 3 * std::cos(0.8 * phi));
            tag = S.edit.label(1);
        } else if (v < S.start) {
            const QPointF grab = show.points(s, false).first;
            // With a long gap, the last 0.14 s is a straight eased move from hover to grab.
            // Otherwise the whole approach from max(D, travelStart) is one arc from p0. The 0.01
            // floor keeps a zero span from dividing by zero.
            if (longGap) {
                const double B = S.start - 0.14;
                const double e = easeInOutCubic((v - B) / std::max(S.start - B, 0.01));
                const QPointF hover = show.hoverPoint(s, agent);
                position = hover + (grab - hover) * e;
            } else {
                const double B = std::max(D, S.travelStart);
                const double e = easeInOutCubic((v - B) / std::max(S.start - B, 0.01));
                position =
                    overlayBezier(p0, overlayArc(p0, grab, i == 0, agent.angle, W, H), grab, e);
            }
            tag = S.edit.label(1);
        } else {
            const auto [grab, release] = show.points(s, true);
            const double p = (v - S.start) / std::max(S.end - S.start, 1e-9);
            const bool transition = S.edit.as<MagicEdit::SetTransition>() != nullptr;
            // A transition holds the cursor at the grab point until p 0.3 and completes the move
            // by p 0.75.
            const double e = transition
                                 ? easeInOutCubic(std::min(std::max((p - 0.3) / 0.45, 0.0), 1.0))
                                 : easeInOutCubic(p);
            position = grab + (release - grab) * e;
            tag = S.edit.label(p);
            press = 0.88;
            // The menu fades and grows from 0.85 to 1 over the first 15% of the slot, lights after
            // 60% and is not drawn from 90%.
            if (transition && p < 0.9) {
                const double m = std::min(p / 0.15, 1.0);
                pose.menu = true;
                pose.menuAt = grab + QPointF(4, 6);
                pose.menuOpacity = m;
                pose.menuScale = 0.85 + 0.15 * m;
                pose.menuLit = p > 0.6;
            }
            // The dragged picture grows, with the cursor's easing, from the asset's library view
            // to the first clip's live rectangle (width capped at 260). It keeps the library size
            // when there is no such clip or rectangle. The cursor holds it 30% in from the left,
            // at mid-height.
            if (const auto *place = S.edit.as<MagicEdit::Place>()) {
                const QRectF A = show.libraryRect(place->asset);
                QRectF Z = A;
                if (!place->clips.isEmpty())
                    if (const auto clip = show.clip(place->clips.first().id))
                        if (const auto r = show.liveRect(*clip))
                            Z = *r;
                const double w = A.width() + e * (std::min(Z.width(), 260.0) - A.width());
                const double h = A.height() + e * (Z.height() - A.height());
                pose.ghost = QRectF(position.x() - 0.3 * w, position.y() - 0.5 * h, w, h);
                pose.ghostAsset = place->asset;
            }
        }
        if (performer)
            tag = tag.isEmpty() ? performer->name : performer->name + QStringLiteral(" · ") + tag;
        // Returning: curve back to the spawn through a point 120 px from the midpoint along the
        // agent's angle, clamped into the window; the tag is dropped.
        if (l > 0) {
            const QPointF L =
                overlayLimit(QPointF(std::cos(agent.angle) * 120 + (position.x() + spawn.x()) / 2,
                                     std::sin(agent.angle) * 120 + (position.y() + spawn.y()) / 2),
                             W, H);
            position = overlayBezier(position, L, spawn, l);
            tag.clear();
        }
        pose.position = position;
        // Opacity reaches 1 at a = 0.5 and falls linearly over the last 40% of the return (l 0.8
        // gives 0.5). Scale grows from 0.45 to 1 and halves by the end of the return.
        pose.opacity = std::min(2 * a, 1.0) * (l > 0.6 ? (1 - l) / 0.4 : 1);
        pose.scale = (0.45 + 0.55 * a) * (1 - 0.5 * l) * press;
        pose.tag = tag;
        poses.append(pose);
    }
    return poses;
}

QList<CardPose> cards(ShowRun &show, double x) {
    QList<CardPose> poses;
    const ShowScript &script = show.script();
    for (const auto &[id, card] : script.cards) {
        // A card stays drawn for 0.16 s past vanish, the length of its exit.
        if (!(card.appear <= x && x < card.vanish + 0.16))
            continue;
        CardPose pose;
        pose.clip = id;
        pose.frame = show.cardFrame(card);
        const QPointF c = pose.frame.center();
        pose.centre = c;
        // Slides 40 px in from the right while fading in.
        if (x < card.appear + 0.16) {
            const double k = easeOutCubic((x - card.appear) / 0.16);
            pose.centre = QPointF(c.x() + (1 - k) * 40, c.y());
            pose.opacity = k;
        } else if (x > card.vanish) {
            const double k = easeInOutCubic((x - card.vanish) / 0.16);
            QPointF target = c;
            if (const auto clip = show.clip(id))
                if (const auto r = show.liveRect(*clip))
                    target = r->center();
            pose.centre = c + k * (target - c);
            pose.scale = 1 - 0.7 * k;
            pose.opacity = 1 - k;
        }
        // Knobs and look start from the clip's grade in the plan's base project. The title comes
        // from the live clip, so it stays empty when the clip is gone or there is no model.
        const Clip *base = show.plan().base.findClip(id);
        const auto live = show.clip(id);
        if (live && show.model())
            pose.title = show.model()->project().displayName(*live);
        const std::optional<ColorGrade> baseGrade = base ? base->grade : std::nullopt;
        for (MagicGradeKey key : allMagicGradeKeys)
            pose.knobs.append({key, value(key, baseGrade)});
        pose.look = baseGrade && baseGrade->look ? baseGrade->lookTitle() : QStringLiteral("None");
        for (int s : card.slotIndices) {
            const ShowSlot &S = script.slotTable[s];
            const double span = std::max(S.end - S.start, 1e-9);
            const double q = x < S.start ? 0 : easeInOutCubic(std::min((x - S.start) / span, 1.0));
            if (const auto *g = S.edit.as<MagicEdit::Grade>()) {
                const double from = value(g->key, baseGrade);
                // While the slot runs, the knob moves from the base value toward the edit's
                // target; after it ends, the knob reads the live clip's grade.
                const double shown = x < S.end ? from + q * (g->to - from)
                                               : value(g->key, live ? live->grade : std::nullopt);
                for (KnobPose &knob : pose.knobs)
                    if (knob.key == g->key)
                        knob.value = shown;
            } else if (const auto *look = S.edit.as<MagicEdit::Look>()) {
                // The chip shows the new look only once the slot has ended; it is lit from the
                // slot's start until 0.1 s after its end.
                if (x >= S.end) {
                    ColorGrade named;
                    named.look = look->name;
                    pose.look = named.lookTitle();
                    pose.lookChanged = true;
                }
                pose.chipLit = pose.chipLit || (S.start <= x && x < S.end + 0.1);
            }
        }
        poses.append(pose);
    }
    return poses;
}

} // namespace OverlayState
