/*
 * Turns a media asset into one JPEG. Photos are decoded at a bounded size and re-encoded. For
 * videos, `times` chooses the sample times, `draw` lays the frames out using `grid`, `canvasSize`
 * and `cellOrigin`, and `jpeg` encodes the result. `make` runs the whole path on the calling
 * thread and returns none at any failed step. `makeLater` runs `make` on the work pool and queues
 * the result back to the application object.
 */
#include "mcp/ContactSheet.h"

#include "media/StillImages.h"
#include "platform/WorkPool.h"
#include "platform/av/VideoFrameSampler.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImageWriter>
#include <QPainter>
#include <QPointer>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ContactSheet {

// Given times are clamped into 0 ... max(duration - endMargin, 0) and cut at maxFrames, keeping
// order and duplicates: duration 10 with given -1, 3 and 20 yields 0, 3 and 9.95. Without given
// times, duration 10 with 4 frames yields 1.25, 3.75, 6.25 and 8.75.
QList<double> times(double duration, int frames, const QList<double> &given) {
    QList<double> out;
    if (!given.isEmpty()) {
        const double latest = std::max(duration - endMargin, 0.0);
        for (double t : given) {
            if (out.size() == maxFrames)
                break;
            out.append(std::min(std::max(t, 0.0), latest));
        }
        return out;
    }
    const int n = std::clamp(frames, 1, maxFrames);
    for (int i = 0; i < n; ++i)
        out.append(duration * (i + 0.5) / n);
    return out;
}

Grid grid(int count) {
    // Up to four cells sit in one row, five or six use three columns, and more use four; rows
    // round up. So 5 gives 3 by 2, 7 gives 4 by 2 and 12 gives 4 by 3. A count of 0 is treated as
    // 1, giving 1 by 1.
    const int columns = count <= 4 ? std::max(count, 1) : count <= 6 ? 3 : 4;
    return {columns, (std::max(count, 1) + columns - 1) / columns};
}

QSize canvasSize(int count, QSize cell) {
    const Grid g = grid(count);
    // Cells are separated by gap pixels with no outer border: five 360 by 203 cells on a 3 by 2
    // grid give 3*360 + 2*4 = 1088 by 2*203 + 4 = 410.
    return {g.columns * cell.width() + (g.columns - 1) * gap,
            g.rows * cell.height() + (g.rows - 1) * gap};
}

QPoint cellOrigin(int index, int count, QSize cell) {
    const Grid g = grid(count);
    // Cells fill row by row: index 4 of 5 on the three-column grid lands in column 1, row 1, at
    // (364, 207) for 360 by 203 cells.
    return {(cell.width() + gap) * (index % g.columns),
            (cell.height() + gap) * (index / g.columns)};
}

namespace {

QString sheetLabel(double seconds) {
    char buffer[64];
    // One decimal place followed by "s": 12.34 seconds gives "12.3s".
    std::snprintf(buffer, sizeof buffer, "%.1fs", seconds);
    return QString::fromLatin1(buffer);
}

QFont sheetLabelFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    return font;
}

} // namespace

QImage draw(const QList<std::pair<double, QImage>> &frames) {
    // The first frame sets the size of every cell, so a missing first picture yields no sheet.
    if (frames.isEmpty() || frames.first().second.isNull())
        return {};
    const int count = int(frames.size());
    const QSize cell = frames.first().second.size();
    QImage canvas(canvasSize(count, cell), QImage::Format_RGB32);
    // A null canvas means the image could not be allocated, and the result is then empty like any
    // other failure.
    if (canvas.isNull())
        return {};
    canvas.fill(QColor::fromRgbF(0.1f, 0.1f, 0.1f));
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFont font = sheetLabelFont();
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    for (int j = 0; j < count; ++j) {
        const QImage &picture = frames[j].second;
        const QPoint origin = cellOrigin(j, count, cell);
        if (!picture.isNull()) {
            // Each picture is scaled to fit its cell, keeping its aspect, and centred on the dark
            // background. A 180 by 180 picture in a 360 by 203 cell scales by min(2, 1.128) to
            // about 203 by 203 and starts about 78.5 pixels in. A later null picture leaves its
            // cell blank but still gets a time label.
            const double s = std::min(double(cell.width()) / picture.width(),
                                      double(cell.height()) / picture.height());
            const QSizeF size(picture.width() * s, picture.height() * s);
            const QRectF target(origin.x() + (cell.width() - size.width()) / 2,
                                origin.y() + (cell.height() - size.height()) / 2, size.width(),
                                size.height());
            painter.drawImage(target, picture);
        }
        const QString label = sheetLabel(frames[j].first);
        const double tw = metrics.horizontalAdvance(label);
        const double th = metrics.height();
        // The label's dark backing sits 4 pixels in from the cell's corner and is 8 pixels wider
        // and 4 taller than the text. The text is drawn 4 pixels in and 2 pixels above the
        // backing's bottom.
        const QRectF backing(origin.x() + 4, origin.y() + 4, tw + 8, th + 4);
        painter.fillRect(backing, QColor::fromRgbF(0, 0, 0, 0.6f));
        painter.setPen(Qt::white);
        painter.drawText(QRectF(backing.left() + 4, backing.bottom() - 2 - th, tw, th),
                         Qt::AlignLeft | Qt::AlignBottom, label);
    }
    // Ending the painter before returning releases the canvas.
    painter.end();
    return canvas;
}

std::optional<QByteArray> jpeg(const QImage &image) {
    if (image.isNull())
        return std::nullopt;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(jpegQuality);
    // An empty byte array counts as a failure even when the writer reports success.
    if (!writer.write(image) || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

std::optional<Sheet> make(const MediaAsset &asset, int frames, const QList<double> &given) {
    const QString path = asset.playbackURL().toLocalFile();
    // The asset's playback URL must name a local file for the decoders to read it.
    switch (asset.kind) {
    case MediaKind::audio:
        return std::nullopt;
    case MediaKind::image: {
        // Photos skip the grid and carry no times.
        const auto picture = StillImages::decode(path, photoSide);
        if (!picture || picture->isNull())
            return std::nullopt;
        const auto bytes = jpeg(*picture);
        if (!bytes)
            return std::nullopt;
        return Sheet{*bytes, {}};
    }
    case MediaKind::video:
        break;
    }
    // The negated comparison also rejects a NaN duration.
    if (!(asset.duration > 0))
        return std::nullopt;
    const QList<std::pair<double, QImage>> pairs = VideoFrameSampler::frames(
        path, times(asset.duration, frames, given), frameSide, frameSide, stallSeconds);
    if (pairs.isEmpty())
        return std::nullopt;
    const auto bytes = jpeg(draw(pairs));
    if (!bytes)
        return std::nullopt;
    // The times recorded are the ones returned with the frames, in the order drawn.
    Sheet sheet{*bytes, {}};
    for (const auto &pair : pairs)
        sheet.times.append(pair.first);
    return sheet;
}

void makeLater(const MediaAsset &asset, int frames, const QList<double> &given, QObject *context,
               std::function<void(std::optional<Sheet>)> done) {
    // The QPointer becomes null if `context` is destroyed while the pool works, which the check
    // below relies on.
    QPointer<QObject> target(context);
    // Asset, frame count and times are copied into the task, so the caller's objects need not
    // outlive it.
    workPool().start([asset, frames, given, target, done = std::move(done)] {
        std::optional<Sheet> sheet = make(asset, frames, given);
        // The application object outlives every context; the context is checked there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, sheet = std::move(sheet), done] {
                // `done` runs on the application object's thread and is skipped when the context
                // is gone by then.
                if (target)
                    done(sheet);
            },
            Qt::QueuedConnection);
    });
}

} // namespace ContactSheet
