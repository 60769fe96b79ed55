// The pieces of the captions scenario a test reaches without a window: the report lines of a
// list of caption blocks, the edit handed to the set_captions tool, and the one caption
// drawn over a plain 1920 x 1080 background. Main thread (the drawing uses the caption cache).
#pragma once

#include "model/Captions.h"

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace Launch {

// "  1.20-2.45  words of the block", one line feed after each.
QString captionBlockLines(const QList<CaptionBlock> &blocks);

// The second block made to read "We made lumo-k5" and the third taken out; needs three blocks.
QJsonObject captionsEditArguments(const QList<CaptionBlock> &blocks);

// The block the picture shows (the second, else the first) at the middle of its second word
// (else of the block), drawn over the background with `style`; null without a block.
QImage captionsPicture(const QList<CaptionBlock> &blocks, const CaptionStyle &style);

} // namespace Launch
