/*
 * Drives the overlay shown while Magic works: one current overlay, at most one outgoing overlay
 * still fading out while a show takes over, and closed ones kept alive until the next begin().
 * Callers move an overlay through the looking, analyzing and thinking stages with look(),
 * analyze(), focus(), think() and ghosts(), which collect target rectangles, queued focus scans
 * and ghost outlines of planned clips. step() runs once per frame: it reads the clock, starts new
 * scans, ages the old ones and returns a Frame of rectangles and opacities for drawing. After
 * handOver() or leave(), step() fades everything out and closes the overlay, moving it out of the
 * shared slots and clearing the published stage.
 */
#include "magic/MagicThinking.h"

#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "magic/MagicShow.h"
#include "magic/ShowGeometry.h"
#include "platform/MainLoop.h"

#include <algorithm>
#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

namespace {

struct ThinkingStatics {
    std::shared_ptr<MagicThinking> current;
    // An overlay that handed over to a show and is still fading out its ghosts.
    std::shared_ptr<MagicThinking> outgoing;
    // Closed overlays stay alive until the next begin, so a close inside a call is safe.
    QList<std::shared_ptr<MagicThinking>> retired;
    // Run whenever an overlay's hold on input may have changed.
    std::function<void()> inputHook;
};

ThinkingStatics &thinkingStatics() {
    static ThinkingStatics s;
    return s;
}

// Assets are looked up in the geometry by this text: the id upper-cased, without braces.
QString thinkingUuidText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

bool thinkingLinkedAudio(const Clip &c) { return c.kind == ClipKind::audio && c.linkID; }

} // namespace

QString MagicThinking::stageText(Stage stage) {
    switch (stage) {
    case Stage::looking:
        return u"Looking"_s;
    case Stage::analyzing:
        return u"Analyzing"_s;
    case Stage::thinking:
        return u"Thinking"_s;
    }
    return {};
}

MagicThinking *MagicThinking::begin(EditorModel *model, const QString &label, const QColor &color) {
    ThinkingStatics &s = thinkingStatics();
    // Overlays closed since the previous begin() are freed only here.
    s.retired.clear();
    // Any earlier overlay is closed even when no new one can be shown.
    if (s.current)
        s.current->close();
    if (s.outgoing)
        s.outgoing->close();
    ShowGeometry *geometry = MagicShow::geometry();
    // Null when the work is not shown: no model, shows turned off, no geometry, or the model's
    // timeline is not on screen.
    if (!model || !MagicShow::showsWork() || !geometry || !geometry->showsTimeline(*model))
        return nullptr;
    auto overlay = std::make_shared<MagicThinking>(model, *geometry, label, color);
    // Published directly because publishStage() only speaks for the current overlay, and this one
    // is not current yet.
    MagicState::shared().setStage(stageText(Stage::looking));
    overlay->look();
    s.current = overlay;
    overlay->inputChanged();
    return overlay.get();
}

MagicThinking *MagicThinking::current() { return thinkingStatics().current.get(); }

MagicThinking *MagicThinking::outgoing() { return thinkingStatics().outgoing.get(); }

void MagicThinking::setInputHook(std::function<void()> hook) {
    thinkingStatics().inputHook = std::move(hook);
}

MagicThinking::MagicThinking(EditorModel *model, ShowGeometry &geometry, QString label,
                             QColor color, std::function<double()> clock)
    : m_model(model), m_geometry(&geometry), m_label(std::move(label)), m_color(std::move(color)),
      m_clock(std::move(clock)) {
    // Without a given clock, time is the model's main-loop media time, or always 0 without a
    // model.
    if (!m_clock) {
        MainLoop *loop = model ? &model->mainLoop() : nullptr;
        m_clock = [loop] { return loop ? loop->mediaTime() : 0.0; };
    }
    // Start, last frame and last event all begin at the same instant.
    m_t0 = m_last = m_lastEvent = m_clock();
}

bool MagicThinking::holdsInput() const {
    // Input stays held until the overlay closes, hands over, or starts a fade that has no
    // completion callback; a leave with a callback keeps holding input until it closes.
    return !m_closed && !m_handedOver && !(m_fadeFrom && !m_hasLeaveDone);
}

void MagicThinking::inputChanged() {
    if (thinkingStatics().inputHook)
        thinkingStatics().inputHook();
}

void MagicThinking::publishStage() {
    if (this == current())
        MagicState::shared().setStage(stageText(m_stage));
}

void MagicThinking::advance(Stage stage) {
    m_lastEvent = m_clock();
    // Stages only move forward, by the enum's order, and never once a fade has begun.
    if (!leaving() && int(stage) > int(m_stage)) {
        m_stage = stage;
        publishStage();
    }
}

void MagicThinking::look() {
    m_lastEvent = m_clock();
    // Library targets are only gathered while still looking; later calls just note the event time.
    if (m_model && m_stage == Stage::looking)
        m_targets = libraryTargets(std::nullopt);
}

void MagicThinking::analyze(const std::optional<QSet<QUuid>> &assets) {
    advance(Stage::analyzing);
    if (!m_model || m_stage != Stage::analyzing)
        return;
    // Targets are the visible clips, the library items and the viewer, keeping only those wider
    // and taller than 6 px.
    QList<QRectF> all = timelineTargets(assets);
    all += libraryTargets(assets);
    all.append(viewerRect());
    m_targets.clear();
    for (const QRectF &r : all)
        if (r.width() > 6 && r.height() > 6)
            m_targets.append(r);
}

void MagicThinking::think() {
    m_lastEvent = m_clock();
    if (!leaving() && m_stage != Stage::thinking) {
        m_stage = Stage::thinking;
        publishStage();
    }
}

// Keeps the part of `r` inside `container` when it covers at least `fraction` of r's area and is
// over 6 px each way; e.g. 70 of a 100-px-wide row passes 0.6, 50 does not.
std::optional<QRectF> MagicThinking::visiblePart(const QRectF &r, const QRectF &container,
                                                 double fraction) {
    const QRectF I = r.intersected(container);
    const double area = r.width() * r.height();
    if (I.isEmpty() || area <= 0 || I.width() * I.height() < fraction * area || I.width() <= 6 ||
        I.height() <= 6)
        return std::nullopt;
    return I;
}

std::optional<QRectF> MagicThinking::container() const {
    // The library list is preferred, with the whole library as fallback.
    if (const auto list = m_geometry->anchor(u"libraryList"_s))
        return list;
    return m_geometry->anchor(u"library"_s);
}

QList<QRectF> MagicThinking::libraryTargets(const std::optional<QSet<QUuid>> &assets) const {
    QList<QRectF> out;
    if (!m_model)
        return out;
    const auto box = container();
    for (const MediaAsset &asset : m_model->project().assets) {
        if (assets && !assets->contains(asset.id))
            continue;
        const auto r = m_geometry->anchor(thinkingUuidText(asset.id));
        if (!r)
            continue;
        // Without a container an asset's anchor is used whole; with one, only its visible part
        // counts.
        if (!box)
            out.append(*r);
        else if (const auto part = visiblePart(*r, *box, 0))
            out.append(*part);
    }
    return out;
}

QList<QRectF> MagicThinking::timelineTargets(const std::optional<QSet<QUuid>> &assets) const {
    QList<QRectF> out;
    if (!m_model)
        return out;
    const QRectF V = m_geometry->timelineArea();
    const Project &live = m_model->project();
    for (const Clip &c : live.clips) {
        // The asset filter only skips video and image clips; audio and other clips are always
        // kept.
        if (assets && (c.kind == ClipKind::video || c.kind == ClipKind::image) && c.assetID &&
            !assets->contains(*c.assetID))
            continue;
        const auto r = m_geometry->clipRect(c, live);
        if (!r || !r->intersects(V))
            continue;
        out.append(r->intersected(V));
    }
    return out;
}

QRectF MagicThinking::viewerRect() const {
    if (const auto v = m_geometry->anchor(u"viewer"_s))
        return *v;
    const QSizeF size = m_geometry->windowSize();
    // Without a viewer anchor or window size, a fixed rectangle stands in.
    if (size.isEmpty())
        return QRectF(300, 80, 560, 360);
    // e.g. a 1200 px wide window gives a 560 px wide viewer; never narrower than 200.
    return QRectF(300, 80, std::max(size.width() - 640, 200.0), 360);
}

void MagicThinking::focus(const QUuid &asset) {
    // A focus that arrives while still looking moves the overlay to analyzing first.
    if (m_stage == Stage::looking)
        analyze(std::nullopt);
    m_lastEvent = m_clock();
    if (leaving())
        return;
    std::optional<QRectF> R;
    if (m_model) {
        const Project &live = m_model->project();
        for (const Clip &c : live.clips) {
            // Only the first clip of the asset is tried; if less than 60 % of it is visible, the
            // library item is used instead.
            if (c.assetID != asset)
                continue;
            if (const auto r = m_geometry->clipRect(c, live))
                R = visiblePart(*r, m_geometry->timelineArea(), 0.6);
            break;
        }
    }
    if (!R) {
        const auto r = m_geometry->anchor(thinkingUuidText(asset));
        if (!r)
            return;
        const auto box = container();
        R = box ? visiblePart(*r, *box, 0) : r;
        if (!R)
            return;
    }
    // While thinking, the scan starts at once; earlier stages queue it for step() to start in
    // turn.
    if (m_stage == Stage::thinking)
        startScan(*R, sinceStart());
    else
        m_focusQueue.append(*R);
}

void MagicThinking::startScan(const QRectF &r, double t) {
    const double u = 1.0 + 0.5 * m_random.next();
    // Wider targets sweep more slowly: a 440 px rect gets k = 1.6 (clamped from 2), a 110 px rect
    // gets 0.8.
    const double k = std::clamp(r.width() / 220, 0.8, 1.6);
    m_scans.append({r, t, u * k});
    m_lastScan = t;
}

void MagicThinking::ghosts(const Project &planned) {
    advance(Stage::thinking);
    if (leaving() || m_handedOver)
        return;
    // Clips other than linked audio are visited first, so each link's birth time is recorded
    // before its audio needs it.
    QList<const Clip *> visit;
    for (const Clip &c : planned.clips)
        if (!thinkingLinkedAudio(c))
            visit.append(&c);
    for (const Clip &c : planned.clips)
        if (thinkingLinkedAudio(c))
            visit.append(&c);
    for (const Clip *c : visit) {
        // Track, start and length in hundredths of a second make the key, so a clip repeated in
        // later plans gets no second ghost.
        const QString key = thinkingUuidText(c->trackID) + u'|' +
                            QString::number(qint64(c->start * 100)) + u'|' +
                            QString::number(qint64(c->duration * 100));
        if (m_ghostKeys.contains(key))
            continue;
        const auto r = m_geometry->clipRect(*c, planned);
        if (!r || r->width() <= 3)
            continue;
        m_ghostKeys.append(key);
        double born;
        if (thinkingLinkedAudio(*c) && m_linkBorn.contains(*c->linkID)) {
            born = m_linkBorn.value(*c->linkID);
        } else {
            // Ghosts appear one after another, 0.12 s after the latest so far (or at 0.12 s for
            // the first), never earlier than now.
            double m = -1;
            for (const Ghost &g : m_ghosts)
                m = std::max(m, g.born);
            born = std::max(sinceStart(), m < 0 ? 0.12 : m + 0.12);
        }
        // Linked audio then reuses this birth time and appears together with its video.
        if (!thinkingLinkedAudio(*c) && c->linkID)
            m_linkBorn.insert(*c->linkID, born);
        m_ghosts.append({*c, planned, born, std::nullopt});
    }
}

double MagicThinking::ghostDelay() const {
    const double now = sinceStart();
    double m = now;
    if (!m_ghosts.isEmpty()) {
        m = m_ghosts.first().born;
        for (const Ghost &g : m_ghosts)
            m = std::max(m, g.born);
    }
    // Time left until the last ghost has finished drawing (0.7 s after its birth); e.g. last born
    // at 2.0 with now 2.3 gives 0.4.
    return std::max(0.0, m + 0.7 - now);
}

void MagicThinking::handOver() {
    if (m_hasLeaveDone || leaving())
        return;
    // The overlay fades but is moved to the outgoing slot, so a new begin() or show can take the
    // current slot.
    m_fadeFrom = sinceStart();
    m_handedOver = true;
    ThinkingStatics &s = thinkingStatics();
    if (s.current.get() == this) {
        s.outgoing = s.current;
        s.current.reset();
    }
    inputChanged();
}

void MagicThinking::leave(std::function<void()> then) {
    if (m_hasLeaveDone || leaving())
        return;
    m_fadeFrom = sinceStart();
    // Only a leave with a callback keeps holding input during its fade.
    m_hasLeaveDone = bool(then);
    m_leaveDone = std::move(then);
    inputChanged();
}

void MagicThinking::nudge() { m_nudged = sinceStart(); }

void MagicThinking::close() {
    if (m_closed)
        return;
    m_closed = true;
    ThinkingStatics &s = thinkingStatics();
    // Closing the current overlay always clears the stage; an outgoing one clears it only when
    // nothing current and no show is left.
    if (s.current.get() == this) {
        s.retired.append(s.current);
        s.current.reset();
        MagicState::shared().setStage(std::nullopt);
    } else if (s.outgoing.get() == this) {
        s.retired.append(s.outgoing);
        s.outgoing.reset();
        if (!s.current && !MagicShow::isRunning())
            MagicState::shared().setStage(std::nullopt);
    }
    if (s.inputHook)
        s.inputHook();
}

QList<std::array<QPointF, 3>> MagicThinking::brackets(const QRectF &r, double limit) {
    // Corner arm length is a third of the smaller side, capped at `limit`; e.g. 90×30 with limit
    // 12 gives 10. The corners sit 1.5 px outside the rect.
    const double a = std::min({r.width() / 3, limit, r.height() / 3});
    const double x0 = r.left() - 1.5;
    const double y0 = r.top() - 1.5;
    const double x1 = r.right() + 1.5;
    const double y1 = r.bottom() + 1.5;
    return {{QPointF(x0, y0 + a), QPointF(x0, y0), QPointF(x0 + a, y0)},
            {QPointF(x1 - a, y0), QPointF(x1, y0), QPointF(x1, y0 + a)},
            {QPointF(x1, y1 - a), QPointF(x1, y1), QPointF(x1 - a, y1)},
            {QPointF(x0 + a, y1), QPointF(x0, y1), QPointF(x0, y1 - a)}};
}

MagicThinking::Frame MagicThinking::step() {
    Frame frame;
    if (m_closed) {
        frame.closed = true;
        return frame;
    }
    // With reduced motion or no window the overlay closes at once, and any leave callback runs
    // after the close.
    if (m_geometry->reducedMotion() || m_geometry->windowSize().isEmpty()) {
        std::function<void()> then = std::move(m_leaveDone);
        m_leaveDone = nullptr;
        close();
        if (then)
            then();
        frame.closed = true;
        return frame;
    }
    const double now = m_clock();
    // The step is kept between 1/240 and 1/30 s, so a stalled frame cannot make the field jump.
    const double dt = std::clamp(now - m_last, 1.0 / 240, 1.0 / 30);
    m_last = now;
    const double t = now - m_t0;
    frame.t = t;

    double f = 1;
    if (!m_fadeFrom) {
        // Analysis with no events for 2.5 s and no queued focus moves on to thinking by itself.
        if (m_stage == Stage::analyzing && now - m_lastEvent > 2.5 && m_focusQueue.isEmpty())
            think();
    } else {
        // Everything fades linearly over 0.6 s from the start of the fade.
        f = std::max(0.0, 1 - (t - *m_fadeFrom) / 0.6);
    }
    frame.fade = f;

    const QSizeF size = m_geometry->windowSize();
    frame.size = size;
    frame.dimOpacity = std::min(t / 0.35, 1.0) * f;
    if (const auto B = m_geometry->anchor(u"magicButton"_s))
        frame.hole = B->adjusted(-3, -3, 3, 3);

    // A nudge gives a 0.45 s pulse: the scale peaks at 1.08 halfway, and the text alpha eases back
    // from 1 to 0.75.
    const double p = (t - m_nudged) / 0.45;
    const double n = std::max(0.0, 1 - p);
    frame.hintScale = 1 + 0.08 * n * std::sin(std::min(p, 1.0) * std::numbers::pi);
    frame.hintTextAlpha = 0.75 + 0.25 * n;
    // The hint fades in from 0.6 s to 1.0 s; a nudge can show it sooner.
    const double a = t < 0.6 ? 0 : std::min((t - 0.6) / 0.4, 1.0);
    frame.hintOpacity = f * std::max(n, a);

    const QRectF v = viewerRect();
    frame.viewer = v;
    frame.bracketOpacity = std::min(t / 0.35, 1.0) * f;

    int running = 0;
    for (const Scan &s : m_scans)
        if (t < s.start + s.sweep)
            ++running;
    const int count = int(m_targets.size());
    // A new scan starts when at most min(targets/2, 5) are sweeping, 0.25 s have passed, at least
    // 0.18 s have passed since the last scan, and not yet thinking.
    if (!leaving() && m_stage != Stage::thinking && running <= std::min(count / 2, 5) && t > 0.25 &&
        t - m_lastScan > 0.18) {
        if (!m_focusQueue.isEmpty()) {
            startScan(m_focusQueue.takeFirst(), t);
        } else if (!m_targets.isEmpty()) {
            auto scanned = [this](const QRectF &r) {
                return std::any_of(m_scans.cbegin(), m_scans.cend(),
                                   [&r](const Scan &s) { return s.rect == r; });
            };
            QList<QRectF> candidates;
            for (const QRectF &r : m_targets)
                if (!scanned(r) && !m_recent.contains(r))
                    candidates.append(r);
            // When every unscanned target was picked recently, the recent list is ignored.
            if (candidates.isEmpty())
                for (const QRectF &r : m_targets)
                    if (!scanned(r))
                        candidates.append(r);
            if (!candidates.isEmpty()) {
                // The index is clamped so a random value at the top of its range cannot pick past
                // the end.
                const auto pick = std::min(qsizetype(m_random.next() * double(candidates.size())),
                                           candidates.size() - 1);
                startScan(candidates[pick], t);
                m_recent.append(candidates[pick]);
                // The overlay remembers about two thirds of the targets as recent; e.g. 9 targets
                // keep 6, with never fewer than 1.
                if (m_recent.size() > std::max(1, 2 * count / 3))
                    m_recent.removeFirst();
            }
        }
    }

    for (const Scan &s : m_scans) {
        const double q = std::clamp((t - s.start) / s.sweep, 0.0, 1.0);
        const double e = std::max(0.0, t - s.start - s.sweep);
        Frame::ScanDraw d;
        d.rect = s.rect;
        d.box = QRectF(s.rect.x(), s.rect.y(), q * s.rect.width(), s.rect.height());
        d.bar = QRectF(s.rect.x() + q * s.rect.width() - 0.75, s.rect.y(), 1.5, s.rect.height());
        // The box stays solid while sweeping, then fades over 0.3 s; the brackets fade in over
        // 0.15 s and fade out from 0.25 s to 0.55 s after the sweep.
        d.boxOpacity = t - s.start < s.sweep ? f : f * std::max(0.0, 1 - e / 0.3);
        d.bracketOpacity =
            f * std::clamp(1 - (e - 0.25) / 0.3, 0.0, 1.0) * std::min((t - s.start) / 0.15, 1.0);
        d.viewer = s.rect == v;
        frame.scans.append(d);
    }
    // A scan is dropped 0.55 s after its sweep ends, once its brackets are gone.
    m_scans.erase(std::remove_if(m_scans.begin(), m_scans.end(),
                                 [t](const Scan &s) { return s.start + s.sweep + 0.55 < t; }),
                  m_scans.end());

    const double target = m_stage == Stage::thinking ? 1 : 0;
    // The thinking field fades in slowly (rate 1.2) and out faster (rate 3), eased by frame time.
    const double k = target > m_fieldAlpha ? 1.2 : 3;
    m_fieldAlpha += (target - m_fieldAlpha) * std::min(dt * k, 1.0);
    frame.fieldOpacity = m_fieldAlpha > 0.01 ? f * m_fieldAlpha : 0;
    frame.fieldTime = t;
    frame.tint = m_color;

    const Project *live = m_handedOver && m_model ? &m_model->project() : nullptr;
    const bool showing = MagicShow::isRunning();
    for (Ghost &g : m_ghosts) {
        // After handing over, a ghost lands when the live project has a clip on its track within
        // 0.02 s in start and length, or as soon as no show runs.
        if (m_handedOver && !g.landed) {
            bool arrived = false;
            if (live)
                for (const Clip &c : live->clips)
                    if (c.trackID == g.clip.trackID && std::abs(c.start - g.clip.start) <= 0.02 &&
                        std::abs(c.duration - g.clip.duration) <= 0.02) {
                        arrived = true;
                        break;
                    }
            if (arrived || !showing)
                g.landed = t;
        }
        Frame::GhostDraw d;
        if (const auto r = m_geometry->clipRect(g.clip, g.project))
            d.rect = r->adjusted(1, 3, -1, -3);
        d.progress = std::clamp((t - g.born) / 0.7, 0.0, 1.0);
        d.dashPhase = -24 * t;
        // A landed ghost fades over 0.3 s; before handover it follows the overall fade.
        d.opacity = m_handedOver ? std::max(0.0, 1 - (t - g.landed.value_or(t)) / 0.3) : f;
        d.fillOpacity = d.opacity * std::max(0.0, (d.progress - 0.6) / 0.4);
        frame.ghosts.append(d);
    }

    // Measured from a fresh clock reading, not the frame's `t`.
    const double after = (m_clock() - m_t0) - m_fadeFrom.value_or(0);
    // A handed-over overlay closes only after its 0.6 s fade and after every ghost has landed and
    // faded out.
    if (m_handedOver && m_fadeFrom && after >= 0.6 &&
        std::all_of(m_ghosts.cbegin(), m_ghosts.cend(),
                    [t](const Ghost &g) { return g.landed && t >= *g.landed + 0.3; })) {
        close();
        frame.closed = true;
    } else if (!m_handedOver && m_fadeFrom && after >= 0.6) {
        // A left overlay closes after its fade, then runs its callback with the overlay already
        // out of the shared slots.
        std::function<void()> then = std::move(m_leaveDone);
        m_leaveDone = nullptr;
        close();
        frame.closed = true;
        if (then)
            then();
    }
    return frame;
}
