/*
 * Measures what voice separation does to one recording. The file is read into a media store, the
 * store's enhance job is run and timed, and the voice and rest stems are compared with the source
 * in overall level and in per-band energy. A one-clip project is then exported twice as WAV into a
 * fresh owner-only folder, once plain and once with voice isolation at the given amount, and the
 * two renders are compared the same way. Each figure is written as an ENHANCE CHECK line as the
 * difference of two measurements.
 */
#include "diagnostics/MeasureEnhance.h"

#include "diagnostics/MeasureWaits.h"
#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/ProbeSound.h"
#include "diagnostics/selftest/SelfTestExport.h"
#include "media/AudioEnhancer.h"
#include "media/MediaStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Frequencies in Hz passed to bandEnergy for the stem-versus-source comparison; each one gives one
// report line.
constexpr double stemBands[] = {100, 150, 300, 800, 3000, 8000};
// The shorter set used for the on-versus-off timeline comparison.
constexpr double timelineBands[] = {150, 800, 3000, 8000};

// Places the asset as one audio clip on the first audio track, from time 0 for the asset's whole
// duration. This relies on a default Project already having at least one audio track.
Project enhanceCheckProject(const MediaAsset &asset) {
    Project p;
    p.assets = SharedList<MediaAsset>{asset};
    Clip clip(p.audioTracks[0].id, ClipKind::audio, 0, asset.duration);
    clip.assetID = asset.id;
    p.clips = SharedList<Clip>{clip};
    return p;
}

} // namespace

namespace SelfTest {

// The 1e-12 floor keeps log10 finite on silence, so all-zero input reads as 10·log10(1e-12) =
// −120, the same as empty input. Example: a constant 0.5 signal has mean square 0.25, which gives
// about −6.0 dB.
double meanLevelDB(const QList<float> &samples) {
    if (samples.isEmpty())
        return -120;
    double sum = 0;
    for (const float x : samples)
        sum += double(x) * double(x);
    return 10 * std::log10(sum / double(samples.size()) + 1e-12);
}

// mkdir refuses a path that already exists, so a returned path is always a folder this call
// created. On failure the path stays empty and the message carries strerror of errno.
EnhanceFolder makeEnhanceCheckFolder(const QString &tempRoot) {
    const QString path = QDir(tempRoot).filePath(
        u"lumo-k5-enhance-check-"_s + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // mkdir with 0700 itself: a folder made wider and narrowed later is open in between.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0)
        return {{}, u"can't make %1: %2"_s.arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    return {path, {}};
}

// The steps run strictly in order. The import must succeed before the folder is made, so a failed
// import leaves nothing on disk. The stems are read only after the enhance job's wait returns.
QCoro::Task<> enhanceCheck(QString path, double amount, QString tempRoot) {
    MediaStore store;
    const std::optional<MediaAsset> asset = co_await readMediaAsset(store, path);
    if (!asset) {
        writeLineToStandardError(u"ENHANCE CHECK can't import "_s + path);
        co_return;
    }
    const EnhanceFolder folder = makeEnhanceCheckFolder(tempRoot);
    if (folder.path.isEmpty()) {
        writeLineToStandardError(u"ENHANCE CHECK "_s + folder.message);
        co_return;
    }
    // Only the enhance job is timed. The second figure on the line is the asset's duration, given
    // for comparison.
    QElapsedTimer made;
    made.start();
    co_await waitForMediaTask(store.enhanceJob(asset->id));
    const AudioEnhancer::Stems stems = AudioEnhancer::stems(asset->path);
    writeLineToStandardError(ReportText::format("ENHANCE CHECK made in %.1fs for %.1fs",
                                                double(made.nsecsElapsed()) / 1e9,
                                                asset->duration));

    // Levels are relative to the source, so 0 dB means the same mean square as the source. For
    // example, rest at −20.0 means that stem carries a hundredth of the source's power.
    const QList<float> source = monoSamples(path);
    const QList<float> stemSamples[] = {monoSamples(stems.voice), monoSamples(stems.rest)};
    const char *const labels[] = {"voice", "rest"};
    QStringList items;
    for (int i = 0; i < 2; ++i)
        items.append(ReportText::format("%s %+.1f dB", labels[i],
                                        meanLevelDB(stemSamples[i]) - meanLevelDB(source)));
    writeLineToStandardError(u"ENHANCE CHECK level vs original: "_s + items.join(u", "_s));
    // Per band, the source's energy is computed once and subtracted from each stem's.
    for (const double band : stemBands) {
        const double original = bandEnergy(source, band);
        items.clear();
        for (int i = 0; i < 2; ++i)
            items.append(ReportText::format("%s %+.1f", labels[i],
                                            bandEnergy(stemSamples[i], band) - original));
        writeLineToStandardError(ReportText::format("ENHANCE CHECK %5.0f Hz vs original: ", band) +
                                 items.join(u"  "_s));
    }

    // Apart from the WAV format these are default settings, so the two exports differ only in the
    // clip's voice isolation.
    ExportSettings wav;
    wav.format = ExportSettings::Format::wav;
    const QString offPath = QDir(folder.path).filePath(u"enhance-check-off.wav"_s);
    const QString onPath = QDir(folder.path).filePath(u"enhance-check-on.wav"_s);
    Project project = enhanceCheckProject(*asset);
    co_await exportAndWait(project, store, wav, offPath);
    // The same project is edited in place. The first export has already been awaited to completion
    // before the clip changes.
    project.editClip(project.clips[0].id)->voiceIsolation = VoiceIsolation{true, amount};
    co_await exportAndWait(project, store, wav, onPath);

    const QList<float> off = monoSamples(offPath);
    const QList<float> on = monoSamples(onPath);
    writeLineToStandardError(ReportText::format("ENHANCE CHECK timeline, on vs off: level %+.1f dB",
                                                meanLevelDB(on) - meanLevelDB(off)));
    for (const double band : timelineBands)
        writeLineToStandardError(
            ReportText::format("ENHANCE CHECK timeline %5.0f Hz on vs off: %+.1f dB", band,
                               bandEnergy(on, band) - bandEnergy(off, band)));
    // The folder and both WAVs stay on disk; nothing here deletes them.
    writeLineToStandardError(u"ENHANCE CHECK files: "_s + offPath + u' ' + onPath);
}

} // namespace SelfTest
