// Agents' cursors parked over the editor between their live edits: one per agent name, where
// its last show's cursor stood, bobbing gently and fading out over the last half second of
// 12.5 seconds, until the agent's next edit takes it back. A model only: a widget over the
// editor window draws `poses()` after each `changed`. One shared instance; main thread only.
//
// The 33 ms timer runs only while a cursor is parked. With reduced motion nothing is parked
// and a tick clears what was.
#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class AgentPresence : public QObject {
    Q_OBJECT
  public:
    // What to draw of one parked cursor at the last tick.
    struct Pose {
        QString name;
        QColor color;
        QPointF cursor; // the arrow's tip
        QPointF tag;    // the name tag's top-left corner; the tag is 16 points high
        double opacity = 1;
        friend bool operator==(const Pose &, const Pose &) = default;
    };

    static AgentPresence &shared();
    explicit AgentPresence(QObject *parent = nullptr);

    // Seconds of a monotonic clock; tests set their own.
    void setClock(std::function<double()> clock);
    // The desktop's reduced-motion wish; by default the registered show window's.
    void setReducedMotion(std::function<bool()> reduced);

    // Parks `name`'s cursor at `at` (the window's coordinates) over `window`; a name parked
    // already moves and starts its 12.5 seconds again. Nothing when Magic does not show work.
    void park(const QString &name, const QColor &color, QObject *window, QPointF at);
    // Takes `name`'s cursor away; where it was, or none.
    std::optional<QPointF> remove(const QString &name);
    // One animation step: bob, fade, drop the expired.
    void tick();

    QObject *host() const { return m_host; }
    QList<Pose> poses() const;
    bool isParked(const QString &name) const { return m_parked.contains(name); }
    qsizetype parkedCount() const { return m_parked.size(); }
    bool timerRunning() const { return m_timer.isActive(); }

    // -6 ... 6 from the name, fixed while the program runs.
    static int phase(const QString &name);

    static constexpr double lifetime = 12.5;
    static constexpr int tickMs = 33;

  signals:
    // The poses changed; the widget repaints what moved.
    void changed();

  private:
    struct Parked {
        QColor color;
        QPointF at;
        double since = 0;
        int phase = 0;
        Pose pose;
    };

    double now() const;
    bool reduced() const;
    void clear();

    QPointer<QObject> m_host;
    bool m_hadHost = false;
    QHash<QString, Parked> m_parked;
    QStringList m_order; // parking order, so later parks draw on top
    QTimer m_timer;
    std::function<double()> m_clock;
    std::function<bool()> m_reduced;
};
