/*
 * Connects one window to Magic's show and thinking overlays. It creates the show overlay, the
 * thinking overlay and the lock filter as children of the window. It registers itself as
 * MagicShow's geometry and answers geometry questions from the current timeline surface, but only
 * when that surface lives in this window. draw() forwards each show frame and then re-syncs the
 * lock. syncLock() picks the lock mode and starts or stops a 16 ms timer that steps the thinking
 * overlay.
 */
#include "ui/magic/MagicOverlayHost.h"

#include "editor/EditorModel.h"
#include "magic/MagicShow.h"
#include "magic/MagicThinking.h"
#include "magic/ShowRun.h"
#include "ui/kit/MagicAnchors.h"
#include "ui/kit/NativeMotion.h"
#include "ui/magic/AgentCursors.h"
#include "ui/magic/ShowOverlay.h"
#include "ui/magic/ThinkingOverlay.h"
#include "ui/timeline/TimelineSurface.h"

#include <QEvent>

MagicOverlayHost::MagicOverlayHost(QWidget *window)
    : QObject(window), m_window(window), m_show(new ShowOverlay(window)),
      m_thinking(new ThinkingOverlay(window)), m_lock(new MagicLockFilter(window, this)) {
    // The filter asks decide() about each input it intercepts, passing the verdict and whether the
    // input is a press.
    m_lock->setHandler([this](MagicLock::Verdict v, bool press) { return decide(v, press); });
    // The window's resizes are watched so visible overlays keep covering the whole window.
    window->installEventFilter(this);
    new AgentCursors(window);
    m_thinkingTimer.setTimerType(Qt::PreciseTimer);
    // 16 ms gives about 60 thinking frames per second.
    m_thinkingTimer.setInterval(16);
    connect(&m_thinkingTimer, &QTimer::timeout, this, &MagicOverlayHost::stepThinking);
    MagicShow::setGeometry(this);
    MagicShow::setThinkingShown([] { return MagicThinking::current() != nullptr; });
    // When the thinking state changes whether it holds input, the lock mode is recomputed.
    MagicThinking::setInputHook([this] { syncLock(); });
}

MagicOverlayHost::~MagicOverlayHost() {
    // The hook is cleared first so MagicThinking cannot call into a host being destroyed.
    MagicThinking::setInputHook({});
    // Only the host still registered tears down: it finishes the current show, then clears the
    // geometry and the thinking predicate. Another host's registration is left alone.
    if (MagicShow::geometry() == this) {
        if (ShowRun *show = MagicShow::current())
            show->finish();
        MagicShow::setGeometry(nullptr);
        MagicShow::setThinkingShown({});
    }
}

TimelineSurface *MagicOverlayHost::canvas() const {
    TimelineSurface *c = TimelineSurface::current();
    // TimelineSurface::current() may belong to another window; only this window's surface is used.
    return c && c->surfaceWidget()->window() == m_window ? c : nullptr;
}

bool MagicOverlayHost::showsTimeline(const EditorModel &model) const {
    const TimelineSurface *c = canvas();
    // The model is matched by address, so only the very instance the surface shows counts.
    return c && &c->model() == &model && m_window && m_window->isVisible();
}

bool MagicOverlayHost::windowSeen() const {
    return m_window && m_window->isVisible() && !m_window->isMinimized();
}

QSizeF MagicOverlayHost::windowSize() const {
    return m_window ? QSizeF(m_window->size()) : QSizeF();
}

bool MagicOverlayHost::reducedMotion() const { return NativeMotion::reduced(); }

std::optional<QRectF> MagicOverlayHost::anchor(const QString &key) const {
    return MagicAnchors::frame(key, m_window);
}

QRectF MagicOverlayHost::timelineArea() const {
    TimelineSurface *c = canvas();
    // Without a canvas the timeline is taken as the window's lower 40%; a 1000 px tall window
    // gives y 600, height 400.
    if (!c)
        return QRectF(0, windowSize().height() * 0.6, windowSize().width(),
                      windowSize().height() * 0.4);
    const QWidget *w = c->surfaceWidget();
    // The surface widget's own rect is shifted by its offset inside the window, giving window
    // coordinates.
    return QRectF(w->rect()).translated(w->mapTo(w->window(), QPoint(0, 0)));
}

std::optional<QRectF> MagicOverlayHost::clipRect(const Clip &clip, const Project &project) const {
    const TimelineSurface *c = canvas();
    return c ? c->windowRect(clip, project) : std::nullopt;
}

double MagicOverlayHost::timeX(double time) const {
    const TimelineSurface *c = canvas();
    return c ? c->windowPoint(time).x() : 0;
}

std::optional<QRectF> MagicOverlayHost::assetRect(const QUuid &asset) const {
    // Asset anchors are keyed by the UUID in upper case without braces.
    return anchor(asset.toString(QUuid::WithoutBraces).toUpper());
}

bool MagicOverlayHost::assetListed(const QUuid &asset) const {
    const auto r = assetRect(asset);
    const auto list = anchor(QStringLiteral("libraryList"));
    // An asset counts as listed only when both frames exist and the asset frame's centre lies
    // inside the library list's frame.
    return r && list && list->contains(r->center());
}

void MagicOverlayHost::draw(const ShowFrame &frame) {
    m_show->drawFrame(frame);
    if (frame.marksChanged)
        if (TimelineSurface *c = canvas())
            c->setMagicMarks(frame.last ? MagicMarks() : frame.marks);
    syncLock();
    if (frame.last)
        // The show's end is decided after this frame; look again once it has let go.
        QTimer::singleShot(0, this, &MagicOverlayHost::syncLock);
}

void MagicOverlayHost::syncLock() {
    using Mode = MagicLockFilter::Mode;
    // A running show outranks thinking: performer mode if the show has a performer, else show
    // mode; thinking mode only when it holds input; otherwise off.
    Mode mode = Mode::off;
    const ShowRun *show = MagicShow::current();
    if (show && !show->isDone())
        mode = show->performer() ? Mode::performer : Mode::show;
    else if (const MagicThinking *t = MagicThinking::current(); t && t->holdsInput())
        mode = Mode::thinking;
    m_lock->setMode(mode);
    // The timer keeps running while either a live or an outgoing thinking overlay exists.
    const bool thinking = MagicThinking::current() || MagicThinking::outgoing();
    if (thinking && !m_thinkingTimer.isActive()) {
        m_thinkingTimer.start();
        // The first frame is drawn at once rather than 16 ms later.
        stepThinking();
    } else if (!thinking && m_thinkingTimer.isActive()) {
        m_thinkingTimer.stop();
        // On stopping, one closed frame is drawn so the overlay clears.
        MagicThinking::Frame closed;
        closed.closed = true;
        m_thinking->drawFrame(closed);
    }
}

void MagicOverlayHost::stepThinking() {
    MagicThinking *t = MagicThinking::current();
    MagicThinking *out = MagicThinking::outgoing();
    // A handed-over overlay finishes its ghosts under the show; the live one draws on top.
    if (out) {
        const MagicThinking::Frame frame = out->step();
        // The outgoing overlay is always stepped so it advances, but its frame is drawn only when
        // no live overlay exists.
        if (!t)
            m_thinking->drawFrame(frame);
    }
    if (t)
        m_thinking->drawFrame(t->step());
    // Once stepping has left neither overlay, syncLock stops the timer and draws the closed frame.
    if (!MagicThinking::current() && !MagicThinking::outgoing())
        syncLock();
}

bool MagicOverlayHost::decide(MagicLock::Verdict verdict, bool press) {
    ShowRun *show = MagicShow::current();
    // A running show decides every input; the verdict is converted by its integer value, so the
    // two Verdict enums are relied on to match.
    if (show && !show->isDone())
        return show->handleInput(press ? ShowRun::Input::press : ShowRun::Input::other,
                                 ShowRun::Verdict(int(verdict)));
    // With no running show: pass returns true, stop ends every show, and blocked nudges the live
    // thinking overlay; both of the last two return false.
    switch (verdict) {
    case MagicLock::Verdict::pass:
        return true;
    case MagicLock::Verdict::stop:
        MagicShow::stopAll();
        return false;
    case MagicLock::Verdict::blocked:
        if (MagicThinking *t = MagicThinking::current())
            t->nudge();
        return false;
    }
    return false;
}

bool MagicOverlayHost::eventFilter(QObject *watched, QEvent *event) {
    // Only overlays currently visible are resized here; returning false lets the window handle its
    // resize as usual.
    if (watched == m_window && event->type() == QEvent::Resize) {
        if (m_show->isVisible())
            m_show->setGeometry(m_window->rect());
        if (m_thinking->isVisible())
            m_thinking->setGeometry(m_window->rect());
    }
    return false;
}
