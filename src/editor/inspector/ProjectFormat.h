// The project face's fixed lists and texts: frame-size presets and how a frame rate reads.
#pragma once

#include <QList>
#include <QString>

namespace ProjectFormat {

struct FramePreset {
    QString title;
    qint64 width;
    qint64 height;
};
const QList<FramePreset> &framePresets();

// "24 fps" within 0.001 of a whole number, else two decimals ("23.98 fps"), C locale.
QString frameRateText(double fps);

QString sizeLabel(qint64 width, qint64 height);
QString dynamicRangeLabel(bool hdr);
QString dynamicRangeNote(bool hdr);
QString frameRateNote();

} // namespace ProjectFormat
