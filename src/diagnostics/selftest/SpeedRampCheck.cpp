/*
 * Builds the ramp fixture, puts a speed ramp on the linked picture and sound, and measures the
 * picture clip in several ways. It checks kept footage, shortened length, sound alongside the
 * picture, timeline/source round trips, speeds at the ramp's ends, a split, the mirrored ramp, a
 * flat fallback and a slowed middle. Each measurement that edits works on its own copy of the
 * ramped project. Finally the normalized ramped project is exported and the movie's length
 * compared with the timeline's. All results combine into one RAMP verdict, which is ANDed into the
 * caller's flag.
 */
#include "diagnostics/selftest/SpeedRampCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"

#include <QDir>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

struct RampClips {
    Clip picture;
    Clip sound;
    Clip solid;
};

QString rampNumber(double value) { return ReportText::number(value); }

// Each half is shown as (start, duration, sourceStart, sourceLength) for the debug line.
QString halvesText(const QList<Clip> &halves) {
    QStringList groups;
    for (const Clip &c : halves)
        groups.append(u'(' +
                      QStringList{rampNumber(c.start), rampNumber(c.duration),
                                  rampNumber(c.sourceStart), rampNumber(c.sourceLength())}
                          .join(u", "_s) +
                      u')');
    return ReportText::list(groups);
}

} // namespace

namespace SelfTest {

Project rampFixture(const Project &base, const MediaAsset &videoAsset) {
    Project p;
    p.assets = base.assets;
    const QUuid link = QUuid::createUuid();
    Clip picture(p.videoTracks[0].id, ClipKind::video, 0, 4);
    picture.assetID = videoAsset.id;
    picture.sourceStart = 0.5;
    picture.linkID = link;
    // The sound copies the picture's start, length, source start and link, and needs a fresh ID so
    // two clips never share one.
    Clip sound = picture;
    sound.id = QUuid::createUuid();
    sound.trackID = p.audioTracks[0].id;
    sound.kind = ClipKind::audio;
    p.clips = SharedList<Clip>{picture, sound, Clip(p.videoTracks[0].id, ClipKind::solid, 4, 1)};
    return p;
}

QCoro::Task<> checkRamp(Project base, MediaAsset videoAsset, MediaStore &media, QString outDir,
                        bool &ok, ExportRoutine exporter) {
    Project ramped = rampFixture(base, videoAsset);
    // IDs are taken before the ramp is set, and the clips are found by them afterwards. A missing
    // clip becomes a default Clip, which then fails the checks.
    const QUuid pictureID = ramped.clips[0].id, soundID = ramped.clips[1].id,
                solidID = ramped.clips[2].id;
    ramped.setSpeedRamp({pictureID, soundID}, false, 4, 0, 0.25, 0.75, 1, 1, 1);
    const Clip r = ramped.clip(pictureID).value_or(Clip());
    const Clip w = ramped.clip(soundID).value_or(Clip());
    const Clip s = ramped.clip(solidID).value_or(Clip());

    const double footage = std::fabs(r.sourceLength() - 4);
    const double length = r.duration;
    // The sound must last exactly as long as the picture, and the solid must not start before the
    // picture ends.
    const bool together = std::fabs(w.duration - r.duration) < 1e-6 && s.start >= r.end() - 1e-6;
    bool trips = true;
    // Eleven source offsets 0, 0.37, …, 3.7, all inside the 4 s of footage, are mapped to timeline
    // time and back; each must return within 1e-4.
    for (int k = 0; k <= 10; ++k) {
        const double d = k * 0.37;
        const double t = r.start + r.timelineDuration(r.sourceStart, r.sourceStart + d);
        trips = trips && std::fabs(r.sourceTime(t) - (r.sourceStart + d)) <= 1e-4;
    }
    // The speed must be 1 at the start of the footage and 4 two seconds into it.
    const bool ends = std::fabs(r.speedAtSource(r.sourceStart) - 1) < 1e-6 &&
                      std::fabs(r.speedAtSource(r.sourceStart + 2) - 4) < 1e-6;

    Project cut = ramped;
    // The cut falls 30% into the ramped clip. The halves must share the footage between them, the
    // second half must start at the source time of the cut, and its speed there must match the
    // unsplit clip's.
    const double mid = r.start + 0.3 * r.duration;
    cut.split({pictureID}, mid);
    QList<Clip> halves;
    for (const Clip &c : cut.clips)
        if (c.trackID == cut.videoTracks[0].id && c.kind == ClipKind::video)
            halves.append(c);
    std::stable_sort(halves.begin(), halves.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });
    const bool split =
        halves.size() == 2 &&
        std::fabs(halves[0].sourceLength() + halves[1].sourceLength() - r.sourceLength()) < 0.001 &&
        std::fabs(halves[1].sourceStart - r.sourceTime(mid)) < 1e-4 &&
        std::fabs(halves[1].speedAtSource(halves[1].sourceStart) -
                  r.speedAtSource(halves[1].sourceStart)) < 1e-9;

    // Stays far above the 1e-9 threshold when the clip has no ramp, so that case fails.
    double mirrored = 999;
    if (r.ramp) {
        // Reflected about the asset's duration, the mirrored ramp's speed at duration − x must
        // equal the original speed at x.
        const double x = r.sourceStart + 0.3, within = videoAsset.duration;
        mirrored = std::fabs(r.ramp->mirrored(within).speed(within - x, 4) - r.speedAtSource(x));
    }

    Project flatProject = ramped;
    flatProject.setSpeedRamp({pictureID, soundID}, false, 4, 0, 0, 1, 1, 1, 1);
    const std::optional<Clip> flatClip = flatProject.clip(pictureID);
    // These settings must leave no ramp and a clip within 0.04 of 1 s long.
    const bool flat = flatClip && !flatClip->ramp && std::fabs(flatClip->duration - 1) < 0.04;

    Project middleProject = ramped;
    middleProject.setSpeedRamp({pictureID, soundID}, false, 0.25, 0.3, 0.4, 0.6, 0.7, 1, 1);
    const Clip m = middleProject.clip(pictureID).value_or(Clip());
    const double n = m.sourceLength(), o = m.sourceStart;
    // Speed must be 1 at 10% and 90% of the footage and 0.25 at 50%. Footage must stay within 0.02
    // of the first ramp's, and duration within 0.6 of 1.84 × footage (about 7.36 s for 4 s of
    // footage).
    const bool middle = std::fabs(m.speedAtSource(o + 0.1 * n) - 1) < 1e-6 &&
                        std::fabs(m.speedAtSource(o + 0.5 * n) - 0.25) < 1e-6 &&
                        std::fabs(m.speedAtSource(o + 0.9 * n) - 1) < 1e-6 &&
                        std::fabs(n - r.sourceLength()) < 0.02 &&
                        std::fabs(m.duration - 1.84 * n) < 0.6;

    // Normalized before export, so the timeline length compared below is that of the exported
    // project.
    ramped.normalize();
    const QString target = QDir(outDir).filePath(u"ramp.mp4"_s);
    // Awaited tasks are named: GCC 12 frees temporaries of a co_await full-expression twice.
    auto exporting = exportAfresh(exporter, ramped, media, ExportSettings(), target);
    const bool exported = co_await exporting;
    auto reading = fileSeconds(target);
    const double seconds = co_await reading;
    const double timeline = ramped.duration();
    // The exported movie must last within 0.1 s of the timeline.
    const bool lasts = std::fabs(seconds - timeline) < 0.1;

    const bool passed = footage < 0.02 && length > 1.2 && length < 3 && mirrored < 1e-9 &&
                        together && trips && ends && split && flat && middle && exported && lasts;
    // The debug line appears only on failure and comes before the verdict line.
    if (!passed)
        writeLineToStandardError(u"RAMP DEBUG v="_s + rampNumber(r.start) + u'+' +
                                 rampNumber(r.duration) + u" a="_s + rampNumber(w.start) + u'+' +
                                 rampNumber(w.duration) + u" after="_s + rampNumber(s.start) +
                                 u" halves="_s + halvesText(halves) + u" mid="_s + rampNumber(mid) +
                                 u" src(mid)="_s + rampNumber(r.sourceTime(mid)));
    writeLineToStandardError(
        u"RAMP "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" footage="_s +
        ReportText::flag(footage < 0.02) + u" length="_s + ReportText::format("%.2f", length) +
        u" together="_s + ReportText::flag(together) + u" trips="_s + ReportText::flag(trips) +
        u" ends="_s + ReportText::flag(ends) + u" split="_s + ReportText::flag(split) +
        u" mirrored="_s + ReportText::flag(mirrored < 1e-9) + u" flat="_s + ReportText::flag(flat) +
        u" middle="_s + ReportText::flag(middle) + u" ("_s +
        ReportText::format("%.2f", m.duration) + u"s) export="_s + ReportText::flag(exported) +
        u" lasts="_s + ReportText::flag(lasts) + u" ("_s + ReportText::format("%.2f", seconds) +
        u" of "_s + ReportText::format("%.2f", timeline) + u')');
    ok = ok && passed;
}

} // namespace SelfTest
