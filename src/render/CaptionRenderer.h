// Captions burnt into the picture: the caption blocks cut into layers (one per lit word when
// highlighting) at build time, and each layer drawn once per frame size into a picture placed
// on the frame. Pictures are kept in a process-wide cache under a lock.
#pragma once

#include "model/Captions.h"
#include "render/Image.h"

#include <QList>
#include <QString>

#include <optional>

struct CaptionLayer {
    double start = 0; // composition seconds
    double end = 0;   // exclusive
    QStringList words;
    std::optional<int> lit; // index into words of the highlighted word
    CaptionStyle style;
    friend bool operator==(const CaptionLayer &, const CaptionLayer &) = default;
};

namespace CaptionRenderer {

QList<CaptionLayer> layers(const QList<CaptionBlock> &blocks, const CaptionStyle &style);
// The caption drawn for a width × height frame and placed on it (canvas coordinates, y up);
// null when there is nothing to draw or the picture would be too large.
Image image(const CaptionLayer &layer, double width, double height);

// For tests.
int cacheCount();
void clearCache();

} // namespace CaptionRenderer
