/*
 * Runs the k5_reference tool from its JSON arguments. It checks the paths and mode, optionally
 * loads saved shots from a .wick document that matches the given project UUID, scans the video and
 * builds draft rows. It then turns the rows into back-to-back ranges, measures them with the local
 * REA rules and exports the handbook folder. Each step returns a K5ReferenceOutcome, and a problem
 * or cancel ends the call at once. The one exception is a failed measurement in auto mode, which
 * only adds analysis_note. The document is only read.
 */
#include "K5ReferenceCommand.h"

#include "k5/rea/K5REAExport.h"
#include "model/SavedDocument.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString unsupportedAnalysis = u"analysis 支持 auto、native、rea。"_s;
const QString outputExists = u"导出目录已经存在，请指定新目录。"_s;
const QString needsDocumentAndID = u"读取已审镜头时需同时提供 .wick 路径和工程 UUID。"_s;
const QString wrongProject = u"工程身份不匹配。"_s;

// lstat, not stat: a symbolic link at the path, even a dangling one, counts as something and
// refuses the export.
bool somethingAt(const QString &path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

} // namespace

namespace K5ReferenceCommand {

QList<K5REAShot> reaShots(const QList<K5ReferenceDraft> &drafts, double duration) {
    QList<K5REAShot> shots;
    shots.reserve(drafts.size());
    for (qsizetype i = 0; i < drafts.size(); ++i) {
        const K5ReferenceDraft &row = drafts[i];
        // Rows starting at 0, 4 and 9 with duration 12 give the ranges 0–4, 4–9 and 9–12.
        const double end = i + 1 < drafts.size() ? drafts[i + 1].start : duration;
        shots.append({row.id, row.start, end, row.title, row.keep, row.replace, row.prompt,
                      row.method, row.target});
    }
    return shots;
}

// An absent key is a success holding no value. Only a present value of another type is a problem.
K5ReferenceOutcome<std::optional<QString>> text(const QString &key, const QJsonObject &arguments) {
    const auto found = arguments.constFind(key);
    if (found == arguments.constEnd())
        return std::optional<QString>();
    if (!found->isString())
        return K5Problem{u"参数 "_s + key + u" 需要文本。"_s};
    return std::optional<QString>(found->toString());
}

K5ReferenceOutcome<QString> absolutePath(const QString &key, const QJsonObject &arguments) {
    const auto read = text(key, arguments);
    if (!read.ok())
        return *read.problem();
    const std::optional<QString> value = read.value();
    // An absent key is refused here as well, because it has no value to check. "/a/./b/../c" is
    // returned as "/a/c".
    if (!value || !value->startsWith(u'/'))
        return K5Problem{u"请为 "_s + key + u" 提供绝对路径。"_s};
    return QDir::cleanPath(*value);
}

K5ReferenceOutcome<QJsonObject> reference(const QJsonObject &arguments,
                                          const K5ReferenceCancelPtr &cancel,
                                          const ReferenceSetup &setup) {
    const auto video = absolutePath(u"video_path"_s, arguments);
    if (!video.ok())
        return *video.problem();
    const auto output = absolutePath(u"output_directory"_s, arguments);
    if (!output.ok())
        return *output.problem();
    const auto analysis = text(u"analysis"_s, arguments);
    if (!analysis.ok())
        return *analysis.problem();
    // With no analysis argument the mode is auto.
    const QString mode = analysis.value().value_or(u"auto"_s);
    if (mode != "auto"_L1 && mode != "native"_L1 && mode != "rea"_L1)
        return K5Problem{unsupportedAnalysis};
    // Checked before any scan, so an existing folder costs no scanning or measuring.
    if (somethingAt(output.value()))
        return K5Problem{outputExists};

    QList<K5Shot> saved;
    // Either key alone starts the document path, and both must then pass. The suffix test ignores
    // case, so "x.WICK" is accepted.
    if (arguments.contains(u"wick_path"_s) || arguments.contains(u"project_id"_s)) {
        const auto document = absolutePath(u"wick_path"_s, arguments);
        if (!document.ok())
            return *document.problem();
        if (QFileInfo(document.value()).suffix().toLower() != "wick"_L1)
            return K5Problem{needsDocumentAndID};
        const auto id = text(u"project_id"_s, arguments);
        if (!id.ok())
            return *id.problem();
        // A present but non-string project_id fails in text() above. An absent or unparsable id
        // gets needsDocumentAndID.
        const std::optional<QUuid> projectID =
            id.value() ? json::parseUuid(*id.value()) : std::nullopt;
        if (!projectID)
            return K5Problem{needsDocumentAndID};
        QString error, detail;
        const std::optional<SavedDocument> opened =
            SavedDocument::read(document.value(), &error, &detail);
        if (!opened)
            return K5Problem{detail.isEmpty() ? error : error + u' ' + detail};
        if (opened->project.k5ProjectID != projectID)
            return K5Problem{wrongProject};
        if (opened->project.k5Shots)
            for (const K5Shot &shot : *opened->project.k5Shots)
                saved.append(shot);
    }
    const auto keep = text(u"keep"_s, arguments);
    if (!keep.ok())
        return *keep.problem();
    const auto replace = text(u"replace"_s, arguments);
    if (!replace.ok())
        return *replace.problem();

    const auto scanned = K5ReferenceScan::scan(QUrl::fromLocalFile(video.value()), cancel);
    if (!scanned.ok()) {
        if (scanned.isCancelled())
            return K5Cancelled{};
        return *scanned.problem();
    }
    const K5ReferenceScan &scan = scanned.value();
    // The saved shots are reused only when they hold a complete write from this same source.
    // Otherwise the rows are fresh cuts with the keep and replace texts (empty when absent).
    const QList<K5ReferenceDraft> rows = K5ReferenceDraft::drafts(
        scan, saved, keep.value().value_or(QString()), replace.value().value_or(QString()));
    const QList<K5REAShot> ranges = reaShots(rows, scan.duration);

    QList<K5REAFinding> findings;
    std::optional<QString> note;
    if (mode != "native"_L1) {
        const QString python =
            setup.python.isEmpty() ? K5REABook::configuredPython() : setup.python;
        K5REABook::RunSetup run = setup.run;
        // A core that never ends is stopped as on cancel.
        run.timeLimit = std::max(600.0, 10 * scan.duration);
        const auto measured = K5REABook::runLocalRules(scan, ranges, python, cancel, run);
        if (measured.ok()) {
            findings = measured.value();
        } else if (measured.isCancelled() || isCancelled(cancel)) {
            return K5Cancelled{};
        } else if (mode == "auto"_L1) {
            note = measured.message();
        } else {
            return *measured.problem();
        }
    }
    const auto exported =
        K5REABook::exportHandbook(scan, ranges, findings, {}, output.value(), cancel);
    if (!exported.ok()) {
        if (exported.isCancelled())
            return K5Cancelled{};
        return *exported.problem();
    }
    // Rows rebuilt from a saved write all carry a target and fresh rows never do, so one
    // untargeted row marks the whole cut as automatic.
    const bool fresh = std::any_of(rows.cbegin(), rows.cend(),
                                   [](const K5ReferenceDraft &row) { return !row.target; });
    const QDir out(output.value());
    QJsonObject result{{"video_md"_L1, out.filePath(u"VIDEO.md"_s)},
                       {"handbook"_L1, out.filePath(u"制作手册.md"_s)},
                       {"shot_count"_L1, ranges.size()},
                       {"rea_measured"_L1, !findings.isEmpty()},
                       {"cut_source"_L1, fresh ? u"automatic_draft"_s : u"saved_project"_s}};
    if (note)
        result.insert("analysis_note"_L1, *note);
    return result;
}

} // namespace K5ReferenceCommand
