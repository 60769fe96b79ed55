/*
 * Factories of small std::function callbacks for the self-test probes. Each lambda captures its
 * arguments by value, so it can outlive the caller's locals, and it does its work only when
 * called.
 */
#include "diagnostics/selftest/ProbeCallbacks.h"

#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/FixtureTimeline.h"
#include "diagnostics/selftest/ProbeSound.h"
#include "diagnostics/selftest/ProbeTimeline.h"

#include <cmath>

namespace SelfTest {

namespace {

// The samples' mean square in decibels. The 1e-12 floor keeps log10 finite, so silence or an empty
// list gives −120 dB.
double meanSquareDB(const QList<float> &samples) {
    double sum = 0;
    for (const float s : samples)
        sum += double(s) * s;
    const double mean = samples.isEmpty() ? 0 : sum / double(samples.size());
    return 10 * std::log10(mean + 1e-12);
}

} // namespace

std::function<bool(const MediaAsset &)> isOtherVideo(const QUuid &asset) {
    return [asset](const MediaAsset &a) { return a.kind == MediaKind::video && a.id != asset; };
}

std::function<bool(const std::pair<QUuid, double> &)> isPlacedAt(const QUuid &track, double start) {
    return [track, start](const std::pair<QUuid, double> &placement) {
        // An exact double comparison: only a start equal to the requested value matches.
        return placement.first == track && placement.second == start;
    };
}

ClipTest hasID(const QUuid &id) {
    return [id](const Clip &c) { return c.id == id; };
}

ClipTest isVideoOf(const QUuid &asset) {
    return [asset](const Clip &c) { return isVideoClip(c, asset); };
}

ClipTest isTitleEndingWith(const std::optional<Clip> &other) {
    return [other](const Clip &c) { return isTitleEnding(c, other); };
}

ClipTest usesAssetOf(const QUuid &asset) {
    // A clip without an asset never matches.
    return [asset](const Clip &c) { return c.assetID.has_value() && *c.assetID == asset; };
}

ClipTest isOtherAssetOnTrackOf(const QList<Clip> &clips, const QUuid &asset) {
    return [clips, asset](const Clip &c) { return isOtherAssetOnFirstTrack(c, clips, asset); };
}

ClipTest isOtherMonoClip(const QUuid &id) {
    // Ungraded clips and the clip with the given id never match; the look name is compared
    // exactly.
    return [id](const Clip &c) { return c.id != id && c.grade && c.grade->look == u"Mono"; };
}

ClipTest isOnTrack(const QUuid &track) {
    return [track](const Clip &c) { return c.trackID == track; };
}

std::function<int(const QString &)> lagAgainst(const QString &capturedPath) {
    return [capturedPath](const QString &path) {
        // Both files are measured in 0.01 s windows, and the captured file is read again on every
        // call.
        return bestLag(rmsLevels(capturedPath, 0.01), rmsLevels(path, 0.01));
    };
}

ProjectEdit appending(const Clip &clip) {
    return [clip](Project &p) { appendClip(clip, p); };
}

ProjectEdit captionsOn(const QUuid &clipID) {
    return [clipID](Project &p) { p.turnOnCaptions(IDSet{clipID}); };
}

ProjectEdit appendingVideoOf(const QUuid &asset, double duration) {
    return [asset, duration](Project &p) {
        // A new clip (and id) at every run of the edit.
        appendVideoClip(asset, duration, p);
    };
}

std::function<QString(const QString &, const QList<float> &)>
levelText(const QList<float> &reference) {
    // The reference level is computed once here. Each call formats the difference, so samples 3 dB
    // below the reference give "<name> -3.0 dB".
    const double reference0 = meanSquareDB(reference);
    return [reference0](const QString &name, const QList<float> &samples) {
        return name + u' ' + ReportText::format("%+.1f", meanSquareDB(samples) - reference0) +
               QStringLiteral(" dB");
    };
}

} // namespace SelfTest
