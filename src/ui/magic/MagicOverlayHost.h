// The editor window's side of Magic's overlays: it answers the show's and the thinking
// overlay's questions about the window (ShowGeometry over the real anchors and the timeline
// canvas), carries the show overlay and the thinking overlay as child widgets over the whole
// window, and holds the input lock while a run holds the window. One per main window; it
// registers itself as the geometry Magic shows play over. Main thread only.
#pragma once

#include "magic/ShowGeometry.h"
#include "ui/magic/MagicLockFilter.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class ShowOverlay;
class ThinkingOverlay;
class TimelineSurface;

class MagicOverlayHost : public QObject, public ShowGeometry {
    Q_OBJECT
  public:
    explicit MagicOverlayHost(QWidget *window);
    ~MagicOverlayHost() override;

    ShowOverlay *showOverlay() const { return m_show; }
    ThinkingOverlay *thinkingOverlay() const { return m_thinking; }
    MagicLockFilter *lock() const { return m_lock; }
    // The lock's mode follows what now holds the window: a show, an agent's show, the thinking
    // overlay, or nothing.
    void syncLock();
    // One frame of the thinking overlay (its timer calls this).
    void stepThinking();

    // ShowGeometry
    bool showsTimeline(const EditorModel &model) const override;
    bool windowSeen() const override;
    QSizeF windowSize() const override;
    bool reducedMotion() const override;
    std::optional<QRectF> anchor(const QString &key) const override;
    QRectF timelineArea() const override;
    std::optional<QRectF> clipRect(const Clip &clip, const Project &project) const override;
    double timeX(double time) const override;
    std::optional<QRectF> assetRect(const QUuid &asset) const override;
    bool assetListed(const QUuid &asset) const override;
    void draw(const ShowFrame &frame) override;

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

  private:
    TimelineSurface *canvas() const;
    bool decide(MagicLock::Verdict verdict, bool press);

    QPointer<QWidget> m_window;
    ShowOverlay *m_show = nullptr;
    ThinkingOverlay *m_thinking = nullptr;
    MagicLockFilter *m_lock = nullptr;
    QTimer m_thinkingTimer;
};
