// The media check of one chosen file for one role.
#include "k5/official/K5OfficialRequest.h"

#include "k5/K5Gateway.h"
#include "k5/official/K5OfficialWorker.h"
#include "platform/CanonicalPath.h"
#include "platform/RegularFile.h"
#include "platform/av/AvAsset.h"
#include "platform/av/AvLibraries.h"

#include <QFile>
#include <QFileInfo>
#include <QImageReader>

#include <libheif/heif.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Shared by officialStill and officialHeifSize for every refusal of an image's content, encoding
// or pixel size.
const QString officialBadImage = QStringLiteral("图片编码或像素信息无效。");
// After the role's name ("参考视频"), for a file that is empty or cannot be read as media.
const QString officialEmpty = QStringLiteral("是空文件（0 字节），请重新选择。");
const QString officialUnreadable =
    QStringLiteral("无法读取，文件可能已损坏或格式无法识别，请重新选择。");
const QString officialBadVideoFormat =
    QStringLiteral("视频须为 H.264 或 HEVC，帧率 23.976–60 fps。");

// Pixel sizes held as doubles, the form K5OfficialRoles::checkPixelSize takes.
struct OfficialStill {
    double width = 0;
    double height = 0;
};

// One overload per libheif type, so each unique_ptr releases its object with the matching libheif
// call.
struct OfficialHeifFree {
    void operator()(heif_context *context) const { heif_context_free(context); }
    void operator()(heif_image_handle *handle) const { heif_image_handle_release(handle); }
};

// The stored size of a HEIF file's primary image (before any turn), read by libheif.
K5OfficialResult<OfficialStill> officialHeifSize(const QString &path) {
    // officialStill opened libheif (AvLibraries::loadHeif).
    // libheif opens by name: the name must still be a regular file.
    if (!RegularFile::isReadable(path))
        return K5Problem{officialBadImage};
    // A null context from the allocation is refused in the same check as a failed read.
    std::unique_ptr<heif_context, OfficialHeifFree> context(heif_context_alloc());
    const QByteArray name = QFile::encodeName(path);
    if (!context ||
        heif_context_read_from_file(context.get(), name.constData(), nullptr).code != heif_error_Ok)
        return K5Problem{officialBadImage};
    // The handle is wrapped only after the call succeeds and returns non-null, so a failure leaves
    // nothing to release.
    heif_image_handle *raw = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &raw).code != heif_error_Ok || !raw)
        return K5Problem{officialBadImage};
    std::unique_ptr<heif_image_handle, OfficialHeifFree> handle(raw);
    // The ispe sizes are the stored sizes, before any rotation or mirror, matching the Qt branch
    // with auto-transform off.
    const int width = heif_image_handle_get_ispe_width(handle.get());
    const int height = heif_image_handle_get_ispe_height(handle.get());
    if (width <= 0 || height <= 0)
        return K5Problem{officialBadImage};
    return OfficialStill{double(width), double(height)};
}

// The encoding is read from the content; it must be the one the extension names (any HEIF
// brand counts for both .heic and .heif), and the stored size is taken without orientation.
K5OfficialResult<OfficialStill> officialStill(const QString &path, const QString &extension) {
    QFile file(path);
    QString reason;
    if (!RegularFile::open(file, &reason))
        return K5PlatformError{QStringLiteral("Cannot read “%1”: %2").arg(path, reason)};
    // libheif must be loaded before heif_check_filetype is called; a load failure is the
    // platform's error, not a bad image.
    if (const QString problem = AvLibraries::loadHeif(); !problem.isEmpty())
        return K5PlatformError{problem};
    // peek does not move the read position, so QImageReader later starts from byte 0 of the same
    // open file.
    const QByteArray head = file.peek(64);
    const bool heif = heif_check_filetype(reinterpret_cast<const uint8_t *>(head.constData()),
                                          int(head.size())) != heif_filetype_no;
    const bool heifName = extension == QLatin1String("heic") || extension == QLatin1String("heif");
    // Content and name must agree both ways: a HEIF body named .jpg and a JPEG body named .heic
    // are both refused.
    if (heif != heifName)
        return K5Problem{officialBadImage};
    if (heif) {
        // Closed before libheif opens the same path again by name.
        file.close();
        return officialHeifSize(path);
    }
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    // Without auto-transform, size() is the stored size, so a rotated JPEG reports the same width
    // and height as its pixels.
    reader.setAutoTransform(false);
    const QByteArray format = reader.format().toLower();
    // "jpg" maps to Qt's format name "jpeg"; every other extension, such as "png", must equal the
    // format name itself.
    const QByteArray named =
        extension == QLatin1String("jpg") ? QByteArray("jpeg") : extension.toLatin1();
    if (format.isEmpty() || format != named || !reader.canRead())
        return K5Problem{officialBadImage};
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return K5Problem{officialBadImage};
    return OfficialStill{double(size.width()), double(size.height())};
}

// The sample description's code as a system reading the file would name it: MPEG-4 audio in
// MP4 ('mp4a') is 'aac ' or '.mp3' by its codec.
QString officialSubtype(const AvAsset::Stream &stream) {
    if (stream.fourcc == QLatin1String("mp4a")) {
        if (stream.codecName == QLatin1String("aac"))
            return QStringLiteral("aac ");
        if (stream.codecName == QLatin1String("mp3"))
            return QStringLiteral(".mp3");
    }
    return stream.fourcc;
}

K5OfficialResult<double> officialTimed(const QString &path, K5OfficialRole role) {
    const AvAsset::Opened opened = AvAsset::open(path);
    // Refuses both a missing duration and one out of range; the role's unreadable sentence is used
    // only when the file cannot be opened.
    const K5Problem badLength{QStringLiteral("每段参考视频或参考音频须为 2–15 秒。")};
    if (!opened.asset)
        return K5Problem{K5OfficialRoles::label(role) + officialUnreadable};
    const AvAsset &asset = *opened.asset;
    const double seconds = asset.duration();
    // Written as a negated range so that a NaN duration is refused too: 2.0 and 15.0 pass, 15.01
    // does not.
    if (!(seconds >= 2 && seconds <= 15))
        return badLength;
    QList<const AvAsset::Stream *> audio, video;
    for (const AvAsset::Stream &stream : asset.streams())
        (stream.kind == AvAsset::StreamKind::audio ? audio : video).append(&stream);
    if (role == K5OfficialRole::audio) {
        if (audio.isEmpty() || !video.isEmpty())
            return K5Problem{QStringLiteral("请选择独立的 WAV 或 MP3 音频。")};
        return seconds;
    }
    if (video.isEmpty())
        return K5Problem{QStringLiteral("参考视频没有画面轨。")};
    const AvAsset::Stream &first = *video.first();
    int width = 0, height = 0;
    // displaySize applies the rotation, so a 1080×1920 track turned 90° is checked as 1920×1080;
    // abs guards against a negative result.
    AvAsset::displaySize(first.naturalWidth, first.naturalHeight, first.rotationDegrees, &width,
                         &height);
    if (K5OfficialResult<K5Done> sized = K5OfficialRoles::checkPixelSize(
            role, std::abs(double(width)), std::abs(double(height)));
        !sized)
        return sized.error();
    // Float bounds with small margins, so 23.976 and exactly 60 fps pass despite rounding in the
    // stored rate.
    const float rate = float(first.frameRate);
    const QString subtype = officialSubtype(first);
    if (!(rate >= 23.975f && rate <= 60.001f) ||
        (subtype != QLatin1String("avc1") && subtype != QLatin1String("hvc1")))
        return K5Problem{officialBadVideoFormat};
    // Each audio track of a reference video must be AAC or MP3; a video with no audio passes this
    // loop.
    for (const AvAsset::Stream *sound : audio) {
        const QString code = officialSubtype(*sound);
        if (code != QLatin1String("aac ") && code != QLatin1String(".mp3"))
            return K5Problem{QStringLiteral("参考视频的音频编码须为 AAC 或 MP3。")};
    }
    return seconds;
}

} // namespace

K5OfficialResult<K5OfficialInput> K5OfficialInput::inspectNow(const QUrl &url,
                                                              K5OfficialRole role) {
    // Only local files can be stat'ed, digested and sent, so any other scheme is refused first.
    if (!url.isLocalFile())
        return K5Problem{QStringLiteral("请选择本地素材文件。")};
    // The resolved path is used for stat, the checks and the digest, and becomes the input's
    // source URL.
    const QString path = CanonicalPath::of(url.toLocalFile());
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return K5PlatformError{QStringLiteral("Cannot read “%1”: %2")
                                   .arg(path, QString::fromLocal8Bit(std::strerror(errno)))};
    const QString extension = QFileInfo(path).suffix().toLower();
    // An empty file or one that is no regular file is not "over the limit": it says what it is.
    if (!S_ISREG(info.st_mode))
        return K5Problem{K5OfficialRoles::label(role) + officialUnreadable};
    if (info.st_size == 0)
        return K5Problem{K5OfficialRoles::label(role) + officialEmpty};
    // The size and extension refusals share one sentence; the extension is the lower-cased suffix,
    // so "IMG.JPG" counts as "jpg".
    if (info.st_size > K5OfficialRoles::maxBytes(role) ||
        !K5OfficialRoles::fileExtensions(role).contains(extension))
        return K5Problem{K5OfficialRoles::label(role) +
                         QStringLiteral("的格式或大小超出官方限制。")};
    double seconds = 0;
    // Stills keep a duration of 0; only timed roles report seconds.
    if (K5OfficialRoles::isStill(role)) {
        K5OfficialResult<OfficialStill> still = officialStill(path, extension);
        if (!still)
            return still.error();
        if (K5OfficialResult<K5Done> sized =
                K5OfficialRoles::checkPixelSize(role, still.value().width, still.value().height);
            !sized)
            return sized.error();
    } else {
        K5OfficialResult<double> timed = officialTimed(path, role);
        if (!timed)
            return timed.error();
        seconds = timed.value();
    }
    // The digest is taken after every check, so a refused file is never hashed.
    K5Result<QString> digest = K5Gateway::fileDigest(path);
    if (!digest)
        return K5OfficialError::from(digest.error());
    return K5OfficialInput{role, QUrl::fromLocalFile(path), digest.value(), seconds};
}

QCoro::Task<K5OfficialResult<K5OfficialInput>> K5OfficialInput::inspect(QUrl url,
                                                                        K5OfficialRole role) {
    // The URL and role are captured by value, because the work runs on another thread after
    // inspect has returned to its caller.
    std::function<K5OfficialResult<K5OfficialInput>()> work = [url, role] {
        return inspectNow(url, role);
    };
    co_return co_await k5OfficialOnWorker(std::move(work));
}
