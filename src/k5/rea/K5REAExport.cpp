/*
 * Builds the reference handbook: exportHandbook checks the plan and any findings, makes a private
 * hidden staging folder beside the destination, gathers facts about the source (digest, streams,
 * displayed size, text tracks, per-shot levels), then decodes one keyframe per shot. Each keyframe
 * is handed to an async task that reads its text and writes the JPEG. Results are settled in plan
 * order into a K5REAReport, which becomes handbook.json, the markdown handbook and the video
 * index. The plan is checked once more before one no-replace rename publishes the folder. The
 * Staging guard deletes the folder on every earlier return.
 */
#include "K5REAExport.h"

#include "k5/reference/K5ReferenceStaging.h"
#include "platform/Sha256.h"
#include "platform/av/AvAsset.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <future>
#include <numbers>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Removes the staging folder unless it was published; holds its lock meanwhile, so another
// run's sweep of dead runs' folders leaves it alone.
struct Staging {
    // Set only after this run created the folder, and cleared after the rename; while set, the
    // destructor deletes the whole tree at this path.
    QString path;
    // Descriptor from K5ReferenceStaging::hold, or -1; the destructor closes it only after the
    // folder is removed, so the lock lasts until the deletion is done.
    int lock = -1;
    ~Staging() {
        if (!path.isEmpty())
            QDir(path).removeRecursively();
        if (lock >= 0)
            ::close(lock);
    }
};

// lstat does not follow links, so a symlink at the path counts as existing even when it dangles.
bool existsAt(const QString &path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The process's file mode mask without changing it (Linux reports it in /proc).
mode_t currentUmask() {
    // umask() can only report the mask by setting a new one, so the value is read from the
    // "Umask:" line instead.
    QFile status(u"/proc/self/status"_s);
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:")) {
                bool ok = false;
                // The field is octal text: "0022" parses as 022, which is 18.
                const uint mask = line.mid(6).trimmed().toUInt(&ok, 8);
                if (ok)
                    return mode_t(mask);
            }
    }
    // Used when the file cannot be read or holds no parsable Umask line.
    return 022;
}

QString systemError(const QString &what) {
    // Reads errno, so it must be called straight after the failing system call, as the mkdir and
    // rename paths do.
    return what + u"："_s + QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

namespace K5REABook {

// Callers pass the 1-based shot number: 1 gives "frames/shot-001.jpg", 1000 gives
// "frames/shot-1000.jpg", since %03lld only pads.
QString keyframeFile(qsizetype position) {
    char name[40];
    std::snprintf(name, sizeof name, "frames/shot-%03lld.jpg", (long long)position);
    return QString::fromLatin1(name);
}

K5ReferenceOutcome<K5Done> exportHandbook(const K5ReferenceScan &scan, const QList<K5REAShot> &rows,
                                          const QList<K5REAFinding> &findings,
                                          const QHash<QUuid, QString> &reviews,
                                          const QString &destination,
                                          const K5ReferenceCancelPtr &cancel) {
    // The first of two checks against the reference file; this one stops the export before any
    // folder is made.
    if (auto checked = checkPlan(scan, rows); !checked.ok())
        return checked;
    // Empty findings means the rules did not run. Otherwise the findings must pair one to one with
    // the rows, in order, with equal ids and exactly equal start and end.
    if (!findings.isEmpty()) {
        bool same = findings.size() == rows.size();
        for (qsizetype i = 0; same && i < rows.size(); ++i)
            same = findings[i].id == rows[i].id && findings[i].start == rows[i].start &&
                   findings[i].end == rows[i].end;
        if (!same)
            return K5Problem{findingsMismatch};
    }
    const QString target = QDir::cleanPath(QFileInfo(destination).absoluteFilePath());
    // An early refusal only; the final rename checks again without a race.
    if (existsAt(target))
        return K5Problem{destinationExists};

    Staging staging;
    const QString parent = QFileInfo(target).path();
    // What a run killed outright left here goes first.
    K5ReferenceStaging::sweep(parent, u".lumo-k5-book-"_s);
    const QString folder =
        QDir(parent).filePath(u".lumo-k5-book-"_s + json::uuidString(QUuid::createUuid()));
    // Mode 0700 keeps the half-built handbook private; the mode is widened only after publishing.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        return K5Problem{systemError(u"无法创建制作手册目录"_s)};
    // Stored only after mkdir succeeded, so a failure here never deletes a folder this run did not
    // make.
    staging.path = folder;
    staging.lock = K5ReferenceStaging::hold(folder);
    const QDir root(folder);
    if (!root.mkdir(u"frames"_s))
        return K5Problem{u"无法创建 frames 目录。"_s};

    const QString source = scan.source.path;
    const AvAsset::Opened opened = AvAsset::open(source);
    if (!opened.asset)
        return K5Problem{opened.error};
    QString digest;
    // The scan's digest is reused when it has one; otherwise the whole file is hashed here, which
    // blocks.
    if (scan.source.sha256) {
        digest = *scan.source.sha256;
    } else {
        const NativeMediaDigest::Result hashed = NativeMediaDigest::file(source);
        if (!hashed.ok())
            return K5Problem{hashed.error};
        digest = hashed.digest;
    }
    int audioTracks = 0;
    const AvAsset::Stream *video = nullptr;
    // Every audio stream is counted; the first stream that is not audio is taken as the video.
    for (const AvAsset::Stream &stream : opened.asset->streams()) {
        if (stream.kind == AvAsset::StreamKind::audio)
            ++audioTracks;
        else if (!video)
            video = &stream;
    }
    if (!video)
        return K5Problem{noVideoTrack};
    // Width and height are those of the rotated frame's bounding box: 1920×1080 turned 90° gives
    // cos 0 and sin 1, so 1080×1920.
    const double turn = video->rotationDegrees * std::numbers::pi / 180;
    const int width = int(std::lround(std::abs(video->naturalWidth * std::cos(turn)) +
                                      std::abs(video->naturalHeight * std::sin(turn))));
    const int height = int(std::lround(std::abs(video->naturalWidth * std::sin(turn)) +
                                       std::abs(video->naturalHeight * std::cos(turn))));
    if (isCancelled(cancel))
        return K5Cancelled{};

    // When the text tracks cannot be read, the export goes on with zero tracks and status
    // "unavailable"; only a cancel stops it.
    K5TextTracks tracks{0, u"unavailable"_s, {}};
    if (const auto read = K5ReferenceEvidence::textTracks(source, cancel); read.ok())
        tracks = read.value();
    else if (read.isCancelled())
        return K5Cancelled{};
    QList<K5PCMLevel> levels;
    // Levels are used only when there is one per row. Otherwise every row gets a
    // "decode_unavailable" level, so levels[i] is valid for each row in record.
    if (const auto measured = K5ReferenceEvidence::levels(source, rows, cancel);
        measured.ok() && measured.value().size() == rows.size()) {
        levels = measured.value();
    } else {
        if (measured.isCancelled())
            return K5Cancelled{};
        for (qsizetype i = 0; i < rows.size(); ++i)
            levels.append(K5PCMLevel(u"decode_unavailable"_s));
    }
    if (isCancelled(cancel))
        return K5Cancelled{};

    K5REAReport report;
    report.sourceName = QFileInfo(source).fileName();
    report.duration = scan.duration;
    report.sourceSHA256 = digest;
    report.audioTracks = audioTracks;
    report.width = width;
    report.height = height;
    report.timedTextTracks = tracks.count;
    report.timedTextStatus = tracks.status;
    report.nativeSamplingStep = scan.step;
    // True exactly when findings were given, which the plan check above has already matched to the
    // rows.
    report.localRuleAnalysisRan = !findings.isEmpty();

    // While shots' pictures are read for text (two warm recognition workers, each one thread)
    // and written, the next ones are decoded: workers and decoder overlap.
    struct Stored {
        K5OCRResult ocr;
        std::optional<QString> problem;
    };
    // Shot i uses readers[i % 2], and at most two tasks are pending, so the two pending shots are
    // always on different readers and neither reader runs two tasks at once.
    std::array<K5ReferenceTextReader, 2> readers;
    // Runs on an async thread. Text is read before the file is opened, and write failures are
    // returned as a message rather than thrown.
    const auto store = [&](K5ReferenceTextReader *reader, const QImage &image,
                           const QString &file) {
        Stored stored{reader->read(image, cancel), std::nullopt};
        QFile out(root.filePath(file));
        if (!out.open(QIODevice::WriteOnly)) {
            stored.problem = keyframeNotCreated;
            return stored;
        }
        QImageWriter writer(&out, "jpeg");
        writer.setQuality(85);
        if (!writer.write(image) || !out.flush())
            stored.problem = keyframeNotSaved;
        return stored;
    };
    // Called only from settleOldest on this thread, so report.records is appended in plan order. A
    // cue is attached when it overlaps the shot; one that only touches a cut is not.
    const auto record = [&](qsizetype i, double decodedTime, const K5OCRResult &ocr) {
        const K5REAShot &row = rows[i];
        K5REARecord r;
        r.shot = row;
        r.keyframeFile = keyframeFile(i + 1);
        // Midpoint of the shot: 2.0–4.0 s asks for 3.0 s. decodedTime is the frame actually
        // decoded.
        r.requestedTime = (row.start + row.end) * 0.5;
        r.decodedTime = decodedTime;
        r.keyframeOCR = ocr;
        r.audio = levels[i];
        for (const K5TextCue &cue : tracks.cues)
            if (cue.start < row.end && cue.end > row.start)
                r.authoredCues.append(cue);
        for (const K5REAFinding &finding : findings)
            if (finding.id == row.id) {
                r.rea = finding;
                break;
            }
        if (const auto review = reviews.constFind(row.id); review != reviews.constEnd())
            r.reviewedMethod = *review;
        // A person's marked method takes precedence over the rule code when choosing the suggested
        // steps.
        r.suggestedProductionSteps = productionSteps(
            r.reviewedMethod ? r.reviewedMethod : (r.rea ? r.rea->code : std::nullopt));
        report.records.append(std::move(r));
    };

    K5ReferenceEvidence::KeyframeReader frames(source); // forward through the plan
    struct Pending {
        std::future<Stored> stored;
        qsizetype index = 0;
        double time = 0;
    };
    std::deque<Pending> pending; // in plan order; each joined before any return
    // get() waits for the task. After a cancel nothing is recorded and nullopt comes back, so
    // callers check the cancel themselves.
    const auto settleOldest = [&]() -> std::optional<K5Problem> {
        Pending oldest = std::move(pending.front());
        pending.pop_front();
        const Stored stored = oldest.stored.get();
        if (isCancelled(cancel))
            return std::nullopt;
        if (stored.problem)
            return K5Problem{*stored.problem};
        record(oldest.index, oldest.time, stored.ocr);
        return std::nullopt;
    };
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (isCancelled(cancel))
            return K5Cancelled{};
        // The frame for shot i is decoded before the oldest task is awaited, so decoding overlaps
        // the two running tasks.
        const auto frame = frames.read(rows[i], scan.fps, cancel);
        if (pending.size() == readers.size()) {
            if (auto failed = settleOldest())
                return *failed;
            if (isCancelled(cancel))
                return K5Cancelled{};
        }
        // A failed frame is reported only after the oldest task was settled; the rest are joined
        // by the pending futures on return.
        if (!frame.ok()) {
            if (frame.isCancelled())
                return K5Cancelled{};
            return *frame.problem();
        }
        pending.push_back(
            {std::async(std::launch::async, store, &readers[size_t(i) % readers.size()],
                        frame.value().image, keyframeFile(i + 1)),
             i, frame.value().time});
    }
    while (!pending.empty())
        if (auto failed = settleOldest())
            return *failed;
    if (isCancelled(cancel))
        return K5Cancelled{};

    // Fails on a coding error or a non-finite number, before any file is written.
    const K5ReferenceOutcome<QByteArray> json = reportJson(report);
    if (!json.ok())
        return *json.problem();
    {
        QFile out(root.filePath(u"handbook.json"_s));
        if (!out.open(QIODevice::WriteOnly) || out.write(json.value()) != json.value().size() ||
            !out.flush())
            return K5Problem{u"handbook.json："_s + out.errorString()};
    }
    if (auto written =
            writeTextFile(root.filePath(u"制作手册.md"_s), handbookMarkdown(report).toUtf8());
        !written.ok())
        return written;
    if (auto written = writeVideoIndex(report, folder, scan.fps); !written.ok())
        return written;
    // The reference is verified again after the long build, so a handbook of a file that changed
    // meanwhile is not published.
    if (auto checked = checkPlan(scan, rows); !checked.ok())
        return checked;
    if (isCancelled(cancel))
        return K5Cancelled{};

    // Published by one rename that never replaces what appeared at the destination meanwhile.
    if (::renameat2(AT_FDCWD, QFile::encodeName(folder).constData(), AT_FDCWD,
                    QFile::encodeName(target).constData(), RENAME_NOREPLACE) != 0) {
        // EEXIST means something appeared at the destination after the early check; it is left
        // untouched.
        if (errno == EEXIST)
            return K5Problem{destinationExists};
        return K5Problem{systemError(u"无法移动制作手册目录"_s)};
    }
    // The folder now lives at the target; clearing the path stops the destructor from deleting
    // anything, and the lock is still closed there.
    staging.path.clear();
    // Made private while it was built; published with the mode a new folder gets.
    ::chmod(QFile::encodeName(target).constData(), 0777 & ~currentUmask());
    return K5Done{};
}

} // namespace K5REABook
