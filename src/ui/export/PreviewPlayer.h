// Plays what an export will write, small: the project built as the export builds it (the same
// composition, video composition and mix), at most 960 pixels on its longer side and without
// upscaling, its picture on a composition player and its sound on an audio stream whose clock
// the picture follows. It starts at the editor's playhead, reports its position 30 times a
// second and rewinds to the start when it plays out. Main thread only; the player's end comes
// back on the main loop.
#pragma once

#include "model/Project.h"

#include <QImage>
#include <QObject>
#include <QTimer>

#include <memory>
#include <optional>

class AudioStream;
class CompositionPlayer;
class EditorModel;
class PlayerItem;
class VideoOutput;

class PreviewPlayer : public QObject {
    Q_OBJECT
  public:
    explicit PreviewPlayer(QObject *parent = nullptr);
    ~PreviewPlayer() override;

    bool isPlaying() const { return m_isPlaying; }
    bool isReady() const { return m_isReady; }
    double progress() const { return m_progress; }
    double duration() const { return m_duration; }
    double startTime() const { return m_startTime; }
    QSize renderSize() const { return m_renderSize; }
    // The picture at the present position; null until the first frame is drawn.
    const QImage &frame() const { return m_frame; }

    // Synchronous: after a build that gives something, the item is installed, the player is
    // ready and paused at the start point. A build that gives nothing leaves the former item.
    void load(EditorModel &model, const Project &project);
    void togglePlayback();
    void seek(double fraction);
    void stop();

  signals:
    void stateChanged();
    void progressChanged();
    void frameChanged();

  private:
    void tick();
    void playedToEnd();
    void startAt(double time);
    void pausePlayers();

    std::unique_ptr<AudioStream> m_audio;
    std::unique_ptr<CompositionPlayer> m_player;
    std::shared_ptr<PlayerItem> m_item;
    std::shared_ptr<VideoOutput> m_output;
    QTimer m_ticks;
    bool m_isPlaying = false;
    bool m_isReady = false;
    bool m_hasSound = false;
    double m_progress = 0;
    double m_duration = 0;
    double m_startTime = 0;
    QSize m_renderSize;
    QImage m_frame;
    // Lets the player's end, which comes back through the main loop, find out whether this
    // object and its item are still the ones it was made for.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};
