/*
 * Turns one local file into a measured, fingerprinted attachment for a recipe input. probeNow
 * refuses anything that is not a local regular file with an extension accepted for the role. It
 * then measures the file as a picture or as timed media according to the role's media kind, then
 * takes its digest. Each step returns the first error it meets. probe runs the same work through
 * k5OrloOnWorker and hands the result back to the awaiting coroutine.
 */
#include "k5/orlo/K5OrloProbe.h"

#include "k5/K5Gateway.h"
#include "k5/K5Jobs.h"
#include "k5/orlo/K5OrloWork.h"
#include "platform/RegularFile.h"
#include "platform/av/AvAsset.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString orloUnsupported = u"请选择受支持的本地素材。"_s;
const QString orloUnreadablePicture = u"参考图片无法读取。"_s;
const QString orloMissingTrack = u"素材缺少匹配角色的媒体轨道。"_s;

// Pixel size from the header, the format decided by the content (never by the name).
K5Result<K5Done> orloMeasurePicture(const QString &path, const QString &extension,
                                    K5OrloAttachment *into) {
    QFile file(path);
    if (!RegularFile::open(file))
        return K5Problem{orloUnreadablePicture};
    QImageReader reader(&file);
    // Content decides the format, and it must equal the one the extension implies: a PNG file
    // named .jpg reads as png against an expected jpeg and is refused.
    reader.setDecideFormatFromContent(true);
    const QByteArray expected = K5OrloProbe::imageFormatOf(extension);
    if (expected.isEmpty() || reader.format() != expected)
        return K5Problem{orloUnreadablePicture};
    // size() reads the dimensions from the header without decoding pixels; an unknown or zero size
    // is refused.
    const QSize size = reader.size();
    if (!size.isValid() || size.width() <= 0 || size.height() <= 0)
        return K5Problem{orloUnreadablePicture};
    into->width = size.width();
    into->height = size.height();
    into->duration = 0;
    return K5Done{};
}

K5Result<K5Done> orloMeasureMedia(const QString &path, K5OrloRole role, K5OrloAttachment *into) {
    const AvAsset::Opened opened = AvAsset::open(path);
    if (!opened.asset)
        return K5PlatformError{opened.error};
    const AvAsset &asset = *opened.asset;
    // A zero, negative or non-finite container length counts as no usable track.
    const double seconds = asset.duration();
    if (!std::isfinite(seconds) || seconds <= 0)
        return K5Problem{orloMissingTrack};
    bool anyVideo = false, anyAudio = false;
    // Every stream that is not video sets anyAudio.
    for (const AvAsset::Stream &stream : asset.streams())
        (stream.kind == AvAsset::StreamKind::video ? anyVideo : anyAudio) = true;
    // The video role needs a video stream and takes the display size made non-negative. Any other
    // role reaching here needs sound and no video at all, so a file with video cannot serve as
    // audio.
    if (role == K5OrloRole::video) {
        if (!anyVideo || !asset.hasVideo())
            return K5Problem{orloMissingTrack};
        into->width = std::abs(asset.displayWidth());
        into->height = std::abs(asset.displayHeight());
    } else {
        if (!anyAudio || anyVideo)
            return K5Problem{orloMissingTrack};
        into->width = 0;
        into->height = 0;
    }
    into->duration = seconds;
    return K5Done{};
}

} // namespace

namespace K5OrloProbe {

QByteArray imageFormatOf(const QString &extension) {
    if (extension == "png"_L1)
        return "png";
    if (extension == "jpg"_L1 || extension == "jpeg"_L1)
        return "jpeg";
    if (extension == "webp"_L1)
        return "webp";
    return {};
}

K5Result<K5OrloAttachment> probeNow(const QUrl &file, K5OrloRole role) {
    if (!file.isLocalFile())
        return K5Problem{orloUnsupported};
    const QUrl canonical = K5Jobs::canonicalURL(file);
    const QString path = canonical.toLocalFile();
    // The suffix is lower-cased, so "PNG" matches the lower-case lists.
    const QString extension = QFileInfo(path).suffix().toLower();
    if (!K5OrloRoles::fileExtensions(role).contains(extension))
        return K5Problem{orloUnsupported};
    struct stat status;
    // stat runs on the canonical path; errno is read at once, before other calls can overwrite it,
    // to build the platform error's text.
    if (::stat(QFile::encodeName(path).constData(), &status) != 0) {
        const int error = errno;
        return K5PlatformError{u"The file “%1” couldn’t be opened: %2"_s.arg(
            QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(error)))};
    }
    // Directories, devices and other non-regular files are refused even when their extension is
    // accepted.
    if (!S_ISREG(status.st_mode))
        return K5Problem{orloUnsupported};

    K5OrloAttachment attachment;
    attachment.role = role;
    attachment.source = canonical;
    // First, last and reference-image roles are measured as pictures; audio and video are measured
    // as timed media.
    const K5Result<K5Done> measured = K5OrloRoles::mediaKind(role) == "image"_L1
                                          ? orloMeasurePicture(path, extension, &attachment)
                                          : orloMeasureMedia(path, role, &attachment);
    if (!measured)
        return measured.error();
    // The digest is taken only after measuring succeeded, so a file with the wrong content is
    // never hashed.
    K5Result<QString> digest = K5Gateway::fileDigest(path);
    if (!digest)
        return digest.error();
    attachment.sha256 = digest.value();
    return attachment;
}

QCoro::Task<K5Result<K5OrloAttachment>> probe(QUrl file, K5OrloRole role) {
    // The lambda captures the URL and role by value, so the work owns its own copies.
    std::function<K5Result<K5OrloAttachment>()> work = [file, role] {
        return probeNow(file, role);
    };
    K5Result<K5OrloAttachment> result =
        co_await k5OrloOnWorker<K5Result<K5OrloAttachment>>(std::move(work));
    co_return result;
}

} // namespace K5OrloProbe
