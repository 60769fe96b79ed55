// Handoff packages: a project with every file it needs written into a new folder for another
// computer, and such a folder verified before it is opened. Each file is copied once, hashed
// while it streams, and hashed again from disk; the folder is built hidden beside the target
// and published by one rename that never replaces anything.
//
// The builders and the verifier are synchronous and run on a pool thread; they watch a cancel
// flag between 1 MiB pieces. `write` and `verify` run them there and are awaited from the main
// thread.
#pragma once

#include "k5/K5Error.h"
#include "k5/jobs/K5Job.h"
#include "model/K5PortableArchive.h"
#include "model/Project.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace K5Handoff {

// Set from any thread; work stops before its next piece.
using CancelFlag = std::shared_ptr<std::atomic_bool>;
inline CancelFlag makeCancelFlag() { return std::make_shared<std::atomic_bool>(false); }

// The error a cancelled build or verification ends with.
K5PlatformError cancelledError();
bool isCancelled(const K5Error &error);

// --- The manifest ---------------------------------------------------------------------------

struct File {
    QString path; // relative to the package's top folder
    qint64 bytes = 0;
    QString sha256; // 64 lower-case hexadecimal digits
    QString role;
    friend bool operator==(const File &, const File &) = default;
};

struct Manifest {
    qint64 schema = 1;
    QUuid projectID;
    bool allReceivedTakes = false;
    qint64 unfinishedOrUnreceived = 0;
    QStringList fonts;
    std::optional<qint64> incompleteInputEvidence;
    QList<File> files;

    QJsonObject toJson() const;
    // Every key but "incompleteInputEvidence" required; other keys ignored.
    static K5Result<Manifest> fromJson(const QJsonObject &object);
    friend bool operator==(const Manifest &, const Manifest &) = default;
};

// The largest manifest read; a larger file is not one this program wrote.
inline constexpr qint64 maxManifestBytes = qint64(64) << 20;

// Paths ordered by their NFC form's Unicode scalars (UTF-8 bytes), so "B" comes before "a"
// and U+FF01 before U+1F600.
bool pathLess(const QString &a, const QString &b);
void sortFiles(QList<File> &files);

// Pretty-printed with sorted keys, "/" not escaped: the form of every handoff JSON file.
QByteArray encodeJson(const QJsonObject &object);

// The font names of the project's text clips: each once (case counts), none empty, ascending.
QStringList projectFontNames(const Project &project);

// --- Names ----------------------------------------------------------------------------------

// Control characters (Cc, Cf), "/", "\" and ":" become "-"; "", "." and ".." become "media".
QString safeName(const QString &name);

inline const QString projectFileName = QStringLiteral("project.wick");
inline const QString manifestFileName = QStringLiteral("manifest.json");
inline const QString readmeFileName = QStringLiteral("移交说明.md");
inline const QString buildFolderPrefix = QStringLiteral(".lumo-k5-transfer-");

struct ReadmeFacts {
    qint64 assets = 0;
    qint64 takes = 0;
    qint64 transcripts = 0;
    qint64 incompleteEvidence = 0;
    QStringList fonts;
    qint64 fontFiles = 0;
};
QString readmeText(const ReadmeFacts &facts);

// --- Verified copying -----------------------------------------------------------------------

// One input of a received take.
struct Input {
    QString role;
    QString original; // absolute path
    std::optional<QString> frozen;
    QString digest;
};

// The copy ledger of one package build.
struct Copier {
    QString root; // the build folder
    QList<File> files;
    QHash<QString, File> copied; // by canonical source path
    CancelFlag cancel;

    // Copies `source` to `relativePath` under `root` once per canonical source; a second call
    // for the same source hands back the first entry.
    K5Result<File> copyVerified(const QString &source, const QString &relativePath,
                                const QString &role,
                                const std::optional<QString> &expectedDigest = std::nullopt);
};

std::vector<Input> referenceInputs(const K5PortableArchive::Take &take);

// SHA-256 of a regular file read through one non-blocking-opened descriptor, checking
// `cancel` before every piece.
K5Result<QString> fileDigest(const QString &path, const CancelFlag &cancel);

// --- Preparing and writing ------------------------------------------------------------------

// The prepared audio files of an asset that the build copies when the project has no archive
// entry for them (the media caches' reversed sound and voice stems).
struct SoundSources {
    std::optional<QString> reversed;
    std::optional<QString> voice;
    std::optional<QString> rest;
};

struct Source {
    Project project;
    QString wick; // canonical document path
    QMap<QUuid, QJsonObject> transcript;
    QList<K5Job> jobs;
    bool includeAll = true;
    QStringList fontFiles; // canonical, ascending
    QMap<QUuid, SoundSources> sounds;
};

// What the build needs that only the running editor knows.
struct PrepareInput {
    std::optional<QString> documentPath;
    bool needsRestore = false;
    bool isBackground = false;
    Project project;
    // The transcript the media store, or else the transcript cache, has for an asset.
    std::function<std::optional<QJsonObject>(const MediaAsset &)> transcriptOf;
    QMap<QUuid, SoundSources> sounds;
};

// The checks and gathering that follow the sound preparation (on the main thread): document,
// transcripts, jobs and fonts. `current` is the tab's project and path after the sounds were
// made.
K5Result<Source> gather(const PrepareInput &input, const Project &current,
                        const std::optional<QString> &currentPath, const QList<K5Job> &jobs,
                        bool includeAll, bool includeFonts);

// The jobs of the project kept in a Source: same project id, same canonical document.
QList<K5Job> projectJobs(const Project &project, const QString &canonicalDocument,
                         const QList<K5Job> &jobs);

// Builds the package and publishes it at `target`; the path of its "project.wick".
K5Result<QString> buildPackage(const Source &source, const QString &target,
                               const CancelFlag &cancel);
// The same on a pool thread, awaited.
QCoro::Task<K5Result<QString>> write(Source source, QString target, CancelFlag cancel);

// --- Receiving ------------------------------------------------------------------------------

K5Result<K5Done> checkMediaRegistration(const Project &project);

// Verifies a received folder file by file; the path of its "project.wick".
K5Result<QString> verifyPackage(const QString &folder, const CancelFlag &cancel);
QCoro::Task<K5Result<QString>> verify(QString folder, CancelFlag cancel);

} // namespace K5Handoff
