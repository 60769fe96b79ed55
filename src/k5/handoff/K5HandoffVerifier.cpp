/*
 * Checks a received handoff folder before it is opened. verifyPackage reads manifest.json under a
 * size cap and decodes it. It then walks every listed file: path rules, resolution inside the
 * folder, file type, size and SHA-256, with the cancel flag checked before each file. Next it
 * decodes project.wick and requires three things: its project id matches the manifest's, every
 * dependency path the project names is listed, and every media clip points at a registered asset.
 * verify runs the same check through k5OfficialOnWorker and is awaited.
 */
#include "k5/handoff/K5Handoff.h"

#include "k5/official/K5OfficialWorker.h"
#include "model/BuiltInLook.h"
#include "model/K5PortableArchivePaths.h"
#include "model/SavedDocument.h"
#include "platform/CanonicalPath.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace K5Handoff {

namespace {

// The one message for any manifest this code will not interpret: too large, an unknown schema, or
// no files.
const QString handoffUnknownManifest = u"无法识别此移交清单。"_s;

// The manifest, read through a non-blocking open (a FIFO answers at once) and never past its
// cap.
K5Result<QByteArray> readManifestBytes(const QString &path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return K5PlatformError{u"无法读取 manifest.json："_s +
                               QString::fromLocal8Bit(std::strerror(errno))};
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return K5PlatformError{u"无法读取 manifest.json：不是普通文件。"_s};
    }
    // A size reported above the cap fails before any buffer is allocated.
    if (info.st_size > maxManifestBytes) {
        ::close(fd);
        return K5Problem{handoffUnknownManifest};
    }
    // The buffer is one byte larger than fstat reported, so filling that extra byte shows the file
    // grew. Example: a 100-byte manifest gets 101 bytes; if all 101 fill, the buffer grows to
    // min(cap + 1, 202 + 4096) = 4298.
    QByteArray bytes(qsizetype(info.st_size) + 1, Qt::Uninitialized);
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            // A full buffer already larger than the cap means more than cap bytes were read, so
            // reading stops.
            if (bytes.size() > maxManifestBytes)
                break;
            bytes.resize(qsizetype(std::min<qint64>(maxManifestBytes + 1, filled * 2 + 4096)));
        }
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return K5PlatformError{u"无法读取 manifest.json："_s +
                                   QString::fromLocal8Bit(std::strerror(error))};
        }
        if (got == 0)
            break;
        filled += got;
    }
    ::close(fd);
    // A file that grew past the cap during the read is refused like one that started too large.
    if (filled > maxManifestBytes)
        return K5Problem{handoffUnknownManifest};
    // Drops the unused spare bytes.
    bytes.truncate(qsizetype(filled));
    return bytes;
}

// A look that GradeRecipe::fromLook recognises is built in and names no file.
bool handoffBuiltInLook(const QString &look) { return GradeRecipe::fromLook(look).has_value(); }

// Paths are collected exactly as stored in the project. verifyPackage requires each one to equal a
// listed manifest path, with no resolving. Duplicates do no harm, since only membership is tested.
QStringList handoffDependencies(const Project &project) {
    QStringList paths;
    for (const MediaAsset &asset : project.assets) {
        paths.append(asset.path);
        if (asset.playablePath)
            paths.append(*asset.playablePath);
    }
    for (const Clip &clip : project.clips)
        if (clip.grade && clip.grade->look && !handoffBuiltInLook(*clip.grade->look))
            paths.append(*clip.grade->look);
    if (project.k5Shots)
        for (const K5Shot &shot : *project.k5Shots)
            if (shot.referenceReview)
                paths.append(shot.referenceReview->source.path);
    // From the archive it takes all three parts of each sound, the font files, each take, and each
    // take's references.
    if (const auto &archive = project.k5Archive) {
        for (const K5PortableArchive::Sound &sound : archive->sounds)
            for (const auto &part : {sound.reversed, sound.voice, sound.rest})
                if (part)
                    paths.append(*part);
        if (archive->fontFiles)
            paths.append(*archive->fontFiles);
        for (const K5PortableArchive::Take &take : archive->takes)
            paths.append(take.path);
        for (const K5PortableArchive::Take &take : archive->takes)
            if (take.references)
                for (const K5PortableArchive::Reference &reference : *take.references)
                    paths.append(reference.path);
    }
    return paths;
}

} // namespace

// A set smaller than the asset list means two assets share an id. After that check, each video,
// audio or image clip needs a registered asset id, and a reversed clip also needs its source asset
// registered.
K5Result<K5Done> checkMediaRegistration(const Project &project) {
    QSet<QUuid> ids;
    for (const MediaAsset &asset : project.assets)
        ids.insert(asset.id);
    if (ids.size() != project.assets.size())
        return K5Problem{u"素材库含重复编号。"_s};
    for (const Clip &clip : project.clips) {
        // Other kinds, such as text, are not tied to an asset and are skipped.
        if (clip.kind != ClipKind::video && clip.kind != ClipKind::audio &&
            clip.kind != ClipKind::image)
            continue;
        bool registered = clip.assetID && ids.contains(*clip.assetID);
        if (registered && clip.reversedFrom)
            registered = ids.contains(clip.reversedFrom->assetID);
        if (!registered)
            return K5Problem{u"时间线片段缺少已登记的素材："_s + project.displayName(clip)};
    }
    return K5Done{};
}

K5Result<QString> verifyPackage(const QString &chosen, const CancelFlag &cancel) {
    // The chosen folder is canonicalised once, and every manifest path is resolved against that
    // result.
    const QString folder = CanonicalPath::of(chosen);
    const K5Result<QByteArray> bytes = readManifestBytes(folder + u'/' + manifestFileName);
    if (!bytes)
        return bytes.error();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(bytes.value(), &parseError);
    // A top-level JSON array is refused as well as a parse error.
    if (parseError.error != QJsonParseError::NoError || !document.isObject())
        return K5PlatformError{u"manifest.json 不是有效的 JSON："_s + parseError.errorString()};
    const K5Result<Manifest> decoded = Manifest::fromJson(document.object());
    if (!decoded)
        return decoded.error();
    const Manifest &manifest = decoded.value();
    // Only schema 1 is understood, and a manifest with no files cannot include project.wick.
    if (manifest.schema != 1 || manifest.files.isEmpty())
        return K5Problem{handoffUnknownManifest};

    QSet<QString> listed;
    for (const File &file : manifest.files) {
        if (cancel && cancel->load())
            return cancelledError();
        // Paths are compared as written: an empty, absolute or repeated path fails the whole
        // check.
        if (file.path.isEmpty() || file.path.startsWith(u'/') || listed.contains(file.path))
            return K5Problem{u"清单包含重复或非法路径。"_s};
        listed.insert(file.path);
        K5Problem problem;
        const auto resolved = resolveArchivePath(file.path, folder, true, &problem);
        // When resolution fails, the problem it filled in is returned unchanged.
        if (!resolved)
            return problem;
        const QString failed = u"移交校验失败："_s + file.path;
        struct stat info {};
        // lstat runs first: an entry that is neither a regular file nor a symlink fails. A symlink
        // is then followed by stat and must lead to a regular file of the listed size.
        if (::lstat(QFile::encodeName(*resolved).constData(), &info) == 0 &&
            !S_ISREG(info.st_mode) && !S_ISLNK(info.st_mode))
            return K5Problem{failed};
        if (::stat(QFile::encodeName(*resolved).constData(), &info) != 0)
            return K5PlatformError{file.path + u"："_s +
                                   QString::fromLocal8Bit(std::strerror(errno))};
        if (!S_ISREG(info.st_mode) || qint64(info.st_size) != file.bytes)
            return K5Problem{failed};
        // The digest is compared as the exact stored string, so an upper-case sha256 in the
        // manifest never matches the lower-case hex fileDigest returns.
        const K5Result<QString> digest = fileDigest(*resolved, cancel);
        if (!digest)
            return digest.error();
        if (digest.value() != file.sha256)
            return K5Problem{failed};
    }
    // Every listed file has passed by this point, but project.wick must be one of them, since it
    // is read next.
    if (!listed.contains(projectFileName))
        return K5Problem{u"清单未列出工程文件。"_s};

    const QString projectPath = folder + u'/' + projectFileName;
    QString detail;
    const auto projectBytes = SavedDocument::readBytes(projectPath, &detail);
    if (!projectBytes)
        return K5PlatformError{u"无法读取 project.wick："_s + detail};
    const auto saved = SavedDocument::decode(*projectBytes, &detail);
    if (!saved)
        return K5PlatformError{u"无法解析 project.wick："_s + detail};
    const Project &project = saved->project;
    // Fails for a project with no archive or no id, and for an id different from the manifest's.
    if (!project.k5Archive || !project.k5ProjectID || *project.k5ProjectID != manifest.projectID)
        return K5Problem{u"工程编号与移交清单不一致。"_s};
    // Example: an asset whose path is "Media/x/a.mov" passes only if the manifest lists exactly
    // "Media/x/a.mov".
    for (const QString &path : handoffDependencies(project))
        if (!listed.contains(path))
            return K5Problem{u"有工程依赖未列入移交清单。"_s};
    if (const K5Result<K5Done> registered = checkMediaRegistration(project); !registered)
        return registered.error();
    // The path of project.wick inside the canonical folder.
    return projectPath;
}

namespace {
// Made outside the coroutine, so its frame holds no type without linkage.
std::function<K5Result<QString>()> verifyWork(const QString &folder, const CancelFlag &cancel) {
    // Captures folder and cancel by value, so the worker holds its own copies while the caller is
    // suspended.
    return [folder, cancel] { return verifyPackage(folder, cancel); };
}
} // namespace

QCoro::Task<K5Result<QString>> verify(QString folder, CancelFlag cancel) {
    // Named first: GCC 12 destroys a temporary made inside a co_await expression twice.
    std::function<K5Result<QString>()> work = verifyWork(folder, cancel);
    co_return co_await k5OfficialOnWorker<K5Result<QString>>(std::move(work));
}

} // namespace K5Handoff
