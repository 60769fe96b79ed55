/*
 * Keeps named agent cursors parked at points over the show's window and animates them on a precise
 * timer. park records or refreshes an entry and starts the timer. Each tick drops entries older
 * than lifetime, computes a bobbing pose for the rest, and emits changed. poses returns them in
 * park order, latest last. The clock and the reduced-motion check can be replaced through setters.
 */
#include "magic/AgentPresence.h"

#include "magic/MagicShow.h"
#include "magic/ShowGeometry.h"

#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

AgentPresence &AgentPresence::shared() {
    // Allocated once and never freed.
    static AgentPresence *presence = new AgentPresence();
    return *presence;
}

AgentPresence::AgentPresence(QObject *parent) : QObject(parent) {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(tickMs);
    connect(&m_timer, &QTimer::timeout, this, &AgentPresence::tick);
}

void AgentPresence::setClock(std::function<double()> clock) { m_clock = std::move(clock); }

void AgentPresence::setReducedMotion(std::function<bool()> reduced) {
    m_reduced = std::move(reduced);
}

double AgentPresence::now() const {
    if (m_clock)
        return m_clock();
    // Seconds since the first call that needed the default clock.
    static QElapsedTimer started = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return double(started.nsecsElapsed()) / 1e9;
}

bool AgentPresence::reduced() const {
    if (m_reduced)
        return m_reduced();
    const ShowGeometry *geometry = MagicShow::geometry();
    return geometry && geometry->reducedMotion();
}

// A per-name offset into the sine, so cursors parked together do not bob in step.
int AgentPresence::phase(const QString &name) { return int(qint64(qHash(name)) % 7); }

void AgentPresence::park(const QString &name, const QColor &color, QObject *window, QPointF at) {
    if (!MagicShow::showsWork() || (m_reduced && m_reduced()))
        return;
    if (window && m_host != window) {
        // The cursors follow to the window the latest show played over.
        m_host = window;
        m_hadHost = true;
    }
    m_order.removeAll(name);
    m_order.append(name);
    // Parking again restarts the lifetime and moves the name to the end, so poses() lists it last.
    m_parked.insert(name, Parked{color, at, now(), phase(name), {}});
    // Ticks at once, so the new cursor has a pose before the first timer interval.
    tick();
    if (!m_parked.isEmpty() && !m_timer.isActive())
        m_timer.start();
}

std::optional<QPointF> AgentPresence::remove(const QString &name) {
    const auto it = m_parked.constFind(name);
    if (it == m_parked.cend())
        return std::nullopt;
    const QPointF at = it->at;
    m_parked.erase(it);
    m_order.removeAll(name);
    emit changed();
    return at;
}

void AgentPresence::clear() {
    const bool had = !m_parked.isEmpty();
    m_parked.clear();
    m_order.clear();
    m_timer.stop();
    if (had)
        emit changed();
}

void AgentPresence::tick() {
    if (reduced()) {
        clear();
        return;
    }
    // Once a host was set and has since been destroyed, poses freeze and nothing is emitted until
    // a park sets a new host.
    if (m_hadHost && !m_host)
        return;
    const double t = now();
    for (auto it = m_parked.begin(); it != m_parked.end();) {
        const double age = t - it->since;
        if (age > lifetime) {
            m_order.removeAll(it.key());
            it = m_parked.erase(it);
            continue;
        }
        // The bob is ±2 px at 2.2 rad/s, and the label point sits 10 px right and 18 px down.
        // Opacity stays 1 until the last half second, then falls: 0.25 s left gives 0.5.
        const double bob = 2 * std::sin(t * 2.2 + it->phase);
        const QPointF cursor(it->at.x(), it->at.y() + bob);
        it->pose = Pose{it.key(), it->color, cursor, QPointF(cursor.x() + 10, cursor.y() + 18),
                        std::clamp((lifetime - age) * 2, 0.0, 1.0)};
        ++it;
    }
    if (m_parked.isEmpty())
        m_timer.stop();
    emit changed();
}

QList<AgentPresence::Pose> AgentPresence::poses() const {
    QList<Pose> out;
    out.reserve(m_order.size());
    for (const QString &name : m_order)
        out.append(m_parked.value(name).pose);
    return out;
}
