// The FREEZE and REVERSE checks. FREEZE inserts a still at the playhead through an editor
// model, checks the clip layout, exports and checks the picture holds over the still and moves
// after it. REVERSE exports a linked picture-and-sound pair playing source seconds 4 down to 1
// and checks its length, its first and last pictures against the source read backwards, and
// its one sound track. Each writes one line, or none when the base project lacks what it
// needs. Main thread only.
#pragma once

#include "diagnostics/selftest/ProbeText.h"
#include "diagnostics/selftest/TimelineExport.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <optional>

class MediaStore;

namespace SelfTest {

// The still's length when none is asked for, as the Freeze Frame command inserts it.
inline constexpr double defaultFreezeFrameSeconds = 2.0;

struct FreezeVerdict {
    bool shape = false;
    double dHold = 999;
    double dMove = 999;

    bool held() const { return dHold < 2 && dMove > 2; }
    bool passed() const { return shape && held(); }
    QString text() const;
};

// Three clips by start: the second a still at exactly 1–3 s, the third from exactly 3 s to
// within 1e-9 of 6.
bool freezeShapeHolds(const QList<ClipSpanFlags> &layout);

struct ReverseVerdict {
    double length = 0;
    double start = 999;
    double end = 999;
    double forwards = 999;
    std::optional<int> soundTracks; // none when they could not be read

    bool passed() const;
    QString text() const;
};

// The two reversed clips of `source` on the first video and audio tracks of `base`, linked,
// playing source 1–4 s backwards; none without such tracks.
std::optional<Project> reverseProject(const Project &base, const MediaAsset &source);

QCoro::Task<> checkFreeze(Project base, QString outDir, MediaStore &media, bool &ok,
                          ExportRoutine exporter = runExport());
QCoro::Task<> checkReverse(Project base, QString outDir, MediaStore &media, bool &ok,
                           ExportRoutine exporter = runExport());

} // namespace SelfTest
