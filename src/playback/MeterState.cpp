/*
 * Turns the cached waveform peaks of the clips under the playhead into per-track and master meter
 * readings while playing, and drops every reading to silence once when playback stops. update
 * records its arguments and picks a path. The playing path gathers per-track peaks, converts them
 * to dB and runs each through next() for release and peak-hold ballistics. It stores and signals a
 * reading only when it moved noticeably. The idle path runs once per stop, guarded by
 * m_idleZeroed, which the playing path clears.
 */
#include "playback/MeterState.h"

#include "media/MediaStore.h"
#include "model/Timecode.h"
#include "platform/MainLoop.h"

#include <algorithm>
#include <cmath>

namespace {

// Readings that moved by this much or less are not published, so observers redraw less.
constexpr double noticeable = 0.2;

// Either level or peak moving more than 0.2 dB, or the clip flag flipping, counts as a change;
// -12.0 to -12.15 is not published.
bool differs(const MeterReading &a, const MeterReading &b) {
    return std::fabs(a.level - b.level) > noticeable || std::fabs(a.peak - b.peak) > noticeable ||
           a.clipped != b.clipped;
}

// Converts linear amplitude to dB, clamped at floorDB; zero or negative amplitude gives the floor
// instead of the log of 0. 0.5 gives about -6.02 dB, and 0.0001 gives -80, which clamps to -60.
double amplitudeDB(double p) {
    return p > 0 ? std::max(20 * std::log10(p), MeterState::floorDB) : MeterState::floorDB;
}

// Takes a sum of squared amplitudes, so 10·log10 gives the dB of their root. Two tracks at 0.5 sum
// to 0.5 and read about -3.01 dB, while each alone reads -6.02.
double powerDB(double sum) {
    return sum > 0 ? std::max(10 * std::log10(sum), MeterState::floorDB) : MeterState::floorDB;
}

// The loudest clip at the playhead on one track, in linear amplitude after clip gain and fade: for
// the mono peak and for each channel.
struct Kept {
    double peak = 0;
    double left = 0;
    double right = 0;
};

} // namespace

MeterState::MeterState(MainLoop *clock, QObject *parent)
    : QObject(parent), m_clock(clock ? clock : &MainLoop::shared()) {}

void MeterState::update(const Project &project, MediaStore &media, bool playing, double time) {
    m_lastPlaying = playing;
    m_lastTime = time;
    if (playing)
        updatePlaying(project, media, time);
    else
        updateIdle(project);
}

// Ballistics of one meter for one refresh. The level follows rises at once and falls by m_release
// dB per call, never below the floor. A peak at or below the new instant is replaced and held for
// peakHold seconds from now; once the hold has lapsed, the peak falls by m_peakFall dB per call.
// With a previous level of -10, release 4 and an instant of -30, the level becomes -14.
MeterReading MeterState::next(const MeterReading &previous, double instant, double &holdUntil,
                              double now) const {
    MeterReading r;
    r.level = std::max(instant, std::max(previous.level - m_release, floorDB));
    if (!(previous.peak > instant)) {
        r.peak = instant;
        holdUntil = now + peakHold;
    } else if (holdUntil < now) {
        r.peak = std::max(previous.peak - m_peakFall, floorDB);
    } else {
        r.peak = previous.peak;
    }
    // Clipping is judged from this call's instant alone, at -0.1 dB or above, and isn't held.
    r.clipped = instant >= -0.1;
    return r;
}

void MeterState::updatePlaying(const Project &project, MediaStore &media, double time) {
    // Hold deadlines are in the clock's time, not in timeline time.
    const double now = m_clock->mediaTime();
    m_idleZeroed = false;
    m_stopped = false;
    // Ballistics are faster while playing than the construction defaults of 0.9 and 0.45 dB per
    // call, and they keep these values after playback stops.
    m_release = 4;
    m_peakFall = 2;

    // When any track is soloed, only soloed, unmuted tracks get a gain. The rest are left out of
    // gains and so read the floor below.
    const bool anySolo = std::any_of(project.audioTracks.begin(), project.audioTracks.end(),
                                     [](const Track &t) { return t.solo; });
    QHash<QUuid, double> gains;
    for (const Track &t : project.audioTracks) {
        if (t.muted || (anySolo && !t.solo))
            continue;
        gains.insert(t.id, dbToGain(t.gainDB));
    }

    QHash<QUuid, Kept> kept;
    if (!gains.isEmpty()) {
        for (const Clip &clip : project.clips) {
            // Only audio clips spanning the time (start inclusive, end exclusive) on a track that
            // sounds are read.
            if (clip.kind != ClipKind::audio || clip.start > time || !(clip.end() > time) ||
                !gains.contains(clip.trackID))
                continue;
            const std::optional<Waveform> waveform = media.waveform(clip);
            if (!waveform || waveform->peaks.isEmpty())
                continue;
            // The window covers the last 0.03 s of timeline, scaled by speed into source time, in
            // waveform peak indices. At 100 peaks per second, source 2.0 and speed 1, it reads
            // indices 197 to 200. The end is clamped to the last peak and the start to 0, and a
            // window lying wholly before the start is skipped.
            const double src = clip.sourceTime(time);
            const double v = clip.speedAtSource(src);
            const double pps = waveform->peaksPerSecond;
            const double endRaw = pps * src;
            const double startRaw = pps * (src - 0.03 * v);
            // Guards the qint64 conversions below against NaN or infinite source times.
            if (!std::isfinite(endRaw) || !std::isfinite(startRaw))
                continue;
            const qint64 end = std::min<qint64>(waveform->peaks.size() - 1, qint64(endRaw));
            qint64 start = qint64(startRaw);
            if (end < 0)
                continue;
            start = std::max<qint64>(start, 0);
            if (end < start)
                continue;
            double p = 0, l = 0, r = 0;
            for (qint64 i = start; i <= end; ++i) {
                p = std::max(p, double(waveform->peaks[i]));
                // The channel tables may be shorter than the mono peaks, so each is read only
                // within its own size.
                if (i < waveform->left.size())
                    l = std::max(l, double(waveform->left[i]));
                if (i < waveform->right.size())
                    r = std::max(r, double(waveform->right[i]));
            }
            const double gain = dbToGain(clip.gainDB) * clip.fadeGain(time);
            Kept &k = kept[clip.trackID];
            k.peak = std::max(k.peak, p * gain);
            k.left = std::max(k.left, l * gain);
            k.right = std::max(k.right, r * gain);
        }
    }

    QHash<QUuid, MeterReading> tracks;
    double sumP = 0, sumL = 0, sumR = 0;
    // Every audio track gets a reading, so muted and silenced tracks are present and read the
    // floor (their g is 0).
    for (const Track &t : project.audioTracks) {
        const double g = gains.value(t.id, 0);
        const Kept k = kept.value(t.id);
        const double p = g * k.peak, l = g * k.left, r = g * k.right;
        const MeterReading previous = m_tracks.value(t.id);
        // The hold deadline is kept on every call, but the previous reading is the last published
        // one. A reading held back by differs() therefore keeps being computed from its older
        // value.
        double &hold = m_holdUntil[t.id];
        tracks.insert(t.id, next(previous, amplitudeDB(p), hold, now));
        sumP += p * p;
        sumL += l * l;
        sumR += r * r;
    }
    const MeterReading master = next(m_master, powerDB(sumP), m_masterHold, now);
    const MeterReading left = next(m_masterLeft, powerDB(sumL), m_leftHold, now);
    const MeterReading right = next(m_masterRight, powerDB(sumR), m_rightHold, now);

    if (differs(left, m_masterLeft)) {
        m_masterLeft = left;
        emit masterLeftChanged();
    }
    if (differs(right, m_masterRight)) {
        m_masterRight = right;
        emit masterRightChanged();
    }
    // Tracks publish as one map: a change in count or any noticeable change replaces the whole map
    // with this call's readings.
    bool publish = tracks.size() != m_tracks.size();
    for (auto it = tracks.cbegin(); !publish && it != tracks.cend(); ++it)
        publish = differs(it.value(), m_tracks.value(it.key()));
    if (publish) {
        m_tracks = tracks;
        emit tracksChanged();
    }
    if (differs(master, m_master)) {
        m_master = master;
        emit masterChanged();
    }
}

void MeterState::updateIdle(const Project &project) {
    // Runs once per stop. The flag starts true, so an idle update before any playing does nothing.
    if (m_idleZeroed)
        return;
    m_idleZeroed = true;
    m_stopped = true;
    // Each current track is set to the default reading, whose level and peak sit at floorDB,
    // rather than being removed from the map.
    if (!m_tracks.isEmpty()) {
        QHash<QUuid, MeterReading> silent;
        for (const Track &t : project.audioTracks)
            silent.insert(t.id, MeterReading());
        m_tracks = silent;
        emit tracksChanged();
    }
    const MeterReading silence;
    if (m_masterLeft != silence) {
        m_masterLeft = silence;
        emit masterLeftChanged();
    }
    if (m_masterRight != silence) {
        m_masterRight = silence;
        emit masterRightChanged();
    }
    if (m_master != silence) {
        m_master = silence;
        emit masterChanged();
    }
}
