/*
 * Builds a handoff package off the main thread and publishes it. On the main thread, gather
 * confirms the open document still matches the prepared project and collects transcripts, the
 * project's jobs and non-system font files into a Source. buildPackage checks the target and makes
 * a hidden, owner-only build folder beside it. assembleHandoff then copies media, playable files,
 * looks, sounds, fonts, reviewed references and received takes through one Copier, rewriting the
 * project's paths to package-relative ones. It gives the project a new identity, writes
 * project.wick, manifest.json and the readme, syncs every folder, and renames the build onto the
 * target without replacing anything; any failure removes the build folder.
 */
#include "k5/handoff/K5Handoff.h"

#include "k5/K5Jobs.h"
#include "k5/jobs/K5Ledger.h"
#include "k5/official/K5OfficialRequest.h"
#include "k5/official/K5OfficialTransport.h"
#include "k5/official/K5OfficialWorker.h"
#include "k5/orlo/K5OrloStaging.h"
#include "k5/reference/K5ReferenceIdentity.h"
#include "model/BuiltInLook.h"
#include "model/SavedDocument.h"
#include "platform/CanonicalPath.h"
#include "platform/RegularFile.h"
#include "platform/av/AvAsset.h"
#include "platform/fonts/FontFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace K5Handoff {

namespace {

QString handoffFileName(const QString &path) { return QFileInfo(path).fileName(); }

// A plain string prefix test on a "/" boundary, with no canonicalising: "/a/b" is within "/a", but
// "/ab" is not.
bool handoffWithin(const QString &path, const QString &folder) {
    return path == folder || path.startsWith(folder + u'/');
}

// True only for exactly 64 hex digits in either case; a missing digest is false.
bool handoffHexDigest(const std::optional<QString> &text) {
    static const QRegularExpression hex(u"^[0-9A-Fa-f]{64}$"_s);
    return text && hex.match(*text).hasMatch();
}

// Reads the umask from /proc because umask() can only be read by setting it. Example:
// "Umask:\t0027" parses as octal 027. Falls back to 022 when the line is not found.
mode_t handoffUmask() {
    QFile status(u"/proc/self/status"_s);
    if (status.open(QIODevice::ReadOnly))
        for (const QByteArray &line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                return mode_t(line.mid(6).trimmed().toUInt(nullptr, 8));
    return 022;
}

// Opens read-only and fsyncs. It is used on directories so that new entries and the final rename
// are recorded.
bool handoffSync(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A new file in the build folder, written whole and flushed.
K5Result<K5Done> handoffWriteNew(const QString &path, const QByteArray &bytes) {
    // O_EXCL: the file must not already exist in the build folder.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0)
        return K5PlatformError{handoffFileName(path) + u"："_s +
                               QString::fromLocal8Bit(std::strerror(errno))};
    const char *data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t put = ::write(fd, data, size_t(left));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0) {
            const int error = errno;
            ::close(fd);
            return K5PlatformError{handoffFileName(path) + u"："_s +
                                   QString::fromLocal8Bit(std::strerror(error))};
        }
        data += put;
        left -= put;
    }
    // The descriptor is closed whether or not fsync succeeded.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced)
        return K5PlatformError{handoffFileName(path) + u"：无法写入磁盘。"_s};
    return K5Done{};
}

// The state one build shares: the copy ledger, the project being rewritten to package paths, the
// archive takes made so far, and a map from old candidate id to new id.
struct PackState {
    Copier copier;
    Project project;
    QList<K5PortableArchive::Take> takes;
    QMap<QUuid, QUuid> idMap;
};

// One take to pack, taken from an archive take or a received job. previousID is the key its new id
// is recorded under.
struct TakeToPack {
    QUuid previousID;
    QUuid shotID;
    QString file;
    QString digest;
    QString label;
    double created = 0;
    std::vector<Input> inputs;
};

// Probes the file as video and copies it under Originals/<new id>/ against its expected digest. It
// adds an asset for the copy when none has that path, copies each input under References/<new
// id>/, and records an archive take with a fresh id.
K5Result<K5Done> packReceivedTake(const TakeToPack &take, PackState &state) {
    const QString name = handoffFileName(take.file);
    // Only a regular file is handed to the decoder: a FIFO would hold the build.
    const AvAsset::Opened opened =
        RegularFile::isReadable(take.file) ? AvAsset::open(take.file) : AvAsset::Opened{};
    // A take needs a video stream and a positive duration; audio is optional.
    if (!opened.asset || !opened.asset->videoStream() || opened.asset->duration() <= 0)
        return K5Problem{u"已收原片不能作为视频打开："_s + name};
    const AvAsset::Stream video = *opened.asset->videoStream();
    const bool hasAudio = opened.asset->audioStream() != nullptr;
    const double duration = opened.asset->duration();

    // Each packed take gets a new id, so take ids in the package never match the sender's.
    const QUuid newID = QUuid::createUuid();
    const QString idText = json::uuidString(newID);
    const K5Result<File> copy = state.copier.copyVerified(
        take.file, u"Originals/"_s + idText + u'/' + safeName(name), u"local-take"_s, take.digest);
    if (!copy)
        return copy.error();
    // The copier returns the first entry for a repeated source, and asset paths were already
    // rewritten. So a take whose file was also packed as an asset matches that asset and adds no
    // second one.
    const bool known =
        std::any_of(state.project.assets.begin(), state.project.assets.end(),
                    [&](const MediaAsset &a) { return a.path == copy.value().path; });
    if (!known) {
        MediaAsset asset;
        asset.path = copy.value().path;
        asset.relativePath = copy.value().path;
        asset.name = take.label + u" · 原片"_s;
        asset.kind = MediaKind::video;
        asset.duration = duration;
        int width = 0;
        int height = 0;
        AvAsset::displaySize(video.naturalWidth, video.naturalHeight, video.rotationDegrees, &width,
                             &height);
        asset.width = width;
        asset.height = height;
        asset.fps = video.frameRate;
        asset.hasAudio = hasAudio;
        state.project.assets.append(asset);
    }
    QList<K5PortableArchive::Reference> references;
    // Inputs are numbered from 1 in order, so two inputs with the same file name stay apart, as in
    // 1-a.png and 2-a.png.
    int number = 0;
    for (const Input &input : take.inputs) {
        ++number;
        // The frozen copy is used whenever it exists, and otherwise the original. Either file must
        // match the input's digest.
        const QString from =
            input.frozen && QFileInfo::exists(*input.frozen) ? *input.frozen : input.original;
        const K5Result<File> ref =
            state.copier.copyVerified(from,
                                      u"References/"_s + idText + u'/' + QString::number(number) +
                                          u'-' + safeName(handoffFileName(input.original)),
                                      u"candidate-reference"_s, input.digest);
        if (!ref)
            return ref.error();
        references.append({input.role, ref.value().path, ref.value().sha256});
    }
    // The record points at the package copy and its streamed digest. references stays unset rather
    // than empty when there are none.
    K5PortableArchive::Take record{newID,      take.shotID,  copy.value().path, copy.value().sha256,
                                   take.label, take.created, std::nullopt};
    if (!references.isEmpty())
        record.references = references;
    state.takes.append(record);
    // Used later to move each shot's adopted candidate to the new id.
    state.idMap.insert(take.previousID, newID);
    return K5Done{};
}

// The inputs of a received job and whether they are complete evidence.
// Each input names the copy the submission froze in the intent's folder: packing prefers it,
// so an original edited or moved since does not stop the handoff.
std::pair<std::vector<Input>, bool> handoffJobInputs(const K5Job &job) {
    // The flag is false only when a stored request is missing or unreadable, or when a single
    // reference lacks a valid digest. A job with no reference input counts as complete.
    std::vector<Input> inputs;
    if (job.orloRequest) {
        const K5OrloRequest &request = *job.orloRequest;
        for (qsizetype i = 0; i < request.inputs.size(); ++i)
            inputs.push_back({K5OrloRoles::rawValue(request.inputs[i].role),
                              request.inputs[i].source.toLocalFile(),
                              K5OrloStaging::stagingPath(request, job.id, i),
                              request.inputs[i].sha256});
        return {inputs, true};
    }
    // For this provider the request is kept as JSON text in providerSettings and decoded again
    // here.
    if (job.provider == u"minimax"_s) {
        if (!job.providerSettings || !job.providerSettings->contains(u"request"_s))
            return {inputs, false};
        const QJsonDocument document =
            QJsonDocument::fromJson(job.providerSettings->value(u"request"_s).toUtf8());
        const auto request = K5OfficialRequest::fromJson(document.object());
        // A null document, meaning the text did not parse, is treated like an undecodable request.
        if (document.isNull() || !request)
            return {inputs, false};
        const QString folder = K5Ledger::intentDirectory(job.id);
        const QList<K5OfficialInput> &official = request.value().inputs;
        for (qsizetype i = 0; i < official.size(); ++i)
            inputs.push_back({K5OfficialRoles::apiRole(official[i].role),
                              official[i].source.toLocalFile(),
                              K5OfficialTransport::stagedReferencePath(folder, int(i), official[i]),
                              official[i].sha256});
        return {inputs, true};
    }
    if (!job.referenceURL)
        return {inputs, true};
    if (!handoffHexDigest(job.referenceSHA256))
        return {inputs, false};
    // The frozen name uses the original's lower-cased suffix: an original ending in .JPG is looked
    // for as reference.jpg in the intent directory.
    const QString original = job.referenceURL->toLocalFile();
    inputs.push_back({u"reference_image"_s, original,
                      K5Ledger::intentDirectory(job.id) + u"reference."_s +
                          QFileInfo(original).suffix().toLower(),
                      *job.referenceSHA256});
    return {inputs, true};
}

K5Result<QString> assembleHandoff(const Source &source, const QString &build, const QString &target,
                                  const CancelFlag &cancel) {
    // state.project starts as a copy and is edited section by section, while `original` keeps the
    // unedited paths every copy reads from.
    PackState state;
    state.copier.root = build;
    state.copier.cancel = cancel;
    state.project = source.project;
    const Project &original = source.project;
    const std::optional<K5PortableArchive> &previous = original.k5Archive;
    K5PortableArchive archive;
    archive.transcripts = source.transcript;

    // Linked folders.
    QMap<QUuid, QString> folderPaths;
    const QList<MediaFolder> folders =
        original.folders ? QList<MediaFolder>(original.folders->begin(), original.folders->end())
                         : QList<MediaFolder>();
    // Each linked folder becomes Media/<folder id>-<safe last name>. It is created up front, so it
    // exists even when no asset lies inside it.
    for (const MediaFolder &folder : folders) {
        const QString path = u"Media/"_s + json::uuidString(folder.id) + u'-' +
                             safeName(handoffFileName(QDir::cleanPath(folder.path)));
        folderPaths.insert(folder.id, path);
        if (!QDir().mkpath(build + u'/' + path))
            return K5PlatformError{u"无法创建移交目录："_s + path};
    }

    // Media assets.
    for (qsizetype i = 0; i < original.assets.size(); ++i) {
        const MediaAsset &asset = original.assets[i];
        const QString assetPath = QDir::cleanPath(asset.path);
        // The deepest containing folder wins. With folders /m and /m/sub, the file /m/sub/a.mov
        // goes under sub's package folder.
        const MediaFolder *home = nullptr;
        for (const MediaFolder &folder : folders)
            if (handoffWithin(asset.path, folder.path) &&
                (!home || folder.path.size() > home->path.size()))
                home = &folder;
        QString packagePath;
        if (home) {
            // Components below the folder are kept, each passed through safeName. Example: folder
            // /m holding /m/x/y.mov gives <folder path>/x/y.mov.
            const QStringList all = assetPath.split(u'/', Qt::SkipEmptyParts);
            const qsizetype skip =
                QDir::cleanPath(home->path).split(u'/', Qt::SkipEmptyParts).size();
            QStringList rest;
            for (qsizetype k = skip; k < all.size(); ++k)
                rest.append(safeName(all[k]));
            // An asset whose path equals the folder's path still gets its own file name.
            if (rest.isEmpty())
                rest.append(safeName(handoffFileName(asset.path)));
            packagePath = folderPaths.value(home->id) + u'/' + rest.join(u'/');
        } else {
            packagePath = u"Media/"_s + json::uuidString(asset.id) + u'/' +
                          safeName(handoffFileName(asset.path));
        }
        // Assets that share a source share one copy through the ledger.
        const K5Result<File> copy =
            state.copier.copyVerified(asset.path, packagePath, u"source-media"_s);
        if (!copy)
            return copy.error();
        MediaAsset &packed = state.project.assets.edit(i);
        packed.path = copy.value().path;
        packed.relativePath = copy.value().path;
        // The bookmark is cleared, leaving path and relativePath both set to the package path.
        packed.bookmark.reset();
        if (asset.playablePath) {
            const K5Result<File> playable =
                state.copier.copyVerified(*asset.playablePath,
                                          u"Playable/"_s + json::uuidString(asset.id) + u'/' +
                                              safeName(handoffFileName(*asset.playablePath)),
                                          u"playable-media"_s);
            if (!playable)
                return playable.error();
            packed.playablePath = playable.value().path;
        }
    }
    {
        // Each folder is rewritten to its package path, and hiddenMedia is cleared.
        SharedList<MediaFolder> packedFolders;
        for (MediaFolder folder : folders) {
            folder.path = folderPaths.value(folder.id);
            folder.relativePath = folder.path;
            folder.bookmark.reset();
            packedFolders.append(folder);
        }
        state.project.folders = packedFolders;
        state.project.hiddenMedia.reset();
    }

    // Looks.
    for (qsizetype i = 0; i < original.clips.size(); ++i) {
        const Clip &clip = original.clips[i];
        // Only external looks are copied: a clip with no look, or one GradeRecipe::fromLook
        // recognises, is skipped.
        if (!clip.grade || !clip.grade->look || GradeRecipe::fromLook(*clip.grade->look))
            continue;
        const QString look = *clip.grade->look;
        QFile cube(look);
        // Before copying, the look must have a .cube name in any case, a digest that can be taken,
        // and "LUT_3D_SIZE" within its first 64 KiB.
        const bool readable =
            look.toLower().endsWith(u".cube"_s) && K5Handoff::fileDigest(look, cancel).ok() &&
            cube.open(QIODevice::ReadOnly) && cube.read(65536).contains("LUT_3D_SIZE");
        if (!readable)
            return K5Problem{u"外部调色 LUT 不可读："_s + handoffFileName(look)};
        const K5Result<File> copy = state.copier.copyVerified(
            look, u"Looks/"_s + json::uuidString(clip.id) + u'/' + safeName(handoffFileName(look)),
            u"LUT"_s);
        if (!copy)
            return copy.error();
        state.project.editClip(clip.id)->grade->look = copy.value().path;
    }

    // Sounds of audio clips.
    for (const MediaAsset &asset : original.assets) {
        // An asset needs prepared sound only when some audio clip of it is reversed or has voice
        // isolation on. Reversal needs reverse.wav; isolation needs both voice.wav and rest.wav.
        bool reversed = false;
        bool isolated = false;
        for (const Clip &clip : original.clips) {
            if (clip.kind != ClipKind::audio || clip.assetID != asset.id)
                continue;
            reversed = reversed || clip.isReversed();
            isolated = isolated || (clip.voiceIsolation && clip.voiceIsolation->on);
        }
        if (!reversed && !isolated)
            continue;
        const K5PortableArchive::Sound *old = previous ? previous->sound(asset.id) : nullptr;
        const SoundSources fallback = source.sounds.value(asset.id);
        const QString folder = u"Audio/"_s + json::uuidString(asset.id) + u'/';
        K5PortableArchive::Sound sound;
        const auto copySound = [&](const std::optional<QString> &kept,
                                   const std::optional<QString> &made, const QString &name,
                                   const QString &role) -> K5Result<QString> {
            // A path kept in the previous archive wins over one made during sound preparation.
            // With neither, the dependency counts as missing.
            const std::optional<QString> from = kept ? kept : made;
            if (!from)
                return K5Problem{u"移交依赖缺失或不可读："_s + name};
            const K5Result<File> copy = state.copier.copyVerified(*from, folder + name, role);
            if (!copy)
                return copy.error();
            return copy.value().path;
        };
        if (reversed) {
            const auto path = copySound(old ? old->reversed : std::nullopt, fallback.reversed,
                                        u"reverse.wav"_s, u"reversed-audio"_s);
            if (!path)
                return path.error();
            sound.reversed = path.value();
        }
        if (isolated) {
            const auto voice = copySound(old ? old->voice : std::nullopt, fallback.voice,
                                         u"voice.wav"_s, u"voice-isolation"_s);
            if (!voice)
                return voice.error();
            const auto rest = copySound(old ? old->rest : std::nullopt, fallback.rest,
                                        u"rest.wav"_s, u"voice-isolation"_s);
            if (!rest)
                return rest.error();
            sound.voice = voice.value();
            sound.rest = rest.value();
        }
        // Only assets that needed prepared sound get an archive entry.
        archive.sounds.insert(asset.id, sound);
    }

    // Fonts.
    QStringList fontPaths;
    // Fonts are numbered from 1 in Source order, as in Fonts/1-A.ttf, so same-named files from
    // different folders stay apart.
    for (qsizetype n = 0; n < source.fontFiles.size(); ++n) {
        const QString &font = source.fontFiles[n];
        // A file with no readable face fails the build instead of being packed.
        if (FontFiles::faceCount(font) < 1)
            return K5Problem{u"无法读取用于移交的字体："_s + handoffFileName(font)};
        const K5Result<File> copy = state.copier.copyVerified(
            font, u"Fonts/"_s + QString::number(n + 1) + u'-' + safeName(handoffFileName(font)),
            u"project-font"_s);
        if (!copy)
            return copy.error();
        fontPaths.append(copy.value().path);
    }
    // fontFiles stays unset, rather than empty, when no font files were gathered.
    if (!source.fontFiles.isEmpty())
        archive.fontFiles = fontPaths;

    // Reviewed references.
    if (original.k5Shots) {
        for (qsizetype i = 0; i < original.k5Shots->size(); ++i) {
            const K5Shot &shot = (*original.k5Shots)[i];
            // A record this build can't read names a file it can't check or copy.
            if (shot.unreadReferenceReview && !shot.referenceReview)
                return K5Problem{u"参考视频记录不可读："_s + shot.title};
            if (!shot.referenceReview)
                continue;
            const K5ReferenceFile &stored = shot.referenceReview->source;
            // The reviewed reference must still match its stored identity before copying, and the
            // copy must match its stored digest.
            const auto unchanged = K5ReferenceIdentity::verify(stored);
            if (!unchanged.ok())
                return K5Problem{unchanged.message()};
            const K5Result<File> copy =
                state.copier.copyVerified(stored.path,
                                          u"References/"_s + json::uuidString(shot.id) + u'/' +
                                              safeName(handoffFileName(stored.path)),
                                          u"reviewed-reference"_s, stored.sha256);
            if (!copy)
                return copy.error();
            state.project.k5Shots->edit(i).referenceReview->source.path = copy.value().path;
        }
    }

    // Takes: the archive's, then the received jobs'.
    QSet<QUuid> adopted;
    // Adopted candidate ids from every shot. Without includeAll, only these takes are packed, and
    // their reference inputs are left out.
    if (original.k5Shots)
        for (const K5Shot &shot : *original.k5Shots)
            if (shot.adoptedCandidateID)
                adopted.insert(*shot.adoptedCandidateID);
    if (previous) {
        for (const K5PortableArchive::Take &take : previous->takes) {
            if (!source.includeAll && !adopted.contains(take.id))
                continue;
            const auto result = packReceivedTake(
                {take.id, take.shotID, take.path, take.checksum, take.label, take.created,
                 source.includeAll ? referenceInputs(take) : std::vector<Input>{}},
                state);
            if (!result)
                return result.error();
        }
    }
    qint64 incomplete = 0;
    for (const K5Job &job : source.jobs) {
        // Only jobs in phase "ready" are packed as takes; the others are counted later in the
        // manifest.
        if (job.phase != u"ready"_s || !(source.includeAll || adopted.contains(job.id)))
            continue;
        if (!job.fileURL)
            return K5Problem{u"已收任务缺少本地原片位置，请先恢复原片。"_s};
        // A job without a valid digest stops the whole build when all takes are wanted. Otherwise
        // the adopted job is skipped, and its shot loses its adopted candidate below.
        if (!handoffHexDigest(job.sha256)) {
            if (source.includeAll)
                return K5Problem{
                    u"旧候选没有可核对的收片摘要，不能作为已验证原片移交。可只移交已登记素材和时间线，普通媒体按本地复制校验。"_s};
            continue;
        }
        std::vector<Input> inputs;
        if (source.includeAll) {
            auto [found, complete] = handoffJobInputs(job);
            inputs = std::move(found);
            // Counts jobs whose input evidence is incomplete; the manifest and the readme report
            // this total.
            if (!complete)
                ++incomplete;
        }
        const auto result = packReceivedTake(
            {job.id, job.shotID, job.fileURL->toLocalFile(), *job.sha256,
             job.workflowID + u" · "_s + job.workflowVersion(), job.createdAt, std::move(inputs)},
            state);
        if (!result)
            return result.error();
    }
    // Adopted ids move to the new take ids. An id with no packed take, such as one skipped above,
    // is cleared.
    if (state.project.k5Shots)
        for (qsizetype i = 0; i < state.project.k5Shots->size(); ++i) {
            const auto &adoptedID = (*state.project.k5Shots)[i].adoptedCandidateID;
            if (!adoptedID)
                continue;
            const auto it = state.idMap.constFind(*adoptedID);
            state.project.k5Shots->edit(i).adoptedCandidateID =
                it == state.idMap.constEnd() ? std::nullopt : std::optional<QUuid>(*it);
        }

    // Identity.
    archive.takes = state.takes;
    // The package is a new project: a fresh project id, a director plan with a new id tied to it,
    // and history and export folder cleared.
    const QUuid projectID = QUuid::createUuid();
    state.project.k5Archive = archive;
    state.project.k5ProjectID = projectID;
    if (state.project.k5DirectorPlan) {
        state.project.k5DirectorPlan->projectID = projectID;
        state.project.k5DirectorPlan->id = QUuid::createUuid();
    }
    state.project.magicHistory.reset();
    state.project.exportDir.reset();

    // Documents.
    QString why;
    const auto document =
        SavedDocument{1, state.project}.encode(SavedDocument::Layout::pretty, &why);
    if (!document)
        return K5PlatformError{why};
    const QString projectPath = build + u'/' + projectFileName;
    // project.wick is written before its digest is taken from disk, so the manifest records the
    // bytes actually stored.
    if (const auto written = handoffWriteNew(projectPath, *document); !written)
        return written.error();
    const K5Result<QString> projectDigest = fileDigest(projectPath, cancel);
    if (!projectDigest)
        return projectDigest.error();
    QList<File> files = state.copier.files;
    // Its size is the encoded document's size, which handoffWriteNew wrote in full.
    files.append({projectFileName, qint64(document->size()), projectDigest.value(), u"project"_s});
    sortFiles(files);

    Manifest manifest;
    manifest.projectID = projectID;
    manifest.allReceivedTakes = source.includeAll;
    // Counts every job not yet ready, whether or not includeAll is set.
    for (const K5Job &job : source.jobs)
        if (job.phase != u"ready"_s)
            ++manifest.unfinishedOrUnreceived;
    manifest.fonts = projectFontNames(state.project);
    // Always set, even when 0, so every manifest this code writes has the key.
    manifest.incompleteInputEvidence = incomplete;
    manifest.files = files;
    // Neither manifest.json nor the readme appears in the manifest's own file list.
    if (const auto written =
            handoffWriteNew(build + u'/' + manifestFileName, encodeJson(manifest.toJson()));
        !written)
        return written.error();
    // The asset count includes assets added for packed takes.
    ReadmeFacts facts{state.project.assets.size(),
                      archive.takes.size(),
                      archive.transcripts.size(),
                      incomplete,
                      manifest.fonts,
                      fontPaths.size()};
    if (const auto written =
            handoffWriteNew(build + u'/' + readmeFileName, readmeText(facts).toUtf8());
        !written)
        return written.error();

    // Durable before it is visible: every folder of the build, then the move, then the parent.
    QDirIterator folderWalk(build, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                            QDirIterator::Subdirectories);
    // QDir::Hidden also takes in dot-folders. Each subfolder is fsynced so its entries are durable
    // before publishing.
    while (folderWalk.hasNext())
        if (!handoffSync(folderWalk.next()))
            return K5PlatformError{u"无法写入磁盘："_s + folderWalk.filePath()};
    if (!handoffSync(build))
        return K5PlatformError{u"无法写入磁盘。"_s};
    // The last cancel point; after this the package is published.
    if (cancel && cancel->load())
        return cancelledError();
    // The hidden folder is owner-only while it is built; the package is readable as any new
    // folder of this user.
    if (::chmod(QFile::encodeName(build).constData(), 0777 & ~handoffUmask()) != 0)
        return K5PlatformError{QString::fromLocal8Bit(std::strerror(errno))};
    // RENAME_NOREPLACE makes publishing fail instead of replacing a target that appeared after
    // buildPackage checked for it.
    if (::renameat2(AT_FDCWD, QFile::encodeName(build).constData(), AT_FDCWD,
                    QFile::encodeName(target).constData(), RENAME_NOREPLACE) != 0) {
        // The target appeared in the meantime; buildPackage then removes the build folder.
        if (errno == EEXIST || errno == ENOTEMPTY)
            return K5Problem{u"请选择还不存在的新移交目录。"_s};
        return K5PlatformError{QString::fromLocal8Bit(std::strerror(errno))};
    }
    // The parent is synced so the rename is recorded. Its result is ignored, since the package is
    // already in place.
    handoffSync(QFileInfo(target).absolutePath());
    return target + u'/' + projectFileName;
}

} // namespace

QList<K5Job> projectJobs(const Project &project, const QString &canonicalDocument,
                         const QList<K5Job> &jobs) {
    QList<K5Job> kept;
    // A project with no k5ProjectID keeps no jobs. A job is kept only when both its project id and
    // its canonicalised document path match.
    if (!project.k5ProjectID)
        return kept;
    for (const K5Job &job : jobs)
        if (job.projectID == *project.k5ProjectID &&
            CanonicalPath::of(job.wickURL.toLocalFile()) == canonicalDocument)
            kept.append(job);
    return kept;
}

K5Result<Source> gather(const PrepareInput &input, const Project &current,
                        const std::optional<QString> &currentPath, const QList<K5Job> &jobs,
                        bool includeAll, bool includeFonts) {
    // Refuses an unsaved document, one that needs restoring, or a background tab.
    if (!input.documentPath || input.needsRestore || input.isBackground)
        return K5Problem{u"请先打开并保存要移交的原生工程。"_s};
    const QString wick = CanonicalPath::of(*input.documentPath);
    // The tab's current path and project must still equal those the sounds were prepared for; any
    // edit since then means starting again.
    if (!currentPath || CanonicalPath::of(*currentPath) != wick || !(current == input.project))
        return K5Problem{u"准备声音期间工程发生变化，请核对后重新移交。"_s};
    const Project &project = input.project;
    Source source;
    source.project = project;
    source.wick = wick;
    source.includeAll = includeAll;
    source.sounds = input.sounds;

    // The assets used by captioned clips, collected only when captions are on.
    QSet<QUuid> captioned;
    if (project.captions)
        for (const Clip &clip : project.captionedClips())
            if (clip.assetID)
                captioned.insert(*clip.assetID);
    for (const MediaAsset &asset : project.assets) {
        // Transcripts are looked up in order: transcriptOf first, then the archive's copy.
        std::optional<QJsonObject> transcript =
            input.transcriptOf ? input.transcriptOf(asset) : std::nullopt;
        if (!transcript && project.k5Archive)
            transcript = project.k5Archive->transcript(asset.id);
        // A file without sound is heard as no words: nothing to carry, and nothing the
        // receiver should be told was copied, unless a caption waits on it.
        const QJsonValue words = transcript ? transcript->value(u"words"_s) : QJsonValue();
        // Example: "words": [] counts as heard nothing and is dropped. A transcript with no
        // "words" key does not count as heard nothing, so it is kept.
        const bool heardNothing = words.isArray() && words.toArray().isEmpty();
        if (heardNothing && !(project.captions && captioned.contains(asset.id)))
            continue;
        // An asset with no transcript is fine unless a caption depends on it.
        if (transcript)
            source.transcript.insert(asset.id, *transcript);
        else if (project.captions && captioned.contains(asset.id))
            return K5Problem{u"字幕依赖的转录尚未就绪："_s + asset.name +
                             u"。请在当前工程完成字幕转录后重试。"_s};
    }
    source.jobs = projectJobs(project, wick, jobs);

    if (includeFonts) {
        QSet<QString> files;
        // Every font name in use must locate a file. System fonts are then left out, and canonical
        // paths merge names that share one file.
        for (const QString &name : projectFontNames(project)) {
            const auto found = FontFiles::locate(name);
            if (!found || found->file.isEmpty())
                return K5Problem{u"当前电脑无法定位字体："_s + name +
                                 u"。可先安装字体，或仅列出名称移交。"_s};
            const QString canonical = CanonicalPath::of(found->file);
            if (!FontFiles::isSystemFont(canonical))
                files.insert(canonical);
        }
        source.fontFiles = QStringList(files.begin(), files.end());
        // Sorted with std::sort in QString order, not with pathLess.
        std::sort(source.fontFiles.begin(), source.fontFiles.end());
    }
    return source;
}

K5Result<QString> buildPackage(const Source &source, const QString &chosen,
                               const CancelFlag &cancel) {
    const QString target = CanonicalPath::of(chosen);
    struct stat existing {};
    // lstat, so even a dangling symlink at the target counts as existing.
    if (target.isEmpty() || ::lstat(QFile::encodeName(target).constData(), &existing) == 0)
        return K5Problem{u"请选择还不存在的新移交目录。"_s};
    if (const auto registered = checkMediaRegistration(source.project); !registered)
        return registered.error();
    // Refuses a target inside any linked folder, with both paths canonicalised first.
    if (source.project.folders)
        for (const MediaFolder &folder : *source.project.folders)
            if (handoffWithin(target, CanonicalPath::of(folder.path)))
                return K5Problem{
                    u"目标位于原工程正在监听的素材目录内，请另选位置，以免副本被原工程自动导入。"_s};

    const QString parent = QFileInfo(target).absolutePath();
    // The build folder sits in the target's parent, so the final rename stays inside one
    // directory.
    const QString build = parent + u'/' + buildFolderPrefix +
                          QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Mode 0700 keeps the build owner-only until assembleHandoff widens it just before the rename.
    if (::mkdir(QFile::encodeName(build).constData(), 0700) != 0)
        return K5PlatformError{parent + u"："_s + QString::fromLocal8Bit(std::strerror(errno))};
    K5Result<QString> result = assembleHandoff(source, build, target, cancel);
    // On any failure, including cancellation, the partial build folder is removed. After a
    // successful rename, nothing remains under the build name.
    if (!result)
        QDir(build).removeRecursively();
    return result;
}

namespace {
// Made outside the coroutine, so its frame holds no type without linkage.
std::function<K5Result<QString>()> buildWork(Source source, const QString &target,
                                             const CancelFlag &cancel) {
    // The Source is moved into the lambda, so the worker owns its own copy.
    return [source = std::move(source), target, cancel] {
        return buildPackage(source, target, cancel);
    };
}
} // namespace

QCoro::Task<K5Result<QString>> write(Source source, QString target, CancelFlag cancel) {
    // Named first: GCC 12 destroys a temporary made inside a co_await expression twice.
    std::function<K5Result<QString>()> work = buildWork(std::move(source), target, cancel);
    co_return co_await k5OfficialOnWorker<K5Result<QString>>(std::move(work));
}

} // namespace K5Handoff
