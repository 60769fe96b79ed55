// export and export_status: the tab's export queue, reached by an agent. An export always
// takes the live project; `wait` follows its item on the queue for up to 240 s.
#include "mcp/MCPToolBodies.h"

#include "editor/EditorModel.h"
#include "export/ExportQueue.h"
#include "mcp/MCPAnswers.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolError.h"
#include "media/MediaStore.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonObject>
#include <QPointer>
#include <QStandardPaths>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include <chrono>

namespace MCPTools {

namespace {

// Given both when the item leaves the queue before its outcome is seen and when 240 s pass.
const QString stillExporting = QStringLiteral("still exporting; export_status says when it's done");

// Names longer than this many UTF-8 bytes are cut; a file name must stay within 255.
constexpr qsizetype maxNameBytes = 200;
// How many "name 2", "name 3"… are tried before giving up.
constexpr int maxNameCount = 9999;

// Rounds to n places by going through fixedText and back to a number. A non-finite reading becomes
// JSON null.
QJsonValue places(double value, int n) {
    if (!std::isfinite(value))
        return QJsonValue::Null;
    return fixedText(value, n).toDouble();
}

QJsonObject loudnessReport(std::optional<double> target, const LoudnessMeter::Result &reached) {
    QJsonObject report{{QStringLiteral("loudness_lufs"), places(reached.lufs, 1)},
                       {QStringLiteral("true_peak_dbtp"), places(reached.truePeakDB, 1)}};
    // The note appears only when a target was set and the reading is more than 1 LU from it.
    // Target -14 with -16.2 reached gives a note; -14.8 does not. A NaN reading fails the
    // comparison, so it gets no note.
    if (target && std::fabs(reached.lufs - *target) > 1)
        report.insert(QStringLiteral("note"),
                      QStringLiteral("The target was %1 LUFS; the sound is too quiet or too "
                                     "short to reach it.")
                          .arg(fixedText(*target, 0)));
    return report;
}

// Tried in order: the project's export folder if it exists, the saved document's folder, the
// videos folder, the desktop, then home.
QString exportFolder(const Project &project, const EditorModel &model) {
    if (project.exportDir && directoryExists(*project.exportDir))
        return *project.exportDir;
    if (const auto &file = model.fileURL())
        return QFileInfo(*file).absolutePath();
    // A fresh home may have no videos folder yet: it is made; where it can't be, the export
    // goes where the export sheet would put it, the desktop when there is one, else home.
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    // mkpath is tried only when a videos location is known and missing.
    if (!videos.isEmpty() && (directoryExists(videos) || QDir().mkpath(videos)))
        return videos;
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (!desktop.isEmpty() && directoryExists(desktop))
        return desktop;
    return QDir::homePath();
}

// The name as a file name: no folder separators, colons or control characters, at most
// maxNameBytes of UTF-8, cut at a character's edge.
QString cleanName(const QString &wanted, const QString &documentName) {
    QString name = wanted.trimmed();
    name.replace(u'/', u'-');
    name.replace(u':', u'-');
    for (QChar &ch : name)
        if (ch.category() == QChar::Other_Control)
            ch = u'-';
    // Cuts one UTF-16 unit at a time until the UTF-8 form fits. A high surrogate left at the end
    // is cut too, so no half pair remains; a 201-byte ASCII name loses one character.
    while (name.toUtf8().size() > maxNameBytes) {
        name.chop(1);
        if (!name.isEmpty() && name.back().isHighSurrogate())
            name.chop(1);
    }
    // A name left empty after trimming or cutting becomes documentName, which is used as it is.
    return name.isEmpty() ? documentName : name;
}

QString freePath(const QString &folder, const QString &name, const QString &extension,
                 const ExportQueue &queue) {
    // A path is taken when a file exists there or a queue item already targets it. isSymLink also
    // catches a link whose target is missing, which exists() reports as absent.
    const auto taken = [&queue](const QString &path) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            return true;
        return std::any_of(queue.items().begin(), queue.items().end(),
                           [&](const ExportQueue::Item &i) { return i.path == path; });
    };
    const QDir dir(folder);
    // The plain name first, then "name 2" up to "name 9999". If "Trip.mp4" is taken, "Trip 2.mp4"
    // is tried next.
    for (int n = 1; n <= maxNameCount; ++n) {
        const QString path = dir.filePath(
            (n == 1 ? name : QStringLiteral("%1 %2").arg(name).arg(n)) + u'.' + extension);
        if (!taken(path))
            return path;
    }
    throw MCPToolError{QStringLiteral("There are too many exports called %1 in %2.")
                           .arg(name, QDir::toNativeSeparators(folder))};
}

// The pointer points into the queue's item list and is read before the next await, since a change
// to the queue may move the items.
const ExportQueue::Item *findItem(const ExportQueue &queue, const QUuid &id) {
    for (const ExportQueue::Item &item : queue.items())
        if (item.id == id)
            return &item;
    return nullptr;
}

// Follows the item until it ends, 240 s pass, it leaves the queue or its tab closes.
QCoro::Task<void> waitForExport(QPointer<EditorModel> model, QPointer<ExportQueue> queue, QUuid id,
                                QJsonObject reply, Done done) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The sleep comes before every check, so even a finished export answers after at least 500
        // ms.
        co_await QCoro::sleepFor(std::chrono::milliseconds(500));
        // The QPointers go null when the tab's model or its queue is destroyed during the sleep.
        if (!model || !queue) {
            refuse(done, QStringLiteral("The project was closed."));
            co_return;
        }
        const ExportQueue::Item *item = findItem(*queue, id);
        // An item gone from the queue has no outcome left to read, so it is reported as still
        // exporting.
        if (!item) {
            reply.insert(QStringLiteral("status"), stillExporting);
            break;
        }
        const ExportQueue::Status status = item->status;
        if (status == ExportQueue::Status::waiting || status == ExportQueue::Status::running) {
            // 240000 ms is the 240 s limit, counted from the start of the wait.
            if (clock.elapsed() < 240000)
                continue;
            reply.insert(QStringLiteral("status"), stillExporting);
            break;
        }
        if (status == ExportQueue::Status::failed) {
            refuse(done, QStringLiteral("The export failed: ") + item->failure);
            co_return;
        }
        // Done and cancelled both report the item's path, which may differ from the first reply's
        // if the export finished under the next free name.
        reply.insert(QStringLiteral("file"), item->path);
        if (status == ExportQueue::Status::cancelled) {
            reply.insert(QStringLiteral("status"), QStringLiteral("cancelled"));
            break;
        }
        reply.insert(QStringLiteral("status"), QStringLiteral("done"));
        // The loudness fields are merged into the top level of the reply, beside file and status.
        if (item->reached) {
            const QJsonObject report = loudnessReport(item->settings.loudness, *item->reached);
            for (auto it = report.begin(); it != report.end(); ++it)
                reply.insert(it.key(), it.value());
        }
        break;
    }
    answer(done, jsonText(reply));
}

} // namespace

// The live edit is committed first so the project copy taken next, which is checked and queued,
// includes it.
void exportMovie(const ToolCall &c, const Done &done) {
    EditorModel &model = *c.model;
    model.commitLiveEdit();
    const Project project = model.project();
    if (project.clips.isEmpty())
        throw MCPToolError{QStringLiteral("The timeline is empty.")};
    const QJsonObject &args = c.arguments;
    ExportSettings settings;
    // Only "audio" selects WAV. Any other or absent format keeps the ExportSettings default, and
    // codec and quality work the same way.
    if (string(QStringLiteral("format"), args) == QStringLiteral("audio"))
        settings.format = ExportSettings::Format::wav;
    if (const auto shape = string(QStringLiteral("shape"), args)) {
        // A shape is accepted only when its raw value is exactly the given text, so any spelling
        // the parser tolerates beyond the exact name is refused.
        const auto read = exportShapeFromRaw(*shape);
        if (!read || rawValue(*read) != *shape)
            throw MCPToolError{QStringLiteral("shape is original, vertical, square or portrait.")};
        settings.shape = *read;
    }
    if (const auto height = wholeNumber(QStringLiteral("height"), args)) {
        if (*height < 144 || *height > 4320)
            throw MCPToolError{QStringLiteral("height is 144…4320.")};
        settings.height = *height;
    }
    if (string(QStringLiteral("codec"), args) == QStringLiteral("hevc"))
        settings.codec = ExportSettings::Codec::hevc;
    if (string(QStringLiteral("quality"), args) == QStringLiteral("web"))
        settings.quality = ExportSettings::Quality::web;
    settings.includeAudio = boolean(QStringLiteral("include_audio"), args).value_or(true);
    if (const auto target = number(QStringLiteral("loudness"), args)) {
        // Written as a negated range test, so a NaN target is refused as well as one outside
        // -40…-5.
        if (!(*target >= -40 && *target <= -5))
            throw MCPToolError{QStringLiteral("loudness is a LUFS target, -40…-5 (like -14).")};
        settings.loudness = *target;
    }
    settings.rangeOnly = boolean(QStringLiteral("range_only"), args).value_or(false);
    if (settings.rangeOnly && !project.inOutRange())
        throw MCPToolError{QStringLiteral("There's no in/out range; set_in_out sets one.")};
    // An absent reframe value gives the centre, 0.5.
    settings.reframe =
        QPointF(clamped(number(QStringLiteral("reframe_x"), args), 0, 1).value_or(0.5),
                clamped(number(QStringLiteral("reframe_y"), args), 0, 1).value_or(0.5));
    const bool wav = settings.format == ExportSettings::Format::wav;
    // WAV needs at least one audio clip; sound carried by other clip kinds does not count here.
    if (wav && std::none_of(project.clips.begin(), project.clips.end(),
                            [](const Clip &clip) { return clip.kind == ClipKind::audio; }))
        throw MCPToolError{QStringLiteral("There's no sound on the timeline.")};

    const QString folder = exportFolder(project, model);
    const QString documentName = model.documentName();
    // Name precedence: the call's name, then the project's export name, then the document name.
    const QString wanted =
        string(QStringLiteral("name"), args).value_or(project.exportName.value_or(documentName));
    ExportQueue &queue = model.exports();
    const QString path =
        freePath(folder, cleanName(wanted, documentName), fileExtension(settings.format), queue);
    // The free name may be taken between here and the end of the export (another tab, another
    // program): the queue item then finishes under the next free name instead of replacing.
    const QUuid id = queue.enqueue(project, model.media(), settings, path, true);

    // For pictures the size reads like "1920×1080", rounded from the output size.
    QString size = QStringLiteral("audio");
    if (!wav) {
        const QSizeF out = settings.outputSize(project);
        size = QStringLiteral("%1×%2")
                   .arg(qint64(std::llround(out.width())))
                   .arg(qint64(std::llround(out.height())));
    }
    const QJsonObject reply{{QStringLiteral("file"), path},
                            {QStringLiteral("size"), size},
                            {QStringLiteral("status"), QStringLiteral("started")}};
    // Without wait the reply goes at once with status "started".
    if (!boolean(QStringLiteral("wait"), args).value_or(false)) {
        answer(done, jsonText(reply));
        return;
    }
    // waitForExport is a coroutine. This call returns at its first await, and done is called later
    // from the wait loop.
    waitForExport(c.model, &queue, id, reply, done);
}

void exportStatus(const ToolCall &c, const Done &done) {
    // One entry per queue item, in queue order. Only a running item gets progress, taken from the
    // queue's single progress value.
    const ExportQueue &queue = c.model->exports();
    QJsonArray exports;
    for (const ExportQueue::Item &item : queue.items()) {
        QJsonObject o{{QStringLiteral("file"), item.path}};
        switch (item.status) {
        case ExportQueue::Status::waiting:
            o.insert(QStringLiteral("status"), QStringLiteral("waiting"));
            break;
        case ExportQueue::Status::running:
            o.insert(QStringLiteral("status"), QStringLiteral("running"));
            o.insert(QStringLiteral("progress"), places(queue.progress(), 2));
            break;
        case ExportQueue::Status::done:
            o.insert(QStringLiteral("status"), QStringLiteral("done"));
            break;
        case ExportQueue::Status::cancelled:
            o.insert(QStringLiteral("status"), QStringLiteral("cancelled"));
            break;
        case ExportQueue::Status::failed:
            o.insert(QStringLiteral("status"), QStringLiteral("failed: ") + item.failure);
            break;
        }
        if (item.reached) {
            const QJsonObject report = loudnessReport(item.settings.loudness, *item.reached);
            for (auto it = report.begin(); it != report.end(); ++it)
                o.insert(it.key(), it.value());
        }
        exports.append(o);
    }
    QJsonObject reply{{QStringLiteral("exports"), exports}};
    // The note is added only when the queue holds no items at all.
    if (exports.isEmpty())
        reply.insert(QStringLiteral("note"),
                     QStringLiteral("Nothing exporting, and nothing finished recently."));
    answer(done, jsonText(reply));
}

} // namespace MCPTools
