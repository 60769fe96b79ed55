// Titles drawn once per style and canvas size into a transparent picture already standing at
// the title's place on the canvas. Pictures are kept in a process-wide cache under a lock.
#pragma once

#include "model/TextStyle.h"
#include "render/Image.h"

#include <QFont>

namespace TextRenderer {

// The title of `style` on a width × height canvas; null for an empty string or a picture that
// would be too large.
Image image(const TextStyle &style, double width, double height);
// The font of a style at a pixel size: the family with the bold trait when asked, else the
// family as it is, else the face with that full name, else the system font.
QFont font(const TextStyle &style, double pixelSize);

// For tests.
int cacheCount();
void clearCache();

} // namespace TextRenderer
