/*
 * Finds the icon folder once, loads each SVG once per name on demand, and draws icons as tinted
 * raster images through QPixmapCache. paint() rasterises the SVG at the device's pixel size and
 * fills it with the colour in SourceIn mode. It caches the result under a key made of the name,
 * the size and the colour, then draws it at the box's logical size.
 */
#include "ui/kit/IconSet.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <cmath>
#include <memory>

namespace {

QString findFolder() {
    QStringList candidates;
    if (QCoreApplication::instance()) {
        const QDir dir(QCoreApplication::applicationDirPath());
        // Tried in order: beside the executable, in an installed share folder one level up, then
        // at the source-tree path compiled in. The first folder that holds plus.svg is used.
        candidates << dir.filePath(QStringLiteral("resources/icons"))
                   << dir.filePath(QStringLiteral("../share/lumo-k5/icons"));
    }
    candidates << QStringLiteral(LUMO_SOURCE_RESOURCES "/icons");
    for (const QString &candidate : std::as_const(candidates))
        if (QFileInfo(candidate + QStringLiteral("/plus.svg")).isFile())
            return QFileInfo(candidate).absoluteFilePath();
    return {};
}

// Loaded once per name; a name without a file keeps a null entry.
QSvgRenderer *renderer(const QString &name) {
    // Static, so every entry, null ones included, lives for the whole process and each missing
    // name is looked for on disk only once.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    const auto it = renderers.constFind(name);
    if (it != renderers.cend())
        return it->get();
    std::shared_ptr<QSvgRenderer> loaded;
    const QString dir = IconSet::folder();
    const QString file = dir + QLatin1Char('/') + name + QStringLiteral(".svg");
    // A name containing '/' is refused, so only files lying directly in the icon folder are
    // loaded.
    if (!dir.isEmpty() && !name.contains(QLatin1Char('/')) && QFileInfo(file).isFile()) {
        auto svg = std::make_shared<QSvgRenderer>(file);
        // A file that does not parse is stored as null, the same as a missing one.
        if (svg->isValid())
            loaded = svg;
    }
    renderers.insert(name, loaded);
    return loaded.get();
}

} // namespace

namespace IconSet {

QString folder() {
    // Searched at the first call only; if no application exists yet at that point, only the
    // source-tree path is tried and that result is kept.
    static const QString found = findFolder();
    return found;
}

bool has(const QString &name) { return renderer(name) != nullptr; }

QStringList names() {
    QStringList list;
    const QString dir = folder();
    if (dir.isEmpty())
        return list;
    for (const QFileInfo &file :
         QDir(dir).entryInfoList({QStringLiteral("*.svg")}, QDir::Files, QDir::Name))
        list.append(file.completeBaseName());
    return list;
}

bool paint(QPainter &painter, const QRectF &box, const QString &name, const QColor &color) {
    QSvgRenderer *svg = renderer(name);
    if (!svg)
        return false;
    const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(int(std::ceil(box.width() * dpr)), int(std::ceil(box.height() * dpr)));
    // A zero or negative box gives no pixels; nothing is drawn, yet the result is true because the
    // name is known.
    if (pixels.isEmpty())
        return true;
    // The colour enters the key as eight hex digits of ARGB, so each tint and each pixel size is
    // cached separately; a 14.4 box at ratio 2 becomes 29 × 29 pixels.
    const QString key = QStringLiteral("lumo-icon:%1:%2x%3:%4")
                            .arg(name)
                            .arg(pixels.width())
                            .arg(pixels.height())
                            .arg(color.rgba64().toArgb32(), 8, 16);
    QPixmap pixmap;
    if (!QPixmapCache::find(key, &pixmap)) {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            svg->render(&p, QRectF(QPointF(0, 0), QSizeF(pixels)));
            // SourceIn keeps the icon's coverage and replaces its colour, so the black drawing
            // takes the tint with its antialiased edges intact.
            p.setCompositionMode(QPainter::CompositionMode_SourceIn);
            p.fillRect(image.rect(), color);
        }
        pixmap = QPixmap::fromImage(std::move(image));
        QPixmapCache::insert(key, pixmap);
    }
    // The ratio is set at each draw, so the cached pixmap covers the box in logical pixels.
    pixmap.setDevicePixelRatio(dpr);
    painter.drawPixmap(box.topLeft(), pixmap);
    return true;
}

} // namespace IconSet
