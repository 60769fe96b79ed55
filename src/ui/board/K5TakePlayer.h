// Plays a take, or two takes in step, in the shot detail: the first take (primary) drives the
// transport and is the only one that can be heard; the second (secondary) is shown to its left
// and follows silently. Each take is a one-file composition on its own composition player; both
// players count host time on the sound stream's clock and start from one host time, so they
// stay together without pulling. Frames are painted fitted into black pictures with captions.
//
// Loading checks that both files are readable regular files, then measures them off the main
// thread; the common length is the shorter. A new pair of files makes a new player; destroying
// it stops and releases both players. Main thread only.
#pragma once

#include "k5/board/K5BoardTakes.h"
#include "platform/av/AvAsset.h"

#include <QImage>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <optional>

class AudioDevice;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;

// One picture: black, the take's frame fitted inside, the caption in its top-left corner.
class K5TakePicture : public QWidget {
    Q_OBJECT
  public:
    K5TakePicture(const QString &caption, const QUrl &file, QWidget *parent = nullptr);
    QString caption() const { return m_caption; }
    // `time`: the item time the frame was drawn for (negative when none).
    void setFrame(const QImage &frame, double time = -1);
    const QImage &frame() const { return m_frame; }
    double frameTime() const { return m_frameTime; }
    QSize sizeHint() const override { return {320, 180}; }

  signals:
    // A frame set with a time reached the screen for the first time.
    void painted(double time);

  protected:
    void paintEvent(QPaintEvent *event) override;

  private:
    QString m_caption;
    QImage m_frame;
    double m_frameTime = -1;
    double m_paintedTime = -1;
};

class K5TakePlayer : public QWidget {
    Q_OBJECT
  public:
    K5TakePlayer(QUrl primary, std::optional<QUrl> secondary, QString primaryLabel,
                 QString secondaryLabel, QWidget *parent = nullptr,
                 std::shared_ptr<AudioDevice> device = nullptr);
    ~K5TakePlayer() override;

    const QUrl &primary() const { return m_primary; }
    const std::optional<QUrl> &secondary() const { return m_secondary; }
    const K5TakeTransport &transport() const { return m_transport; }
    const std::optional<QString> &problem() const { return m_problem; }

    // Controls, for the board and tests.
    QPushButton *playButton() const { return m_play; }
    QSlider *slider() const { return m_slider; }
    QToolButton *soundButton() const { return m_sound; }
    QLabel *readoutLabel() const { return m_readout; }
    QLabel *problemLabel() const { return m_problemLabel; }
    K5TakePicture *primaryPicture() const { return m_primaryPicture; }
    K5TakePicture *secondaryPicture() const { return m_secondaryPicture; }

    void togglePlayback();
    void toggleSound();
    void seek(double seconds);
    void stop();
    // Seconds each player is at now (tests and the bench); none before loading.
    std::optional<double> primaryTime() const;
    std::optional<double> secondaryTime() const;
    // Both players have drawn the frame of their present time and no seek runs.
    bool readyForDisplay() const;
    // While playing, counted where frames are painted (the bench): primary frames shown,
    // frames the primary's picture went past without painting them, the same for the
    // secondary, and the most a primary frame was painted after its host time (seconds).
    int framesShown() const { return m_shown; }
    int framesSkipped() const { return m_skipped; }
    int secondaryFramesSkipped() const { return m_secondarySkipped; }
    double worstLateness() const { return m_worstLate; }
    // Times both clocks were held for a frame not drawn in time.
    int holds() const { return m_holds; }

  signals:
    // Loading ended: the players are ready, or `problem` is set.
    void loaded();
    void stateChanged();

  private:
    struct Decks;
    void load();
    void finishLoad();
    void fail(const QString &text);
    void refreshControls();
    void pullFrames();
    void holdWhenBehind();
    void painted(double time, bool primary);

    QUrl m_primary;
    std::optional<QUrl> m_secondary;
    QString m_primaryLabel;
    QString m_secondaryLabel;
    std::shared_ptr<AudioDevice> m_device;
    std::unique_ptr<Decks> m_decks;
    std::shared_ptr<AvAsset::Opened> m_primaryAsset;
    std::shared_ptr<AvAsset::Opened> m_secondaryAsset;
    K5TakeTransport m_transport;
    std::optional<QString> m_problem;
    QTimer m_tick;
    QTimer m_frameTimer;
    int m_shown = 0;
    int m_skipped = 0;
    int m_secondarySkipped = 0;
    int m_holds = 0;
    double m_worstLate = 0;
    double m_lastFrameTime = -1; // the last painted frames' item times while playing
    double m_lastSecondaryTime = -1;
    std::optional<bool> m_shownPlaying; // what the icons show
    std::optional<bool> m_shownAudible;

    K5TakePicture *m_primaryPicture = nullptr;
    K5TakePicture *m_secondaryPicture = nullptr;
    QLabel *m_problemLabel = nullptr;
    QPushButton *m_play = nullptr;
    QSlider *m_slider = nullptr;
    QToolButton *m_sound = nullptr;
    QLabel *m_readout = nullptr;
    // Lets work finishing on another thread find out whether this player still waits for it.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};
