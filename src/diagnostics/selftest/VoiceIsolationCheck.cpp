/*
 * Checks voice isolation end to end with the run's media store. It waits for the speech file's
 * enhance job, then checks the stems' existence, their lengths and their time lag against the
 * source. It repeats the lag at three points of a long file and runs the three-clip comparison.
 * Finally it exports the speech clip as WAV without and with isolation to compare quiet and loud
 * levels. The pure helpers take level lists from rmsLevels, whose window length gives every window
 * count below its meaning. Results go to standard error line by line, and each failure clears
 * run.ok.
 */
#include "diagnostics/selftest/VoiceIsolationCheck.h"

#include "diagnostics/MeasureWaits.h"
#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/ProbeSound.h"
#include "diagnostics/selftest/ProbeText.h"
#include "diagnostics/selftest/SelfTestExport.h"
#include "media/AudioEnhancer.h"
#include "media/MediaStore.h"

#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// 600 windows of 10 ms: a 6 s stretch of a level curve.
constexpr qsizetype driftStretch = 600;
// This value is reported for a fraction whose stretch doesn't fit. Being nonzero, it fails both
// the drift check and inTime.
constexpr int noStretchLag = 99;
// Clip placement of the three-clip check in 0.05 s windows: starts every 6 s, measured from
// 0.1 s in for 4.5 s.
constexpr qsizetype clipWindowStep = 120;
// In 0.05 s windows, this is a 0.1 s lead and a 4.5 s span (90 windows). The step of 120 windows
// is the 6 s between clip starts.
constexpr qsizetype clipWindowLead = 2;
constexpr qsizetype clipWindowCount = 90;

QList<double> voiceSlice(const QList<double> &levels, qsizetype from, qsizetype count) {
    return levels.mid(from, count);
}

ExportSettings voiceWavSettings() {
    ExportSettings wav;
    wav.format = ExportSettings::Format::wav;
    return wav;
}

Project voiceOneClipProject(const MediaAsset &asset, std::optional<VoiceIsolation> isolation) {
    Project p;
    p.assets = SharedList<MediaAsset>{asset};
    // Makes one audio clip on the first audio track, covering the asset's whole duration. nullopt
    // gives the unisolated export.
    Clip clip(p.audioTracks[0].id, ClipKind::audio, 0, asset.duration);
    clip.assetID = asset.id;
    clip.voiceIsolation = isolation;
    p.clips = SharedList<Clip>{clip};
    return p;
}

} // namespace

namespace SelfTest {

std::optional<MediaAsset> voiceAssetNamed(const QList<MediaAsset> &assets, const QString &name) {
    for (const MediaAsset &asset : assets)
        if (asset.path.endsWith(name))
            return asset;
    return std::nullopt;
}

QString voiceLagsText(const QList<int> &lags) { return millisecondTexts(lags).join(u'/'); }

QList<int> lagsAt(const QList<double> &fractions, const QList<double> &source,
                  const QList<double> &voice) {
    QList<int> lags;
    for (const double f : fractions) {
        // Example: with 3000 source windows, f 0.5 gives c 1500, and 1500 + 600 < 3000, so a lag
        // is taken. f 0.9 gives c 2700, and 3300 doesn't fit, so the result is 99. Because the
        // test is strict, a stretch ending exactly at the list's end also gives 99.
        const qsizetype c = qsizetype(f * double(source.size()));
        if (c >= 0 && c + driftStretch < source.size() && c + driftStretch < voice.size())
            lags.append(
                bestLag(voiceSlice(source, c, driftStretch), voiceSlice(voice, c, driftStretch)));
        else
            lags.append(noStretchLag);
    }
    return lags;
}

bool VoiceIsolationVerdict::inTime() const {
    // Without this check, all_of over no lags would report the stems as in time.
    if (lags.isEmpty())
        return false;
    return std::all_of(lags.begin(), lags.end(), [](int lag) { return lag == 0; });
}

bool VoiceIsolationVerdict::passed() const {
    // noiseDB must exceed 15, and speechDB must stay within ±4.
    return made && whole && inTime() && noiseDB > 15 && std::fabs(speechDB) < 4;
}

QString VoiceIsolationVerdict::line() const {
    return u"VOICE ISOLATION "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" made="_s +
           ReportText::flag(made) + u" whole="_s + ReportText::flag(whole) + u" inTime="_s +
           ReportText::flag(inTime()) +
           ReportText::format(" noise -%.1f dB, speech %+.1f dB, took %.1fs for %.1fs", noiseDB,
                              speechDB, took, sourceLength);
}

NoiseAndSpeech noiseAndSpeech(const QList<double> &offLevels, const QList<double> &onLevels) {
    // The quiet tenth is off minus on, so −50 off and −70 on gives a noise drop of 20. The loud
    // tenth is on minus off, so a louder isolated export gives a positive speech change.
    return {percentile(offLevels, 0.1) - percentile(onLevels, 0.1),
            percentile(onLevels, 0.9) - percentile(offLevels, 0.9)};
}

Project voiceThreeProject(const MediaAsset &longAsset, bool all) {
    Project p;
    p.assets = SharedList<MediaAsset>{longAsset};
    const double sourceStarts[] = {2, 20, 45};
    for (int i = 0; i < 3; ++i) {
        // Clips start at 0, 6 and 12 s and last 5 s, which leaves a 1 s gap between them. Only the
        // first clip is isolated unless all is set.
        Clip clip(p.audioTracks[0].id, ClipKind::audio, 6.0 * i, 5);
        clip.assetID = longAsset.id;
        clip.sourceStart = sourceStarts[i];
        if (i == 0 || all)
            clip.voiceIsolation = VoiceIsolation{true, 90};
        p.clips.append(clip);
    }
    return p;
}

Project voiceSoloProject(const Project &joint, int index) {
    // Copies the whole project, assets and tracks included. The clip keeps its source start and
    // isolation, so only its timeline position changes.
    Project solo = joint;
    Clip clip = joint.clips[index];
    clip.start = 0;
    solo.clips = SharedList<Clip>{clip};
    return solo;
}

QString voiceClipText(const QList<double> &jointLevels, const QList<double> &soloLevels,
                      int index) {
    // Clip index starts 6 · index s in, which is 120 windows of 0.05 s. For example, index 2 needs
    // at least 240 + 2 + 90 = 332 joint windows.
    const qsizetype c = clipWindowStep * index;
    if (jointLevels.size() < c + clipWindowLead + clipWindowCount ||
        soloLevels.size() < clipWindowCount)
        return u"?"_s;
    const double difference =
        percentile(voiceSlice(jointLevels, c + clipWindowLead, clipWindowCount), 0.9) -
        percentile(voiceSlice(soloLevels, 0, clipWindowCount), 0.9);
    return ReportText::format("%+.1f", difference);
}

bool voiceClipsPass(const QStringList &texts) {
    return std::all_of(texts.begin(), texts.end(), [](const QString &text) {
        bool isNumber = false;
        // "?" and any other non-number fail here, so an export too short to measure fails the
        // line.
        const double value = text.toDouble(&isNumber);
        return isNumber && std::fabs(value) < 1;
    });
}

QString voiceThreeLine(bool all, const QStringList &texts) {
    return u"VOICE ISOLATION THREE "_s + (voiceClipsPass(texts) ? u"OK"_s : u"FAIL"_s) +
           u" all="_s + ReportText::flag(all) + u" each clip vs alone (dB): "_s + texts.join(u' ');
}

QCoro::Task<> checkVoiceIsolationThree(RunState &run, MediaAsset longAsset) {
    const QDir out(run.outDir);
    // Both passes run: first with all three clips isolated, then with only the first. The file
    // names carry the flag, so the passes write separate files.
    for (const bool all : {true, false}) {
        const QString flag = ReportText::flag(all);
        const Project joint = voiceThreeProject(longAsset, all);
        const QString jointPath = out.filePath(u"enhance_three_"_s + flag + u".wav"_s);
        co_await exportAndWait(joint, *run.media, voiceWavSettings(), jointPath);
        const QList<double> jointLevels = rmsLevels(jointPath, 0.05);
        QStringList texts;
        for (int i = 0; i < 3; ++i) {
            const QString soloPath =
                out.filePath(u"enhance_solo_"_s + flag + u'_' + QString::number(i) + u".wav"_s);
            co_await exportAndWait(voiceSoloProject(joint, i), *run.media, voiceWavSettings(),
                                   soloPath);
            // Each solo export is written and measured before the next one. It is compared with
            // the joint levels, which are taken once per pass.
            texts.append(voiceClipText(jointLevels, rmsLevels(soloPath, 0.05), i));
        }
        writeLineToStandardError(voiceThreeLine(all, texts));
        run.ok = run.ok && voiceClipsPass(texts);
    }
}

QCoro::Task<> checkVoiceIsolation(RunState &run) {
    const QList<MediaAsset> assets(run.base.assets.begin(), run.base.assets.end());
    const std::optional<MediaAsset> speech =
        voiceAssetNamed(assets, QString::fromLatin1(speechFileName));
    if (!speech)
        co_return;

    VoiceIsolationVerdict verdict;
    QElapsedTimer took;
    // The timer runs through the enhance jobs and every export up to the final line, so took
    // covers the whole check.
    took.start();
    co_await waitForMediaTask(run.media->enhanceJob(speech->id));
    const AudioEnhancer::Stems stems = AudioEnhancer::stems(speech->path);
    verdict.made = stems.exists();

    const QList<OpenedAudio> source = openAudioFiles({speech->path});
    const std::optional<double> sourceLength =
        source.isEmpty() ? std::nullopt : std::optional<double>(source[0].seconds());
    // A source that can't be opened gives a length of 0, and the stems are then compared against
    // 0.
    verdict.sourceLength = sourceLength.value_or(0);
    const QList<double> stemLengths = durations(openAudioFiles({stems.voice, stems.rest}));
    // Both stems must open, giving exactly two lengths, and each must be within 2 ms of the
    // source.
    verdict.whole = stemLengths.size() == 2 &&
                    std::all_of(stemLengths.begin(), stemLengths.end(), [&](double length) {
                        return std::fabs(length - verdict.sourceLength) < 0.002;
                    });

    const QList<double> speechLevels = rmsLevels(speech->path, 0.01);
    // Lags are appended voice first, then rest, measured in 10 ms windows.
    for (const QString &stem : {stems.voice, stems.rest})
        verdict.lags.append(bestLag(speechLevels, rmsLevels(stem, 0.01)));
    writeLineToStandardError(u"VOICE ISOLATION lag voice/rest "_s + voiceLagsText(verdict.lags));

    const std::optional<MediaAsset> longAsset =
        voiceAssetNamed(assets, QString::fromLatin1(longSpeechFileName));
    QString drift = u"none"_s;
    if (longAsset) {
        co_await waitForMediaTask(run.media->enhanceJob(longAsset->id));
        const AudioEnhancer::Stems longStems = AudioEnhancer::stems(longAsset->path);
        const QList<int> lags = lagsAt({0.05, 0.5, 0.9}, rmsLevels(longAsset->path, 0.01),
                                       rmsLevels(longStems.voice, 0.01));
        drift = voiceLagsText(lags);
        // A drift fails the run at once with its own line, written before the summary line below.
        if (std::any_of(lags.begin(), lags.end(), [](int lag) { return lag != 0; })) {
            writeLineToStandardError(u"VOICE ISOLATION DRIFT FAIL "_s + drift);
            run.ok = false;
        }
    }
    writeLineToStandardError(u"VOICE ISOLATION long file lag at start/middle/end: "_s + drift);

    // The three-clip check needs the long file, so it runs only when that file is among the
    // assets.
    if (longAsset)
        co_await checkVoiceIsolationThree(run, *longAsset);

    const QDir out(run.outDir);
    const QString offPath = out.filePath(u"enhance_off.wav"_s);
    const QString onPath = out.filePath(u"enhance_on.wav"_s);
    co_await exportAndWait(voiceOneClipProject(*speech, std::nullopt), *run.media,
                           voiceWavSettings(), offPath);
    // Isolation is set to 100 here, against 90 in the three-clip project.
    co_await exportAndWait(voiceOneClipProject(*speech, VoiceIsolation{true, 100}), *run.media,
                           voiceWavSettings(), onPath);
    const NoiseAndSpeech compared =
        noiseAndSpeech(rmsLevels(offPath, 0.05), rmsLevels(onPath, 0.05));
    verdict.noiseDB = compared.noiseDB;
    verdict.speechDB = compared.speechDB;
    verdict.took = double(took.nsecsElapsed()) / 1e9;
    writeLineToStandardError(verdict.line());
    run.ok = run.ok && verdict.passed();
}

} // namespace SelfTest
