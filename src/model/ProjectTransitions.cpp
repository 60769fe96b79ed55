/*
 * Places video transitions around cuts on a track, and lets each clip and its linked audio follow
 * them. clipBefore and clipAfter find abutting video neighbours within half a frame.
 * transitionSpan puts the overlap before or after the cut, depending on how much media each side
 * has beyond its edit point. transitionPlan turns spans into the edges one clip shows,
 * audioCrossfade mirrors them onto linked audio, and gain evaluates those fades.
 * makeSpaceForTransitions trims incoming clips' heads when neither side has enough media.
 */
#include "Project.h"

#include <QList>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

bool isAudio(const Clip &c) { return c.kind == ClipKind::audio; }

// Clips whose picture and sound can be cut into at the head for a transition.
bool isPlainTimedMedia(const Clip &c) { return c.isTimedMedia() && !c.hasSpeedRamp(); }

// A fade position: 0...1, with NaN counting as 0.
double fadePosition(double x, bool power) {
    // NaN fails x > 0 and so gives 0. With power, 0.5 becomes sin(π/4) ≈ 0.707.
    double p = x > 0 ? std::min(x, 1.0) : 0.0;
    if (power)
        p = std::sin(p * std::numbers::pi / 2);
    return p;
}

} // namespace

std::optional<Clip> Project::clipBefore(const Clip &clip) const {
    // Half a frame of slack, so at an effective 25 fps, ends within 0.02 s count as touching. The
    // first match in clip order wins.
    const double half = 0.5 / effectiveFps(fps);
    for (const Clip &c : clips) {
        if (c.id != clip.id && c.trackID == clip.trackID && !isAudio(c) &&
            std::abs(c.end() - clip.start) <= half)
            return c;
    }
    return std::nullopt;
}

std::optional<Clip> Project::clipAfter(const Clip &clip) const {
    const double half = 0.5 / effectiveFps(fps);
    for (const Clip &c : clips) {
        if (c.id != clip.id && c.trackID == clip.trackID && !isAudio(c) &&
            std::abs(c.start - clip.end()) <= half)
            return c;
    }
    return std::nullopt;
}

double Project::tailHandle(const Clip &clip) const {
    // Clips that are not timed media, or whose source length is unknown, count as having unlimited
    // media past their end.
    if (!clip.isTimedMedia())
        return infinity;
    const std::optional<double> mediaLength = sourceDuration(clip);
    if (!mediaLength)
        return infinity;
    // The timeline time that the source left after the clip's out point would fill, never below 0.
    const double t = clip.timelineDuration(clip.sourceStart + clip.sourceLength(), *mediaLength);
    return t > 0 ? t : 0;
}

std::optional<TransitionSpan> Project::transitionSpan(const Clip &from, const Clip &to) const {
    // The transition belongs to the incoming clip `to`.
    if (!to.transitionIn || isAudio(from) || isAudio(to))
        return std::nullopt;
    const double frame = 1 / effectiveFps(fps);
    const double length = to.transitionIn->duration;
    const double cut = to.start;
    if (to.transitionIn->kind == TransitionKind::dipToBlack) {
        // A dip is centred on the cut, so each half must fit in its clip. Example: length 1, from
        // lasting 0.4 and to lasting 2 give l = 0.8, a span of cut ± 0.4.
        const double l = std::min(2 * to.duration, std::min(2 * from.duration, length));
        if (!(l >= frame))
            return std::nullopt;
        return TransitionSpan{cut - l / 2, cut + l / 2, false};
    }
    // Other kinds sit wholly on one side. The span goes before the cut when the incoming head
    // handle covers it, and after the cut when the outgoing tail handle does. Otherwise it shrinks
    // to the larger handle, which must be at least a frame. Example: l 1, head 0.5, tail 0.8 gives
    // [cut, cut + 0.8].
    const double l = std::min(to.duration, std::min(from.duration, length));
    // A negative or NaN length would give a span that ends before it starts.
    if (!(l >= 0))
        return std::nullopt;
    const double head = to.headHandle();
    const double tail = tailHandle(from);
    if (l <= head)
        return TransitionSpan{cut - l, cut, true};
    if (l <= tail)
        return TransitionSpan{cut, cut + l, false};
    const double m = std::max(head, tail);
    if (m < frame)
        return std::nullopt;
    if (tail <= head)
        return TransitionSpan{cut - m, cut, true};
    return TransitionSpan{cut, cut + m, false};
}

TransitionPlan Project::transitionPlan(const Clip &clip, const std::optional<Clip> &before,
                                       const std::optional<Clip> &after) const {
    TransitionPlan plan;
    if (isAudio(clip))
        return plan;
    if (before) {
        if (const auto s = transitionSpan(*before, clip)) {
            const TransitionKind kind = clip.transitionIn->kind;
            if (kind == TransitionKind::dipToBlack) {
                // A dip reveals the clip only over the span's second half. Other kinds start
                // showing it at the span start, leadIn before its own start when the span lies
                // before the cut.
                plan.reveal = TransitionEdge{clip.start, s->end, kind};
            } else {
                plan.reveal = TransitionEdge{s->start, s->end, kind};
                plan.leadIn = s->before ? clip.start - s->start : 0;
            }
        }
    }
    if (after) {
        if (const auto s = transitionSpan(clip, *after)) {
            // tailOut is how long the clip keeps playing past its end when the span lies after the
            // cut.
            if (after->transitionIn->kind == TransitionKind::dipToBlack)
                plan.conceal = TransitionEdge{s->start, clip.end(), TransitionKind::dipToBlack};
            else
                plan.tailOut = s->before ? 0 : s->end - clip.end();
        }
    }
    return plan;
}

TransitionPlan Project::transitionPlan(const Clip &clip) const {
    if (isAudio(clip))
        return TransitionPlan();
    return transitionPlan(clip, clipBefore(clip), clipAfter(clip));
}

AudioCrossfade Project::audioCrossfade(const Clip &clip) const {
    AudioCrossfade fade;
    const Clip &a = clip;
    // Only audio linked to a video clip and played straight gets fades. Every early return leaves
    // all fields at their defaults.
    if (!isAudio(a) || !a.linkID || a.hasSpeedRamp() || a.isReversed() || a.isFrozen())
        return fade;
    const std::optional<Clip> p = videoClip(a.linkID);
    if (!p)
        return fade;
    const double half = 0.5 / effectiveFps(fps);

    // Fades in only when the audio starts with its video and the previous video clip's linked
    // audio, on this same audio track, ends where it starts.
    if (std::abs(p->start - a.start) <= half) {
        if (const auto o = clipBefore(*p)) {
            const auto oa = linkedAudio(*o, a);
            if (oa && std::abs(oa->end() - a.start) <= half && !oa->hasSpeedRamp()) {
                if (const auto s = transitionSpan(*o, *p)) {
                    // The fade ends with the video span but never past the audio. Crossfades use
                    // the power curve, while a dip fades linearly.
                    const double fadeEnd = std::min(a.end(), s->end);
                    if (p->transitionIn->kind == TransitionKind::dipToBlack) {
                        fade.fadeIn = AudioCrossfade::Fade{a.start, fadeEnd, false};
                    } else {
                        fade.leadIn =
                            s->before ? std::max(0.0, std::min(a.headHandle(), p->start - s->start))
                                      : 0;
                        fade.fadeIn = AudioCrossfade::Fade{a.start - fade.leadIn, fadeEnd, true};
                    }
                }
            }
        }
    }

    // The mirror case at the audio's end, using the next video clip and its linked audio.
    if (std::abs(p->end() - a.end()) <= half) {
        if (const auto n = clipAfter(*p)) {
            const auto na = linkedAudio(*n, a);
            if (na && std::abs(na->start - a.end()) <= half && !na->hasSpeedRamp()) {
                if (const auto s = transitionSpan(*p, *n)) {
                    const double fadeStart = std::max(a.start, s->start);
                    if (n->transitionIn->kind == TransitionKind::dipToBlack) {
                        fade.fadeOut = AudioCrossfade::Fade{fadeStart, a.end(), false};
                    } else {
                        fade.tailOut =
                            s->before ? 0
                                      : std::max(0.0, std::min(tailHandle(a), s->end - p->end()));
                        fade.fadeOut =
                            AudioCrossfade::Fade{fadeStart, a.end() + fade.tailOut, true};
                    }
                }
            }
        }
    }
    return fade;
}

double AudioCrossfade::gain(double t) const {
    double g = 1;
    // Fades shorter than 1e-6 s are ignored, and the lower of the two positions wins. Example: a
    // linear fade-in over 0–2 and a linear fade-out over 0.5–1.5 both give 0.5 at t = 1.
    if (fadeIn && fadeIn->end - fadeIn->start > 1e-6)
        g = std::min(
            fadePosition((t - fadeIn->start) / (fadeIn->end - fadeIn->start), fadeIn->power), 1.0);
    if (fadeOut && fadeOut->end - fadeOut->start > 1e-6)
        g = std::min(
            g, fadePosition((fadeOut->end - t) / (fadeOut->end - fadeOut->start), fadeOut->power));
    return g;
}

void Project::makeSpaceForTransitions(const IDSet &ids) {
    const double rate = effectiveFps(fps);
    const double frame = 1 / rate;
    auto startOf = [this](const QUuid &id) {
        const Clip *c = findClip(id);
        // Ids with no clip sort as starting at 0.
        return c ? c->start : 0.0;
    };
    QList<QUuid> order(ids.begin(), ids.end());
    // Latest first; ties by id so the order never depends on the set's hashing.
    std::sort(order.begin(), order.end(), [&](const QUuid &x, const QUuid &y) {
        const double sx = startOf(x);
        const double sy = startOf(y);
        return sx != sy ? sx > sy : x < y;
    });

    for (const QUuid &id : order) {
        const Clip *found = findClip(id);
        // Skips clips with no transition, with a dip, or with speed ramps or no timed media, along
        // with locked tracks and clips that have no video neighbour before them.
        if (!found || !found->transitionIn ||
            found->transitionIn->kind == TransitionKind::dipToBlack || !isPlainTimedMedia(*found))
            continue;
        const Clip c = *found;
        if (const Track *track = findTrack(c.trackID); track && track->locked)
            continue;
        const std::optional<Clip> o = clipBefore(c);
        if (!o)
            continue;
        const double head = c.headHandle();
        // The transition is limited by the outgoing clip's length, and by the incoming length less
        // a frame so a frame remains. Nothing is done when either handle already covers it within
        // 1e-6.
        const double need = std::min({c.transitionIn->duration, o->duration, c.duration - frame});
        if (need <= std::max(head, tailHandle(*o)) + 1e-6)
            continue;
        // Rounded to whole frames. Example: at 25 fps, need 1.0 and head 0.3 give 17.5, which
        // rounds to 18 frames, or 0.72 s.
        const double shortfall = std::round(rate * (need - head)) / rate;
        if (!(shortfall > 1e-9) || !(c.duration - shortfall >= frame))
            continue;

        for (const QUuid &linked : withLinkedClips(IDSet{c.id})) {
            const Clip *l = findClip(linked);
            if (!l || !isPlainTimedMedia(*l))
                continue;
            Clip *e = editClip(linked);
            // Each linked plain clip loses the same timeline time, and the source start advances
            // by that time scaled by the clip's speed.
            e->sourceStart += shortfall * effectiveSpeed(e->speed);
            e->duration -= shortfall;
            e->fadeIn = std::min(std::max(e->fadeIn, 0.0), e->duration);
            // The fade-in stays within the duration and the fade-out within what the fade-in
            // leaves, so the two never overlap.
            e->fadeOut = std::min(std::max(e->fadeOut, 0.0), e->duration - e->fadeIn);
        }
        // c is the copy taken before trimming, so c.end() is still the old end.
        pullClips(c.trackID, c.end(), shortfall);
    }
}

std::optional<Clip> Project::videoClip(const std::optional<QUuid> &withLinkID) const {
    if (!withLinkID)
        return std::nullopt;
    for (const Clip &c : clips) {
        // Returns the first video clip sharing the link id, and none when no link id is given.
        if (c.kind == ClipKind::video && c.linkID == withLinkID)
            return c;
    }
    return std::nullopt;
}

std::optional<Clip> Project::linkedAudio(const Clip &of, const Clip &onTrackOf) const {
    if (!of.linkID)
        return std::nullopt;
    for (const Clip &c : clips) {
        // Only linked audio on the same track as onTrackOf counts, so crossfades pair audio within
        // one audio track.
        if (c.linkID == of.linkID && c.kind == ClipKind::audio && c.trackID == onTrackOf.trackID)
            return c;
    }
    return std::nullopt;
}
