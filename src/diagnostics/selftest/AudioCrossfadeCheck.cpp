/*
 * Builds a fixture of two linked picture-and-sound pairs and reads the audio crossfades the
 * project derives for its sound clips. It also counts the mix lanes a sound-only build gives the
 * first audio track. This is done three times: as built, with the dissolve changed to a dip to
 * black, and with one link removed. probeAudioCrossfade is synchronous; checkAudioCrossfade then
 * awaits an export of the fixture before printing the verdict line.
 */
#include "diagnostics/selftest/AudioCrossfadeCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/SelfTestExport.h"
#include "media/MediaStore.h"
#include "render/CompositionBuilder.h"

#include <QDir>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// An absolute tolerance of 1e-6 s for times that come out of arithmetic.
bool near(double a, double b) { return std::fabs(a - b) < 1e-6; }

bool fadeSpans(const std::optional<AudioCrossfade::Fade> &fade, double start, double end) {
    return fade && near(fade->start, start) && near(fade->end, end);
}

int lanesOfFirstAudioTrack(const Project &project, MediaStore &media) {
    CompositionBuilder::Options options;
    options.video = false;
    options.audio = true;
    options.size = QSizeF(16, 16);
    // A sound-only build at a tiny 16 × 16 size, so only the audio lanes matter.
    const std::optional<BuiltTimeline> built = CompositionBuilder::build(project, media, options);
    // A failed build, or a project without audio tracks, counts as 0 lanes, which fails both lane
    // checks.
    if (!built || project.audioTracks.isEmpty())
        return 0;
    return int(built->audioTracks.value(project.audioTracks[0].id).size());
}

} // namespace

namespace SelfTest {

QString CrossfadeVerdict::line() const {
    return u"AUDIO CROSSFADE "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" shape="_s +
           ReportText::flag(shape) + u" power="_s + ReportText::flag(power) + u" rolls="_s +
           ReportText::number(rolls) + u" dip="_s + ReportText::flag(dip) + u" dipRolls="_s +
           ReportText::number(dipRolls) + u" unlinked="_s + ReportText::flag(unlinked) +
           u" exported="_s + ReportText::flag(exported);
}

Project crossfadeFixture(const Project &assets, const QUuid &videoAsset) {
    Project p;
    p.fps = 30;
    p.assets = assets.assets;
    // Indexing [0] relies on a fresh Project having at least one video track and one audio track.
    const QUuid v1 = p.videoTracks[0].id, a1 = p.audioTracks[0].id;
    const QUuid l1 = QUuid::createUuid(), l2 = QUuid::createUuid();
    const auto clip = [&](const QUuid &track, ClipKind kind, double start, double sourceStart,
                          const QUuid &link) {
        // Every clip is 2 s long, taken from the same video asset, with its source offset and link
        // set per pair.
        Clip c(track, kind, start, 2);
        c.assetID = videoAsset;
        c.sourceStart = sourceStart;
        c.linkID = link;
        return c;
    };
    Clip incoming = clip(v1, ClipKind::video, 2, 3, l2);
    // The 1 s dissolve on the second picture is what the checks below expect to turn into sound
    // fades over 1–2 s.
    incoming.transitionIn = Transition{TransitionKind::dissolve, 1};
    p.clips =
        SharedList<Clip>{clip(v1, ClipKind::video, 0, 0, l1), clip(a1, ClipKind::audio, 0, 0, l1),
                         incoming, clip(a1, ClipKind::audio, 2, 3, l2)};
    return p;
}

CrossfadeVerdict probeAudioCrossfade(const Project &fixture, MediaStore &media) {
    CrossfadeVerdict v;
    // Indices 1 and 3 are the sound clips of the first and second pairs.
    const Clip outgoing = fixture.clips[1], incoming = fixture.clips[3];
    const AudioCrossfade a = fixture.audioCrossfade(outgoing);
    const AudioCrossfade b = fixture.audioCrossfade(incoming);
    // The incoming sound must lead in 1 s early and both fades must span 1–2 s, while the outgoing
    // sound gets no extra tail.
    v.shape = near(b.leadIn, 1) && a.tailOut == 0 && fadeSpans(b.fadeIn, 1, 2) &&
              fadeSpans(a.fadeOut, 1, 2);
    // At 1.5 s, midway through the fade, each gain must be within 0.01 of 0.7071. The incoming
    // sound must be at full gain 1 by 2.5 s.
    v.power = std::fabs(a.gain(1.5) - 0.7071) < 0.01 && std::fabs(b.gain(1.5) - 0.7071) < 0.01 &&
              b.gain(2.5) == 1;
    v.rolls = lanesOfFirstAudioTrack(fixture, media);

    Project dip = fixture;
    if (Clip *picture = dip.editClip(fixture.clips[2].id); picture && picture->transitionIn)
        picture->transitionIn->kind = TransitionKind::dipToBlack;
    const AudioCrossfade c = dip.audioCrossfade(dip.clips[1]);
    const AudioCrossfade d = dip.audioCrossfade(dip.clips[3]);
    // A dip must not overlap the sounds. The outgoing sound fades out over 1.5–2 s without equal
    // power, and the incoming sound fades in over 2–2.5 s, each taking half of the 1 s transition.
    v.dip = c.tailOut == 0 && d.leadIn == 0 && c.fadeOut && near(c.fadeOut->start, 1.5) &&
            c.fadeOut->end == 2 && !c.fadeOut->power && d.fadeIn && d.fadeIn->start == 2 &&
            near(d.fadeIn->end, 2.5);
    v.dipRolls = lanesOfFirstAudioTrack(dip, media);

    Project unlinked = fixture;
    // Unlinking only the incoming sound must remove the fades from both sides.
    if (Clip *sound = unlinked.editClip(incoming.id))
        sound->linkID.reset();
    v.unlinked = unlinked.audioCrossfade(unlinked.clips[3]).isEmpty() &&
                 unlinked.audioCrossfade(unlinked.clips[1]).isEmpty();
    return v;
}

QCoro::Task<> checkAudioCrossfade(Project project, MediaAsset videoAsset, MediaStore &media,
                                  bool &ok, ExportSettings settings, QString outDir) {
    const Project fixture = crossfadeFixture(project, videoAsset.id);
    CrossfadeVerdict verdict = probeAudioCrossfade(fixture, media);
    // The export runs after the probe, and its result alone sets exported.
    auto exported =
        exportAndWait(fixture, media, settings, QDir(outDir).filePath(u"crossfade.wav"_s));
    verdict.exported = co_await exported;
    writeLineToStandardError(verdict.line());
    ok = ok && verdict.passed();
}

} // namespace SelfTest
