// Reading image files: the header's pixel size and orientation, and the decoded picture.
// HEIC and HEIF through libheif, every other format through Qt's image readers.
// Any thread; blocking.
#pragma once

#include <QImage>
#include <QString>

#include <optional>

namespace StillImages {

struct Measured {
    int width = 0; // as stored, before the orientation
    int height = 0;
    int orientation = 1; // EXIF 1...8; 1 when the file has none
};

// None when the file cannot be read as an image.
std::optional<Measured> measure(const QString &path);
// The picture turned by its orientation, scaled so the long side is at most maxPixelSize.
std::optional<QImage> decode(const QString &path, int maxPixelSize);
// True for the extensions read as images (lower case, without the dot).
bool isImageExtension(const QString &extension);

} // namespace StillImages
