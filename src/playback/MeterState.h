// The level meters of a tab: per audio track and for the whole mix, read from the cached
// waveforms of the clips under the playhead (never from the sound output), with meter
// ballistics. Updated once per viewer refresh; readers redraw on the change signals, which fire
// only when a reading moved noticeably. Main thread.
#pragma once

#include "model/Project.h"

#include <QHash>
#include <QObject>
#include <QUuid>

class MainLoop;
class MediaStore;

struct MeterReading {
    double level = -60; // dB, full scale = 0
    double peak = -60;  // held peak, dB
    bool clipped = false;
    friend bool operator==(const MeterReading &, const MeterReading &) = default;
};

class MeterState : public QObject {
    Q_OBJECT
  public:
    static constexpr double floorDB = -60;
    static constexpr double peakHold = 0.5; // seconds a new peak is held

    // Host times come from `clock` (the shared main loop when none).
    explicit MeterState(MainLoop *clock = nullptr, QObject *parent = nullptr);

    void update(const Project &project, MediaStore &media, bool playing, double time);

    const QHash<QUuid, MeterReading> &tracks() const { return m_tracks; }
    const MeterReading &master() const { return m_master; }
    const MeterReading &masterLeft() const { return m_masterLeft; }
    const MeterReading &masterRight() const { return m_masterRight; }
    double release() const { return m_release; }
    double peakFall() const { return m_peakFall; }
    bool isStopped() const { return m_stopped; }
    // What the last update was given.
    bool lastPlaying() const { return m_lastPlaying; }
    double lastTime() const { return m_lastTime; }

  signals:
    void tracksChanged();
    void masterChanged();
    void masterLeftChanged();
    void masterRightChanged();

  private:
    void updatePlaying(const Project &project, MediaStore &media, double time);
    void updateIdle(const Project &project);
    MeterReading next(const MeterReading &previous, double instant, double &holdUntil,
                      double now) const;

    MainLoop *m_clock;
    QHash<QUuid, MeterReading> m_tracks;
    MeterReading m_master;
    MeterReading m_masterLeft;
    MeterReading m_masterRight;
    double m_release = 0.9;
    double m_peakFall = 0.45;
    QHash<QUuid, double> m_holdUntil;
    double m_masterHold = 0;
    double m_leftHold = 0;
    double m_rightHold = 0;
    bool m_idleZeroed = true;
    bool m_stopped = false;
    bool m_lastPlaying = false;
    double m_lastTime = 0;
};
