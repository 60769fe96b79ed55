/*
 * Builds and runs the HDR export check. Two grey clips are written on the work pool and read into
 * the media store. hdrProject lays them out with a white solid, and the project is exported twice:
 * once as HLG and once with HDR cleared. The transfer tag is read after each export, and after the
 * HLG export the 10-bit luma is sampled at four points. HdrVerdict compares the normalised samples
 * with the expected signal levels, writes one report line and gives the pass flag that is ANDed
 * into `ok`.
 */
#include "diagnostics/selftest/HdrCheck.h"

#include "diagnostics/MeasureWaits.h"
#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "export/ExportSettings.h"
#include "media/MediaStore.h"
#include "platform/WorkPool.h"
#include "platform/av/AvGreyClip.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

namespace {

// 0.95 as a half float stores 973 / 1024.
constexpr double halfOf095 = 973.0 / 1024.0;

// Columns left of half the frame width get `left` and the rest get `right`. The result is whether
// AvGreyClip::write succeeded.
QCoro::Task<bool> writeGrey(QString path, bool hdr, double left, double right) {
    QFuture<bool> written = QtConcurrent::run(&workPool(), [path, hdr, left, right] {
        AvGreyClip::Spec spec;
        spec.hdr = hdr;
        return AvGreyClip::write(path, spec,
                                 [&](int x) { return x < spec.width / 2 ? left : right; });
    });
    const bool done = co_await written;
    co_return done;
}

// A sample counts when it is within 0.04 of the expected level; an unreadable sample never counts
// as near.
bool near(const std::optional<double> &sample, double expected) {
    return sample && std::fabs(*sample - expected) < 0.04;
}

// Each sample is quoted with three decimals, or as "-" when it is unreadable.
QString sampleList(const QList<std::optional<double>> &samples) {
    QStringList items;
    for (const std::optional<double> &s : samples)
        items.append(u'"' + (s ? ReportText::format("%.3f", *s) : u"-"_s) + u'"');
    return ReportText::list(items);
}

} // namespace

QCoro::Task<bool> writePatchClip(QString path, bool hdr) {
    auto written = writeGrey(std::move(path), hdr, 0.75, halfOf095);
    const bool done = co_await written;
    co_return done;
}

QCoro::Task<bool> writeWhiteClip(QString path, bool hdr) {
    auto written = writeGrey(std::move(path), hdr, 1.0, 1.0);
    const bool done = co_await written;
    co_return done;
}

QCoro::Task<std::optional<QString>> transferFunction(QString path) {
    QFuture<std::optional<QString>> read =
        QtConcurrent::run(&workPool(), [path] { return AvGreyClip::transferName(path); });
    std::optional<QString> name = co_await read;
    co_return name;
}

QCoro::Task<QList<std::optional<double>>> lumaSamples(QString path, QList<QPoint> points,
                                                      double time) {
    QFuture<QList<std::optional<int>>> read = QtConcurrent::run(
        &workPool(), [path, points, time] { return AvGreyClip::lumaCodes(path, points, time); });
    const QList<std::optional<int>> codes = co_await read;
    QList<std::optional<double>> samples;
    for (const std::optional<int> &code : codes)
        samples.append(code ? std::optional<double>((*code - 64) / 876.0) : std::nullopt);
    co_return samples;
}

// The two patches must keep their levels: 0.75 on the left and 0.95 on the right, as written into
// the HLG patch clip.
bool HdrVerdict::highlights() const {
    return early.size() == 3 && near(early[0], 0.75) && near(early[1], 0.95);
}
// The white solid, sampled at (320, 288), must land on reference white 0.75. sdrWhite checks that
// the SDR white clip sampled at 1.5 s lands there too.
bool HdrVerdict::solidWhite() const { return early.size() == 3 && near(early[2], 0.75); }
bool HdrVerdict::sdrWhite() const { return late.size() == 1 && near(late[0], 0.75); }

// On top of the three level checks, both exports must succeed, with the first tagged HLG and the
// second BT.709.
bool HdrVerdict::passed() const {
    return exported && tags == u"ITU_R_2100_HLG"_s && highlights() && solidWhite() && sdrWhite() &&
           asSdrExported && asSDR == u"ITU_R_709_2"_s;
}

QString HdrVerdict::text() const {
    return u"HDR "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" tags="_s + tags.value_or(u"-"_s) +
           u" highlights="_s + ReportText::flag(highlights()) + u" ("_s + sampleList(early) +
           u") sdrWhite="_s + ReportText::flag(sdrWhite()) + u" ("_s + sampleList(late) +
           u") solidWhite="_s + ReportText::flag(solidWhite()) + u" asSDR="_s +
           asSDR.value_or(u"-"_s);
}

// The patch clip fills 0–1 s and the white clip fills 1–2 s on the first video track. A full-white
// solid at quarter scale, moved down by 0.3, covers the first second on the second track. This
// indexes videoTracks[1], so it relies on a default Project having two video tracks.
Project hdrProject(const MediaAsset &patch, const MediaAsset &white) {
    Project p;
    p.width = 640;
    p.height = 360;
    p.fps = 30;
    p.hdr = true;
    p.settingsLocked = true;
    p.assets = SharedList<MediaAsset>{patch, white};
    Clip first(p.videoTracks[0].id, ClipKind::video, 0, 1);
    first.assetID = patch.id;
    Clip second(p.videoTracks[0].id, ClipKind::video, 1, 1);
    second.assetID = white.id;
    Clip solid(p.videoTracks[1].id, ClipKind::solid, 0, 1);
    solid.color = RGBA{1, 1, 1, 1};
    ClipTransform transform;
    transform.scale = 0.25;
    transform.y = 0.3;
    solid.transform = transform;
    p.clips = SharedList<Clip>{first, second, solid};
    return p;
}

QCoro::Task<> checkHDR(QString outDir, MediaStore &media, bool &ok, ExportRoutine exporter) {
    const QDir out(outDir);
    const QString patchPath = out.filePath(u"hdr_patches.mov"_s);
    const QString whitePath = out.filePath(u"sdr_white.mov"_s);
    // The patch clip is written tagged HDR and the white one as SDR, so the project mixes both.
    auto patchWrite = writePatchClip(patchPath, true);
    const bool patchOK = co_await patchWrite;
    auto whiteWrite = writeWhiteClip(whitePath, false);
    const bool whiteOK = co_await whiteWrite;
    const QString unusable = u"HDR FAIL couldn't make or open the test clips"_s;
    std::optional<MediaAsset> patch, white;
    // The white clip is read only once the patch clip has been. Any failed write or read writes
    // the fixed failure line and clears `ok`, whereas a failed export is only recorded in the
    // verdict.
    if (patchOK && whiteOK) {
        auto readPatch = readMediaAsset(media, patchPath);
        patch = co_await readPatch;
        if (patch) {
            auto readWhite = readMediaAsset(media, whitePath);
            white = co_await readWhite;
        }
    }
    if (!patch || !white) {
        writeLineToStandardError(unusable);
        ok = false;
        co_return;
    }

    const Project project = hdrProject(*patch, *white);
    ExportSettings settings;
    settings.codec = ExportSettings::Codec::h264;
    settings.includeAudio = false;

    HdrVerdict v;
    const QString hdrPath = out.filePath(u"hdr_export.mp4"_s);
    auto hdrExport = exportAfresh(exporter, project, media, settings, hdrPath);
    v.exported = co_await hdrExport;
    auto tags = transferFunction(hdrPath);
    v.tags = co_await tags;
    // At 0.5 s the three points hit the left patch, the right patch and the solid. At 1.5 s the
    // point (320, 180) hits the centre of the white clip.
    auto early = lumaSamples(hdrPath, QList<QPoint>{{160, 90}, {480, 90}, {320, 288}}, 0.5);
    v.early = co_await early;
    auto late = lumaSamples(hdrPath, QList<QPoint>{{320, 180}}, 1.5);
    v.late = co_await late;

    // The second export differs from the first only in having its HDR setting cleared.
    Project sdr = project;
    sdr.hdr.reset();
    const QString sdrPath = out.filePath(u"hdr_as_sdr.mp4"_s);
    auto sdrExport = exportAfresh(exporter, sdr, media, settings, sdrPath);
    v.asSdrExported = co_await sdrExport;
    auto asSdr = transferFunction(sdrPath);
    v.asSDR = co_await asSdr;

    writeLineToStandardError(v.text());
    ok = ok && v.passed();
}

} // namespace SelfTest
