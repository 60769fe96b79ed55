// Pieces the editor and window benchmarks share: the projects they build, the process figures
// they read and the percentiles and load they print.
#pragma once

#include "model/Project.h"
#include "platform/MainLoop.h"

#include <QFile>
#include <QList>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <vector>

namespace BenchSupport {

// The machine's load average over the last minute, printed beside the figures.
inline double loadAverage() {
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    return file.readAll().split(' ').value(0).toDouble();
}

// The value at `percent` (0 to 100) of the sorted values, by the rank percent × n / 100.
inline double percentile(std::vector<double> values, int percent) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * size_t(percent) / 100)];
}

// The value at `fraction` (0 to 1) of the sorted values, by the rank fraction × (n - 1), rounded
// to the nearest (`round`) or down.
template <typename Values> double percentileAt(Values values, double fraction, bool round) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const double last = double(values.size() - 1);
    const double rank = std::clamp(fraction * last + (round ? 0.5 : 0.0), 0.0, last);
    return values[std::size_t(rank)];
}

// A field of /proc/self/status in kilobytes ("VmRSS", "VmHWM"); 0 when it cannot be read.
inline double statusKB(const char *field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return 0;
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toDouble();
    return 0;
}

// Adds `pairs` linked picture-and-sound pairs of 2 s, laid over the first four video and four
// audio tracks in turn, each from the next of `p`'s assets from `sourceStart`; every fifth
// picture is graded and its sound fades in. The project must have four tracks of each kind.
inline void addLinkedPairs(Project &p, int pairs, double sourceStart) {
    p.clips.reserve(p.clips.size() + 2 * pairs);
    for (int i = 0; i < pairs; ++i) {
        const int lane = i % 4;
        const double start = (i / 4) * 2.0;
        const QUuid link = QUuid::createUuid();
        const QUuid asset = p.assets[i % p.assets.size()].id;
        Clip v(p.videoTracks[lane].id, ClipKind::video, start, 2);
        Clip a(p.audioTracks[lane].id, ClipKind::audio, start, 2);
        for (Clip *c : {&v, &a}) {
            c->assetID = asset;
            c->sourceStart = sourceStart;
            c->linkID = link;
        }
        if (i % 5 == 0) {
            v.grade = ColorGrade();
            a.fadeIn = 0.2;
        }
        p.clips.append(v);
        p.clips.append(a);
    }
}

// Four tracks of each kind over 200 one-minute media files, holding `pairs` linked pairs
// (addLinkedPairs, from 5 s into each file): the editor benchmarks' cut.
inline Project linkedPairsProject(int pairs) {
    Project p;
    p.videoTracks.append(Track(TrackKind::video));
    p.videoTracks.append(Track(TrackKind::video));
    p.audioTracks.append(Track(TrackKind::audio));
    p.audioTracks.append(Track(TrackKind::audio));
    for (int i = 0; i < 200; ++i) {
        MediaAsset a;
        a.path = QStringLiteral("/media/footage/shot_%1.mov").arg(i);
        a.name = QStringLiteral("shot_%1").arg(i);
        a.duration = 60;
        a.hasAudio = true;
        p.assets.append(a);
    }
    addLinkedPairs(p, pairs, 5);
    return p;
}

// A manual loop that times each piece of main-thread work it runs: the longest and the sum, in
// seconds of wall time and of this thread's processor time (which load doesn't stretch).
class TimedMainLoop final : public MainLoop {
  public:
    double mediaTime() const override { return m_inner.mediaTime(); }
    QDateTime now() const override { return m_inner.now(); }
    TimerHandle after(double seconds, std::function<void()> work) override {
        return m_inner.after(seconds, timed(std::move(work)));
    }
    TimerHandle every(double seconds, std::function<void()> work) override {
        return m_inner.every(seconds, timed(std::move(work)));
    }
    void cancel(TimerHandle &handle) override { m_inner.cancel(handle); }
    void post(std::function<void()> work) override { m_inner.post(timed(std::move(work))); }
    void advance(double seconds) { m_inner.advance(seconds); }

    void reset() { longest = total = longestCPU = totalCPU = 0; }
    double longest = 0;
    double total = 0;
    double longestCPU = 0;
    double totalCPU = 0;

  private:
    static double threadSeconds() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    }
    std::function<void()> timed(std::function<void()> work) {
        return [this, work = std::move(work)] {
            const auto start = std::chrono::steady_clock::now();
            const double cpuStart = threadSeconds();
            work();
            const double cpu = threadSeconds() - cpuStart;
            const double wall =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            longest = std::max(longest, wall);
            total += wall;
            longestCPU = std::max(longestCPU, cpu);
            totalCPU += cpu;
        };
    }
    ManualMainLoop m_inner;
};

} // namespace BenchSupport
