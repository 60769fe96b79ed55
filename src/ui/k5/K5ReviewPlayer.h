// The reference review's preview: one local video file on a CompositionPlayer, its picture
// shown by a small widget. Seeks are exact; the file is opened on the work pool, and a seek
// asked before it is open lands once it is. No sound: the review compares pictures.
//
// Main thread only.
#pragma once

#include "k5/reference/K5ReferenceReview.h"

#include <QImage>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <memory>

class CompositionPlayer;
class PlayerItem;
class VideoOutput;

class K5ReviewPlayer : public QObject, public K5ReviewPreview {
    Q_OBJECT
  public:
    explicit K5ReviewPlayer(const QString &path, QObject *parent = nullptr);
    ~K5ReviewPlayer() override;

    void pause() override;
    void seek(double seconds) override;
    double currentTime() const override;
    void togglePlayback();
    bool isPlaying() const { return m_playing; }
    bool isReady() const { return m_item != nullptr; }
    // The picture last drawn; null before the first.
    const QImage &frame() const { return m_frame; }

  signals:
    void frameChanged();
    void readyChanged();

  private:
    void install(const std::shared_ptr<PlayerItem> &item, double duration);
    void tick();

    std::unique_ptr<CompositionPlayer> m_player;
    std::shared_ptr<PlayerItem> m_item;
    std::shared_ptr<VideoOutput> m_output;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QTimer m_ticks;
    QImage m_frame;
    double m_time = 0; // the seek target until the file is open
    double m_duration = 0;
    bool m_playing = false;
};

// Draws the player's picture fitted into itself on black.
class K5ReviewPlayerView : public QWidget {
    Q_OBJECT
  public:
    explicit K5ReviewPlayerView(QWidget *parent = nullptr);
    void setPlayer(K5ReviewPlayer *player);

  protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;

  private:
    K5ReviewPlayer *m_player = nullptr;
    QMetaObject::Connection m_connection;
};
