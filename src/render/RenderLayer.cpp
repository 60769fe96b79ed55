/*
 * Turns a clip and its transition plan into a RenderLayer and answers per-time questions of it:
 * opacity from fades and transitions, wipe progress, and whether it hides everything beneath. The
 * active span is widened by the plan's lead-in and tail-out while fades stay measured on the
 * clip's own start and end. ScrubSource maps timeline time to source time, mirrored when reversed.
 */
#include "RenderLayer.h"

#include "render/ClipEffects.h"

#include <algorithm>
#include <cmath>

double ScrubSource::sourceTime(double t) const {
    const double s = clock.sourceTime(t - 0.0001);
    // Mirrored for reversed playback: with reversedLength 10, a clock time of 3 reads source time
    // 7.
    return reversedLength ? *reversedLength - s : s;
}

RenderLayer::RenderLayer(const Clip &clip, Source source, CubeData cube, SourceColor color,
                         const TransitionPlan &plan, std::optional<ScrubSource> scrub,
                         bool fillsCanvas)
    : start(clip.start - plan.leadIn), end(clip.end() + plan.tailOut), fadeStart(clip.start),
      fadeEnd(clip.end()), reveal(plan.reveal), conceal(plan.conceal), fadeIn(clip.fadeIn),
      fadeOut(clip.fadeOut), inCurve(clip.fadeInShape()), outCurve(clip.fadeOutShape()),
      source(std::move(source)), cube(std::move(cube)), color(color), scrub(std::move(scrub)),
      fillsCanvas(fillsCanvas) {
    // An identity transform is dropped, so later checks can treat a present transform as one that
    // moves the picture.
    if (clip.transform && !clip.transform->isIdentity())
        transform = clip.transform;
    const bool picture = clip.kind == ClipKind::video || clip.kind == ClipKind::image ||
                         clip.kind == ClipKind::solid;
    if (picture) {
        if (clip.mask && clip.mask->on)
            mask = clip.mask;
        if (clip.greenScreen && clip.greenScreen->on)
            greenScreen = clip.greenScreen;
        // A mask's own drop shadow takes precedence over the clip's.
        if (mask)
            dropShadow = mask->dropShadow();
        if (!dropShadow && clip.dropShadow && clip.dropShadow->on)
            dropShadow = clip.dropShadow;
    }
    // Only video and image clips get the hue, saturation and levels cube; solids do not.
    if (clip.kind == ClipKind::video || clip.kind == ClipKind::image) {
        std::optional<HueSaturation> hs;
        if (clip.hueSaturation && clip.hueSaturation->on)
            hs = clip.hueSaturation;
        std::optional<LevelsAdjust> lv;
        if (clip.levels && clip.levels->on)
            lv = clip.levels;
        adjust = ClipEffects::adjustCube(hs, lv);
    }
}

double RenderLayer::opacity(double t) const {
    // Time is held inside the clip's own span, so lead-in and tail-out keep the faded edge values.
    const double c = std::min(std::max(t, fadeStart), fadeEnd);
    double o = 1;
    if (fadeIn > 0)
        o = std::min(apply(inCurve, (c - fadeStart) / fadeIn), 1.0);
    if (fadeOut > 0)
        o = std::min(o, apply(outCurve, (fadeEnd - c) / fadeOut));
    if (reveal && reveal->kind != TransitionKind::wipe)
        o *= reveal->progress(t);
    if (conceal)
        o *= 1 - conceal->progress(t);
    // A NaN time must not leave the layer half drawn.
    return o >= 0 ? std::min(o, 1.0) : 0.0;
}

std::optional<double> RenderLayer::wipeProgress(double t) const {
    if (!reveal || reveal->kind != TransitionKind::wipe || !(t < reveal->end))
        return std::nullopt;
    const double p = reveal->progress(t);
    // Eased progress: p 0.25 gives 0.15625 and p 0.5 gives 0.5.
    return p * p * (3 - 2 * p);
}

bool RenderLayer::coversCanvas(double t, double opacity) const {
    if (!fillsCanvas || !(opacity >= 0.999))
        return false;
    if (mask || greenScreen || dropShadow)
        return false;
    if (wipeProgress(t))
        return false;
    if (!transform)
        return true;
    // Resolved at clip-local time, measured from fadeStart.
    const std::optional<ClipTransform> r = transform->resolved(t - fadeStart);
    if (!r)
        return true;
    if (!(r->scale >= 0.9999))
        return false;
    // A picture scaled by s overhangs each side by (s − 1)/2 and may move that far while still
    // covering; scale 1.2 allows |x| and |y| up to 0.1001.
    const double m = (r->scale - 1) * 0.5 + 0.0001;
    return std::fabs(r->x) <= m && std::fabs(r->y) <= m;
}

TimelineInstruction::TimelineInstruction(const MediaRange &timeRange, QList<RenderLayer> layers,
                                         const QList<qint32> &trackIDs,
                                         QList<CaptionLayer> captions, bool upscale, bool hdr,
                                         QSizeF canvas, QPointF offset)
    : m_timeRange(timeRange), m_layers(std::move(layers)), m_trackIDs(trackIDs),
      m_captions(std::move(captions)), m_upscale(upscale), m_hdr(hdr), m_canvas(canvas),
      m_offset(offset) {}
