/*
 * Converts the file references of a handoff project between the package-relative form used in the
 * document and the absolute form used in memory. resolveArchivePath handles one path. It
 * canonicalizes the root, checks a relative path against the package rule and checks that the path
 * resolves strictly inside the root. It then returns either the resolved absolute path or a
 * relative form of an absolute path that lies inside the root. resolveArchivePaths passes every
 * reference field of a copy of the project through that function. It assigns the copy back only
 * when all conversions succeed, so the first failure leaves the caller's project untouched.
 */
#include "K5PortableArchivePaths.h"

#include "BuiltInLook.h"
#include "Project.h"
#include "platform/CanonicalPath.h"

#include <QJsonObject>

using namespace Qt::Literals::StringLiterals;

namespace K5Handoff {

namespace {

// A root already ending in '/' is used as it is; otherwise one is added. Without the slash, the
// root /a/b would wrongly match the sibling /a/bc in the prefix tests.
QString folderPrefix(const QString &canonicalRoot) {
    return canonicalRoot.endsWith(u'/') ? canonicalRoot : canonicalRoot + u'/';
}

// True for a NUL or for any empty, "." or ".." component. A trailing or doubled '/' yields an
// empty component, as in "a/" or "a//b".
bool breaksPackageRule(const QString &relative) {
    if (relative.contains(QChar(u'\0')))
        return true;
    for (const QStringView piece : QStringView(relative).split(u'/'))
        if (piece.isEmpty() || piece == u"."_s || piece == u".."_s)
            return true;
    return false;
}

// Converts in place; false with the problem kept in `first`.
bool convertArchivePath(QString &path, const QString &root, bool absolute,
                        std::optional<K5Problem> &first) {
    // Only the first failure is kept, because every caller returns as soon as this gives false.
    K5Problem problem;
    const auto converted = resolveArchivePath(path, root, absolute, &problem);
    if (!converted) {
        first = problem;
        return false;
    }
    path = *converted;
    return true;
}

bool convertOptionalPath(std::optional<QString> &path, const QString &root, bool absolute,
                         std::optional<K5Problem> &first) {
    // An unset optional path counts as converted.
    return !path || convertArchivePath(*path, root, absolute, first);
}

} // namespace

std::optional<QString> resolveArchivePath(const QString &path, const QString &root, bool absolute,
                                          K5Problem *problem) {
    // An empty path passes through unchanged in both directions and never fails.
    if (path.isEmpty())
        return path;
    const QString canonicalRoot = CanonicalPath::of(root);
    const QString prefix = folderPrefix(canonicalRoot);
    // Absolute paths never fail. When opening they are kept as they are, and so is a path holding
    // a NUL, which is never canonicalized.
    if (path.startsWith(u'/')) {
        if (absolute || path.contains(QChar(u'\0')))
            return path;
        const QString resolved = CanonicalPath::of(path);
        // When saving, only paths strictly below the root become relative. With root /p, prefix
        // /p/ and path /p/media/a.mov, the result is media/a.mov. A path resolving to /p itself
        // does not start with /p/, so it is kept.
        if (resolved.startsWith(prefix) && resolved.size() > prefix.size())
            return resolved.mid(prefix.size());
        return path;
    }
    if (breaksPackageRule(path)) {
        if (problem)
            *problem = {u"移交工程包含无效相对引用。"_s};
        return std::nullopt;
    }
    // Canonicalizing the joined path lets the prefix test catch a component that leads outside the
    // root after resolution. Resolving to exactly the prefix also counts as outside.
    const QString resolved = CanonicalPath::of(prefix + path);
    if (!resolved.startsWith(prefix) || resolved.size() == prefix.size()) {
        if (problem)
            *problem = {u"移交工程的文件指向工程目录以外。"_s};
        return std::nullopt;
    }
    // When saving, a valid relative path comes back exactly as written, not in its canonical form.
    return absolute ? resolved : path;
}

std::optional<K5Problem> resolveArchivePaths(Project &project, const QString &root, bool absolute) {
    // Only projects carrying an archive are converted; others return no problem.
    if (!project.k5Archive)
        return std::nullopt;
    // All edits go to a copy that replaces `project` only at the end, so a failure partway through
    // leaves the caller's value as it was.
    Project work = project;
    std::optional<K5Problem> first;

    for (qsizetype i = 0; i < work.assets.size(); ++i) {
        MediaAsset asset = work.assets[i];
        // When opening, a relative media path is kept in relativePath before path is made
        // absolute.
        if (absolute && !asset.path.startsWith(u'/'))
            asset.relativePath = asset.path;
        if (!convertArchivePath(asset.path, root, absolute, first) ||
            !convertOptionalPath(asset.playablePath, root, absolute, first))
            return first;
        // Only entries that differ are written back through edit().
        if (!(asset == work.assets[i]))
            work.assets.edit(i) = asset;
    }
    for (qsizetype i = 0; i < work.clips.size(); ++i) {
        const Clip &clip = work.clips[i];
        // Clips without a look, and clips whose look GradeRecipe::fromLook reads as a built-in
        // recipe, have no file to convert and are skipped.
        if (!clip.grade || !clip.grade->look || GradeRecipe::fromLook(*clip.grade->look))
            continue;
        QString look = *clip.grade->look;
        if (!convertArchivePath(look, root, absolute, first))
            return first;
        if (look != *clip.grade->look)
            work.clips.edit(i).grade->look = look;
    }
    if (work.folders) {
        for (qsizetype i = 0; i < work.folders->size(); ++i) {
            MediaFolder folder = (*work.folders)[i];
            if (absolute && !folder.path.startsWith(u'/'))
                folder.relativePath = folder.path;
            if (!convertArchivePath(folder.path, root, absolute, first))
                return first;
            if (!(folder == (*work.folders)[i]))
                work.folders->edit(i) = folder;
        }
    }
    if (work.hiddenMedia)
        for (QString &hidden : *work.hiddenMedia)
            if (!convertArchivePath(hidden, root, absolute, first))
                return first;
    if (work.k5Shots) {
        for (qsizetype i = 0; i < work.k5Shots->size(); ++i) {
            const K5Shot &shot = (*work.k5Shots)[i];
            if (shot.referenceReview) {
                QString path = shot.referenceReview->source.path;
                if (!convertArchivePath(path, root, absolute, first))
                    return first;
                if (path != shot.referenceReview->source.path)
                    work.k5Shots->edit(i).referenceReview->source.path = path;
            } else if (shot.unreadReferenceReview) {
                // A record this build can't read still names its file: keep it with the package.
                QJsonObject review = *shot.unreadReferenceReview;
                QJsonObject source = review.value("source"_L1).toObject();
                QString path = source.value("path"_L1).toString();
                if (!convertArchivePath(path, root, absolute, first))
                    return first;
                // The key is written back only when the source held a path that changed. A record
                // without a path converts an empty string, which passes through, and is left as it
                // was.
                if (source.contains("path"_L1) && path != source.value("path"_L1).toString()) {
                    source.insert("path"_L1, path);
                    review.insert("source"_L1, source);
                    work.k5Shots->edit(i).unreadReferenceReview = review;
                }
            }
        }
    }
    // The archive is known to be set, since it was checked on `project` before the copy was made.
    K5PortableArchive &archive = *work.k5Archive;
    if (archive.fontFiles)
        for (QString &font : *archive.fontFiles)
            if (!convertArchivePath(font, root, absolute, first))
                return first;
    for (K5PortableArchive::Take &take : archive.takes) {
        if (!convertArchivePath(take.path, root, absolute, first))
            return first;
        if (take.references)
            for (K5PortableArchive::Reference &reference : *take.references)
                if (!convertArchivePath(reference.path, root, absolute, first))
                    return first;
    }
    for (K5PortableArchive::Sound &sound : archive.sounds)
        if (!convertOptionalPath(sound.reversed, root, absolute, first) ||
            !convertOptionalPath(sound.voice, root, absolute, first) ||
            !convertOptionalPath(sound.rest, root, absolute, first))
            return first;
    // Every reference converted, so the converted copy is moved in whole.
    project = std::move(work);
    return std::nullopt;
}

} // namespace K5Handoff
