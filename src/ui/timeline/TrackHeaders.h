// The column of track headers left of the timeline canvas: one header per track row (label,
// mute/solo or visibility, lock, and for sound tracks the level pill and a level meter), the
// caption lane's header, the two add-track buttons and a cap over the ruler band. It builds
// the same TimelineLayout as the canvas and follows its vertical scroll; headers are kept by
// track id and updated in place. Every change goes through the tab's EditorModel.
//
// Main thread only.
#pragma once

#include "model/Project.h"

#include <QAbstractButton>
#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class EditorModel;
class GainPill;
class LevelMeter;
class MotionValue;
class QMenu;

// A switch key of the headers: a symbol (MiniKey) or a letter (LetterToggle), 20 × 20.
class HeaderKey : public QAbstractButton {
    Q_OBJECT
  public:
    // A letter key is drawn filled with `onColor` while on; a symbol key with the text colour.
    // The colour is looked up at each paint, so a theme change shows at once.
    HeaderKey(QString face, bool letter, QColor (*onColor)(), QWidget *parent = nullptr);
    void setLetter(bool letter) { m_letter = letter; }
    void setState(const QString &face, bool on, const QString &help);
    bool isOn() const { return m_on; }
    QString face() const { return m_face; }
    QSize sizeHint() const override { return {20, 20}; }
    // How far the hover highlight has faded in, 0 to 1 (the hover cue's 0.12 s).
    double hoverAmount() const;

  protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

  private:
    QString m_face;
    bool m_letter;
    QColor (*m_onColor)();
    bool m_on = false;
    MotionValue *m_hover;
};

class TrackHeader : public QWidget {
    Q_OBJECT
  public:
    TrackHeader(EditorModel &model, QWidget *parent = nullptr);
    void setTrack(const Track &track, const QString &label, bool canDelete);
    const Track &track() const { return m_track; }
    QString label() const { return m_label; }
    bool isDimmed() const;
    HeaderKey *firstKey() const { return m_first; }
    HeaderKey *secondKey() const { return m_second; }
    HeaderKey *lockKey() const { return m_lock; }
    GainPill *gainPill() const { return m_pill; }
    // The track's level meter: 6 wide, 8 points from the top and bottom.
    LevelMeter *meter() const { return m_meter; }
    std::unique_ptr<QMenu> contextMenu();
    // Where the arrow beside the label stands while the track ducks under another; its tooltip
    // is "Ducks under another track". Empty otherwise.
    QRectF duckArrowRect() const;

  protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;

  private:
    void toggle(const std::function<void(Track &)> &flip);

    EditorModel &m_model;
    Track m_track;
    QString m_label;
    bool m_canDelete = false;
    HeaderKey *m_first;
    HeaderKey *m_second;
    HeaderKey *m_lock;
    GainPill *m_pill;
    LevelMeter *m_meter;
};

class TrackHeaders : public QWidget {
    Q_OBJECT
  public:
    explicit TrackHeaders(EditorModel &model, QWidget *parent = nullptr);
    QList<TrackHeader *> headers() const;
    TrackHeader *header(const QUuid &track) const { return m_headers.value(track); }
    QWidget *captionHeader() const { return m_caption; }
    QAbstractButton *addVideo() const { return m_addVideo; }
    QAbstractButton *addAudio() const { return m_addAudio; }
    // Lays the column out again from the model.
    void relayout();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

  private:
    EditorModel &m_model;
    QHash<QUuid, TrackHeader *> m_headers;
    QWidget *m_caption;
    QAbstractButton *m_addVideo;
    QAbstractButton *m_addAudio;
    QWidget *m_cap;
    bool m_pending = false;
};
