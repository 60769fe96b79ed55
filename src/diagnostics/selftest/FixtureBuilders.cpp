/*
 * Builds in-memory fixtures for the benchmarks and planner checks: a 4K benchmark project,
 * placeholder movie records, analysis samples whose sharpness has a known shape, lists of times
 * and scene tags. Every builder returns a new value and touches no file. The stepped builders
 * compute each value as from + k × step instead of adding step repeatedly, so rounding does not
 * pile up, and they stop after maxFixtureSteps entries.
 */
#include "diagnostics/selftest/FixtureBuilders.h"

#include <cmath>

namespace SelfTest {

namespace {

Clip fixtureClip(const QUuid &track, ClipKind kind, double start, double duration) {
    return Clip(track, kind, start, duration);
}

// Sample lists and strides stop here: a step too small for its range is a caller's slip.
constexpr qsizetype maxFixtureSteps = 1'000'000;

} // namespace

// The picture-in-picture path reads videoTracks[1], so a default Project must already have two
// video tracks; only the title track is added here.
Project benchmarkProject(bool pictureInPicture, const QList<MediaAsset> &assets, const QUuid &base,
                         const QUuid &overlay) {
    Project project;
    project.width = 3840;
    project.height = 2160;
    project.fps = 60;
    // Clearing first means the project holds exactly the passed assets, in the order given.
    project.assets.clear();
    for (const MediaAsset &asset : assets)
        project.assets.append(asset);

    Clip first = fixtureClip(project.videoTracks[0].id, ClipKind::video, 0, 10);
    first.assetID = base;
    // Without picture in picture the base clip is returned ungraded; the grade is set only on the
    // copy used in the layered project.
    if (!pictureInPicture) {
        project.clips = {first};
        return project;
    }
    ColorGrade grade;
    grade.look = QStringLiteral("Teal and orange");
    grade.exposure = 0.3;
    grade.midtones = {0.4, -0.2};
    first.grade = grade;

    Clip second = fixtureClip(project.videoTracks[1].id, ClipKind::video, 0, 10);
    second.assetID = overlay;
    second.fadeIn = 1.0;
    ClipTransform transform;
    transform.scale = 0.45;
    transform.x = 0.22;
    transform.y = -0.2;
    second.transform = transform;

    // addTrack returns the new track's id, and the title is placed on that track.
    const QUuid third = project.addTrack(TrackKind::video);
    Clip title = fixtureClip(third, ClipKind::text, 0, 10);
    title.text.string = QStringLiteral("Benchmark");
    project.clips = {first, second, title};
    return project;
}

MediaAsset stubMovie(const QString &name) {
    MediaAsset asset;
    asset.path = QStringLiteral("/tmp/") + name + QStringLiteral(".mov");
    asset.name = name + QStringLiteral(".mov");
    asset.kind = MediaKind::video;
    asset.duration = 8.0;
    asset.width = 1920;
    asset.height = 1080;
    asset.fps = 30.0;
    asset.hasAudio = true;
    return asset;
}

// Example: (0, 3) gives times 0, 0.5 and 1.0 with sharpness 80, 78 and 76; when a ≥ b the list is
// empty.
QList<ClipAnalysis::Sample> fallingSamples(int a, int b) {
    QList<ClipAnalysis::Sample> samples;
    for (int i = a; i < b; ++i) {
        ClipAnalysis::Sample s;
        s.time = i * 0.5;
        s.luma = 0.5;
        s.sharpness = 80 - 2.0 * i;
        s.motion = 0.01;
        s.color = 0.3;
        samples.append(s);
    }
    return samples;
}

QList<ClipAnalysis::Sample> peakSamples(double from, double through, double by) {
    QList<ClipAnalysis::Sample> samples;
    // Writing !(by > 0) also rejects NaN, and the finiteness tests keep the loop from running to
    // the cap on infinite bounds.
    if (!(by > 0) || !std::isfinite(from) || !std::isfinite(through))
        return samples;
    for (qsizetype k = 0; k < maxFixtureSteps; ++k) {
        // Example: (0, 10, 0.25) gives 41 samples, and the last one is exactly 10 because 40 ×
        // 0.25 = 10 is not above `through`. Sharpness is 400 at t = 5 and −350 at t = 0.
        const double t = from + double(k) * by;
        if (t > through)
            break;
        ClipAnalysis::Sample s;
        s.time = t;
        s.luma = 0.45;
        s.sharpness = 400 - 30 * (t - 5) * (t - 5);
        s.motion = 0.01;
        s.color = 0.3;
        samples.append(s);
    }
    return samples;
}

QList<double> halfSeconds(int a, int b) {
    QList<double> times;
    for (int i = a; i < b; ++i)
        times.append(i * 0.5);
    return times;
}

// Example: (0, 1, 0.25) gives 0, 0.25, 0.5 and 0.75. The test !(v < to) leaves `to` itself out and
// also stops on NaN.
QList<double> steps(double from, double to, double step) {
    QList<double> values;
    if (!(step > 0) || !std::isfinite(from) || !std::isfinite(to))
        return values;
    for (qsizetype k = 0; k < maxFixtureSteps; ++k) {
        const double v = from + double(k) * step;
        if (!(v < to))
            break;
        values.append(v);
    }
    return values;
}

// Each tag has confidence 0.9 and the single time 1.0. A repeated name gives a repeated tag.
QList<SceneTags::Tag> sceneTags(const QStringList &names) {
    QList<SceneTags::Tag> tags;
    for (const QString &name : names)
        tags.append({name, 0.9, {1.0}});
    return tags;
}

void setWidth1280(Project &project) { project.width = 1280; }

} // namespace SelfTest
