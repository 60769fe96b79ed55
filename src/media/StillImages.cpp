/*
 * Measures and decodes still pictures for callers that want a size with its orientation, or pixels
 * no larger than a given side. Files whose suffix says HEIF or HEIC go through libheif, which is
 * loaded on the first such file; all others go through QImageReader, which picks the format from
 * the content. Both paths refuse a picture whose stated width or height is not positive, or whose
 * area is over the pixel cap, before any full decode. Results come back as 32-bit RGB, or
 * premultiplied ARGB when there is alpha. The first read also raises Qt's reader allocation limit
 * for the whole process.
 */
#include "media/StillImages.h"

#include "platform/RegularFile.h"
#include "platform/av/AvLibraries.h"

#include <QColorSpace>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QSet>

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// A header may claim any size; nothing larger than this is worth allocating for a still.
constexpr double kMaxStoredPixels = 1e9;
// Enough for a full decode of a large photo in a format without scaled reading (PNG); Qt's
// default of 256 MB refuses 100-megapixel pictures.
constexpr int kAllocationLimitMB = 1024;

// The area is multiplied in double so huge sides cannot overflow. For example, 40000 × 30000 is
// 1.2e9 pixels and is refused.
bool tooLarge(qint64 width, qint64 height) {
    return width <= 0 || height <= 0 || double(width) * double(height) > kMaxStoredPixels;
}

// Only the suffix decides, in any case, so a HEIF file with another suffix goes to Qt.
bool isHeif(const QString &path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    return suffix == QLatin1String("heic") || suffix == QLatin1String("heif");
}

void prepareReaders() {
    // The static initializer runs once per process. It only raises the limit and never lowers a
    // higher one that is already set.
    static const bool prepared = [] {
        if (QImageReader::allocationLimit() < kAllocationLimitMB)
            QImageReader::setAllocationLimit(kAllocationLimitMB);
        return true;
    }();
    (void)prepared;
}

// libheif is opened with the first HEIF still read; false (said once) when it can't be.
bool prepareHeif() {
    // The outcome is cached, so a failed load is never retried and its warning appears only once.
    static const bool ready = [] {
        const QString problem = AvLibraries::loadHeif();
        if (!problem.isEmpty())
            qWarning("%s", qPrintable(problem));
        return problem.isEmpty();
    }();
    return ready;
}

// Turns Qt's transformation flags back into EXIF orientation codes. Flag sets not listed here,
// including no transformation, give 1.
int exifOrientation(QImageIOHandler::Transformations t) {
    switch (int(t)) {
    case QImageIOHandler::TransformationMirror:
        return 2;
    case QImageIOHandler::TransformationRotate180:
        return 3;
    case QImageIOHandler::TransformationFlip:
        return 4;
    case QImageIOHandler::TransformationFlipAndRotate90:
        return 5;
    case QImageIOHandler::TransformationRotate90:
        return 6;
    case QImageIOHandler::TransformationMirrorAndRotate90:
        return 7;
    case QImageIOHandler::TransformationRotate270:
        return 8;
    default:
        return 1;
    }
}

// Keeps the aspect ratio and rounds each side. For example, 4000×3000 fitted to 1000 uses a scale
// of 0.25 and gives 1000×750. For 10000×2 the short side rounds to 0 and is clamped to 1.
QSize fitted(QSize size, int maxPixelSize) {
    const int longSide = std::max(size.width(), size.height());
    if (longSide <= maxPixelSize)
        return size;
    const double scale = double(maxPixelSize) / double(longSide);
    const auto side = [&](int stored) {
        return std::clamp(int(std::lround(stored * scale)), 1, maxPixelSize);
    };
    return QSize(side(size.width()), side(size.height()));
}

// unique_ptr picks the overload that matches its pointer type, so one deleter serves every libheif
// object.
struct HeifFree {
    void operator()(heif_context *c) const { heif_context_free(c); }
    void operator()(const heif_image_handle *h) const { heif_image_handle_release(h); }
    void operator()(const heif_image *i) const { heif_image_release(i); }
    void operator()(heif_decoding_options *o) const { heif_decoding_options_free(o); }
};

// Members are destroyed in reverse order, so the handle is released before the context it came
// from is freed.
struct HeifPrimary {
    std::unique_ptr<heif_context, HeifFree> context;
    std::unique_ptr<heif_image_handle, HeifFree> handle;
};

std::optional<HeifPrimary> openHeif(const QString &path) {
    prepareReaders();
    if (!prepareHeif())
        return std::nullopt;
    HeifPrimary heif;
    heif.context.reset(heif_context_alloc());
    if (!heif.context)
        return std::nullopt;
    // libheif opens by name: a FIFO there would hold this thread.
    if (!RegularFile::isReadable(path))
        return std::nullopt;
    const QByteArray file = QFile::encodeName(path);
    if (heif_context_read_from_file(heif.context.get(), file.constData(), nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    heif_image_handle *handle = nullptr;
    if (heif_context_get_primary_image_handle(heif.context.get(), &handle).code != heif_error_Ok ||
        !handle)
        return std::nullopt;
    heif.handle.reset(handle);
    // The handle is owned before the size check, so it is released on this early return too.
    if (tooLarge(heif_image_handle_get_width(handle), heif_image_handle_get_height(handle)))
        return std::nullopt;
    return heif;
}

QColorSpace heifColorSpace(const heif_image_handle *handle) {
    // Only an embedded ICC profile is used. Any other colour description leaves the picture
    // without a colour space.
    const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle);
    if (type != heif_color_profile_type_prof && type != heif_color_profile_type_rICC)
        return {};
    // A profile size of zero gives an empty buffer and therefore no colour space.
    QByteArray icc(qsizetype(heif_image_handle_get_raw_color_profile_size(handle)), '\0');
    if (icc.isEmpty() ||
        heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
        return {};
    return QColorSpace::fromIccProfile(icc);
}

std::optional<QImage> decodeHeif(const QString &path) {
    auto heif = openHeif(path);
    if (!heif)
        return std::nullopt;
    const bool alpha = heif_image_handle_has_alpha_channel(heif->handle.get()) != 0;
    std::unique_ptr<heif_decoding_options, HeifFree> options(heif_decoding_options_alloc());
    if (!options)
        return std::nullopt;
    // HDR content is brought down to 8 bits so the plane matches the 8-bit RGB and RGBA views
    // below.
    options->convert_hdr_to_8bit = 1;
    heif_image *decoded = nullptr;
    // The file's rotation and mirroring are applied here.
    if (heif_decode_image(heif->handle.get(), &decoded, heif_colorspace_RGB,
                          alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                          options.get())
                .code != heif_error_Ok ||
        !decoded)
        return std::nullopt;
    std::unique_ptr<heif_image, HeifFree> image(decoded);
    int stride = 0;
    const uint8_t *data = heif_image_get_plane_readonly(decoded, heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(decoded, heif_channel_interleaved);
    const int height = heif_image_get_height(decoded, heif_channel_interleaved);
    if (!data || width <= 0 || height <= 0 || stride <= 0)
        return std::nullopt;
    // The view wraps libheif's plane without copying and points at it while the image handle is
    // still alive.
    const QImage view(data, width, height, stride,
                      alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    // A deep copy: the view's pixels belong to libheif.
    QImage copy =
        view.convertToFormat(alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    if (copy.isNull())
        return std::nullopt;
    if (const QColorSpace space = heifColorSpace(heif->handle.get()); space.isValid())
        copy.setColorSpace(space);
    return copy;
}

std::optional<QImage> decodeWithQt(const QString &path, int maxPixelSize) {
    prepareReaders();
    QFile file(path);
    if (!RegularFile::open(file))
        return std::nullopt;
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(true);
    // The size comes from the header. When it is unknown the read still goes ahead, bounded only
    // by the allocation limit.
    const QSize stored = reader.size();
    if (stored.isValid() && tooLarge(stored.width(), stored.height()))
        return std::nullopt;
    // Formats that can decode at a smaller size never hold the full picture.
    if (stored.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize) &&
        fitted(stored, maxPixelSize) != stored)
        reader.setScaledSize(fitted(stored, maxPixelSize));
    QImage image;
    // With auto-transform set, the returned image is already rotated and mirrored, so its size may
    // swap width and height against the stored one.
    if (!reader.read(&image) || image.isNull())
        return std::nullopt;
    return image;
}

} // namespace

namespace StillImages {

std::optional<Measured> measure(const QString &path) {
    if (isHeif(path)) {
        // openHeif applies the same pixel cap, so an oversized HEIF is refused here as well.
        auto heif = openHeif(path);
        if (!heif)
            return std::nullopt;
        // libheif reports the size with the file's rotation already applied and applies it
        // again when decoding, so the stored orientation no longer turns anything.
        return Measured{heif_image_handle_get_width(heif->handle.get()),
                        heif_image_handle_get_height(heif->handle.get()), 1};
    }
    prepareReaders();
    QFile file(path);
    if (!RegularFile::open(file))
        return std::nullopt;
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead())
        return std::nullopt;
    const QSize size = reader.size();
    // A header without a size still counts as an image: 0×0 means the size is unknown, not that
    // the read failed.
    if (!size.isValid())
        return Measured{0, 0, exifOrientation(reader.transformation())};
    if (tooLarge(size.width(), size.height()))
        return std::nullopt;
    return Measured{size.width(), size.height(), exifOrientation(reader.transformation())};
}

std::optional<QImage> decode(const QString &path, int maxPixelSize) {
    // A limit below 1 would make fitted clamp sides into an empty range, so it is refused up
    // front.
    if (maxPixelSize < 1)
        return std::nullopt;
    std::optional<QImage> image =
        isHeif(path) ? decodeHeif(path) : decodeWithQt(path, maxPixelSize);
    if (!image)
        return std::nullopt;
    // Qt's scaled reading may already fit the picture. HEIF files and formats without scaled
    // reading arrive at full size and are fitted here.
    const QSize target = fitted(image->size(), maxPixelSize);
    if (target != image->size())
        *image = image->scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage::Format format =
        image->hasAlphaChannel() ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
    if (image->format() != format)
        *image = image->convertToFormat(format);
    if (image->isNull())
        return std::nullopt;
    return image;
}

bool isImageExtension(const QString &extension) {
    // The set is built on the first call from the fixed names plus the formats Qt offers at that
    // moment, all in lower case, so the lookup ignores case.
    static const QSet<QString> extensions = [] {
        QSet<QString> set{"jpg", "jpeg", "png", "heic", "heif",
                          "tif", "tiff", "gif", "bmp",  "webp"};
        for (const QByteArray &format : QImageReader::supportedImageFormats())
            set.insert(QString::fromLatin1(format).toLower());
        return set;
    }();
    return extensions.contains(extension.toLower());
}

} // namespace StillImages
