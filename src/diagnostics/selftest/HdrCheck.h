// The HDR check: an HLG project mixing an HLG clip, an SDR clip and a white solid exports as an
// HLG movie whose highlights keep their signal values while SDR white lands on HLG reference
// white (0.75); the same project with its HDR setting cleared exports tagged BT.709. It writes
// its own grey test clips, exports twice and writes one "HDR" line. Main thread only.
#pragma once

#include "diagnostics/selftest/TimelineExport.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPoint>
#include <QString>

#include <optional>

class MediaStore;

namespace SelfTest {

// The grey test clips: 640 × 360, 30 frames at 30 fps. The patch clip holds 0.75 in columns
// 0–319 and 0.95 (as the nearest half float) from 320 on; the white clip 1.0 throughout.
QCoro::Task<bool> writePatchClip(QString path, bool hdr);
QCoro::Task<bool> writeWhiteClip(QString path, bool hdr);
// The first video track's transfer tag by the platform's names ("ITU_R_2100_HLG",
// "ITU_R_709_2"); none without one.
QCoro::Task<std::optional<QString>> transferFunction(QString path);
// (code − 64) / 876 of the 10-bit luma at each point of the frame shown at `time`; one entry
// per point, none where unreadable.
QCoro::Task<QList<std::optional<double>>> lumaSamples(QString path, QList<QPoint> points,
                                                      double time);

struct HdrVerdict {
    bool exported = false;
    std::optional<QString> tags;
    QList<std::optional<double>> early; // 0.5 s: left patch, right patch, white solid
    QList<std::optional<double>> late;  // 1.5 s: the SDR white clip
    bool asSdrExported = false;
    std::optional<QString> asSDR;

    bool highlights() const;
    bool solidWhite() const;
    bool sdrWhite() const;
    bool passed() const;
    QString text() const;
};

// The HDR project of the two clip assets: 640 × 360 at 30 fps, HLG, settings locked.
Project hdrProject(const MediaAsset &patch, const MediaAsset &white);

QCoro::Task<> checkHDR(QString outDir, MediaStore &media, bool &ok,
                       ExportRoutine exporter = runExport());

} // namespace SelfTest
