// One reviewed shot's range of a reference video, tied to the saved project it was chosen in and
// to the reference's identity as the review knew it, and its export into a small MP4: the first
// video track fitted within 1280 × 720 (never enlarged), the part of the first audio track
// inside the range where it falls, and no metadata at all. The file's identity is checked before
// and after the export, so a file that changed on disk is never sent under an old identity.
#pragma once

#include "k5/reference/K5ReferenceCancel.h"
#include "model/K5Reference.h"

#include <QString>
#include <QUrl>
#include <QUuid>

#include <optional>

struct K5RenoiseSelection {
    QString projectURL; // local path of the project document, links resolved
    std::optional<QUuid> projectID;
    K5ReferenceFile file;
    double start = 0;
    double end = 0;
    QString notes; // kept for the local report, never handed to the tool

    static inline const QString invalidRange =
        QStringLiteral("请选择已保存工程中起止时码有效的参考段。");
    static inline const QString mismatch = QStringLiteral("所选视频与审片记录不一致。");
    static inline const QString outOfRange = QStringLiteral("所选时码超出原视频范围。");
    static inline const QString exportFailed = QStringLiteral("无法导出所选片段。");

    // Reads only the file's attributes (no digest).
    static K5ReferenceOutcome<K5RenoiseSelection>
    make(const QUrl &projectURL, const std::optional<QUuid> &projectID, const QUrl &source,
         const std::optional<K5ReferenceFile> &reviewed, double start, double end,
         const QString &notes);

    // Blocking: writes the clip to `target` with the ffmpeg program. A cancel stops the program
    // (and everything it started). The clip stays on disk in every case; the caller removes it.
    K5ReferenceOutcome<K5Done> exportClip(const QString &target,
                                          const K5ReferenceCancelPtr &cancel = {}) const;

    // The ffmpeg arguments of the export of [start, start + length) of `source` to `target`,
    // decoding and encoding on `threads` threads each.
    static QStringList clipArguments(const QString &source, double start, double length,
                                     const QString &target, int threads);
};
