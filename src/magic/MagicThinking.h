// The thinking overlay's state while a Magic request is worked out: the stage (looking,
// analysing, thinking; it only rises), the places scans sweep over, the scans themselves, the
// dot field's visibility, the hint that pulses on refused input, and ghosts of planned clips
// that draw themselves on the timeline. `step(now)` advances it one display frame and answers
// what to draw; the window's overlay paints that. Places come from the registered
// ShowGeometry (anchors, the canvas), in overlay space.
//
// One overlay is live at a time (`current`); one handed over to a show may still be finishing
// (`outgoing`). Main thread only. Times are the model's main-loop media clock unless a test
// sets another clock.
#pragma once

#include "magic/SeededRandom.h"
#include "model/Project.h"

#include <QColor>
#include <QList>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class EditorModel;
class ShowGeometry;

class MagicThinking {
  public:
    enum class Stage { looking, analyzing, thinking };
    static QString stageText(Stage stage);

    struct Scan {
        QRectF rect;
        double start = 0;
        double sweep = 1;
    };
    struct Ghost {
        Clip clip;
        Project project;
        double born = 0;
        std::optional<double> landed;
    };

    // What one frame draws.
    struct Frame {
        double t = 0;    // seconds since start
        double fade = 1; // 1 while live, falling to 0 over 0.6 s while leaving
        double dimOpacity = 0;
        std::optional<QRectF> hole; // the lit Magic button, grown by 3
        QSizeF size;
        QRectF viewer;
        double bracketOpacity = 0;
        double hintOpacity = 0;
        double hintScale = 1;
        double hintTextAlpha = 0.75;
        struct ScanDraw {
            QRectF rect;
            QRectF box;
            QRectF bar;
            double boxOpacity = 0;
            double bracketOpacity = 0;
            bool viewer = false;
        };
        QList<ScanDraw> scans;
        double fieldOpacity = 0;
        double fieldTime = 0;
        QColor tint;
        struct GhostDraw {
            QRectF rect;
            double progress = 0;
            double dashPhase = 0;
            double opacity = 0;
            double fillOpacity = 0;
        };
        QList<GhostDraw> ghosts;
        bool closed = false;
    };

    // Shows a new overlay over the window the registered geometry describes, closing any
    // earlier one; none when Magic shows no work or no visible window shows `model`.
    static MagicThinking *begin(EditorModel *model, const QString &label, const QColor &color);
    static MagicThinking *current();
    static MagicThinking *outgoing();
    // Called whenever an overlay starts or stops holding input (the window's lock follows).
    static void setInputHook(std::function<void()> hook);

    // Made by begin(); public for tests that drive one with their own clock.
    MagicThinking(EditorModel *model, ShowGeometry &geometry, QString label, QColor color,
                  std::function<double()> clock = {});

    void look();
    void analyze(const std::optional<QSet<QUuid>> &assets = std::nullopt);
    void focus(const QUuid &asset);
    void think();
    // Ghosts of the clips of `planned` that have none yet.
    void ghosts(const Project &planned);
    // Seconds until the newest ghost has drawn itself.
    double ghostDelay() const;
    void handOver();
    // Fades out over 0.6 s, then closes and runs `then`. Without `then` input is free at once.
    void leave(std::function<void()> then = {});
    void close();
    // A refused event: the hint pulses.
    void nudge();

    Frame step();

    Stage stage() const { return m_stage; }
    bool leaving() const { return m_fadeFrom.has_value(); }
    bool handedOver() const { return m_handedOver; }
    bool closed() const { return m_closed; }
    // The input lock is held: live, or leaving with a completion still to run.
    bool holdsInput() const;
    const QList<QRectF> &targets() const { return m_targets; }
    const QList<QRectF> &focusQueue() const { return m_focusQueue; }
    const QList<Scan> &scans() const { return m_scans; }
    const QList<Ghost> &ghostList() const { return m_ghosts; }
    QRectF viewerRect() const;
    const QColor &color() const { return m_color; }
    const QString &label() const { return m_label; }
    double sinceStart() const { return m_clock() - m_t0; }

    // Brackets around `r` with arms of at most `limit`: four open strokes of three points.
    static QList<std::array<QPointF, 3>> brackets(const QRectF &r, double limit);
    // r ∩ container when at least `fraction` of r shows and it is over 6 wide and tall.
    static std::optional<QRectF> visiblePart(const QRectF &r, const QRectF &container,
                                             double fraction);

  private:
    void advance(Stage stage);
    void publishStage();
    QList<QRectF> libraryTargets(const std::optional<QSet<QUuid>> &assets) const;
    QList<QRectF> timelineTargets(const std::optional<QSet<QUuid>> &assets) const;
    std::optional<QRectF> container() const;
    void startScan(const QRectF &r, double t);
    void inputChanged();

    QPointer<EditorModel> m_model;
    ShowGeometry *m_geometry;
    QString m_label;
    QColor m_color;
    std::function<double()> m_clock;
    SeededRandom m_random{7};
    double m_t0 = 0;
    double m_last = 0;
    Stage m_stage = Stage::looking;
    QList<QRectF> m_targets;
    QList<QRectF> m_focusQueue;
    QList<Scan> m_scans;
    QList<QRectF> m_recent;
    double m_lastScan = -1;
    QList<Ghost> m_ghosts;
    QStringList m_ghostKeys;
    QHash<QUuid, double> m_linkBorn;
    double m_fieldAlpha = 0;
    double m_lastEvent = 0;
    bool m_handedOver = false;
    double m_nudged = -10;
    std::optional<double> m_fadeFrom;
    std::function<void()> m_leaveDone;
    bool m_hasLeaveDone = false;
    bool m_closed = false;
};
