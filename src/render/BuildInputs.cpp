// Preparing a build that must not go without what the editor reads lazily: look files and
// stills larger than the viewer's copies.
#include "media/LoopLink.h"
#include "render/CompositionBuilder.h"
#include "render/LookFiles.h"

#include <algorithm>
#include <cmath>

namespace {

struct StillToRead {
    QUuid id;
    QString path;
    int pixels = 0; // long side wanted
};

// The stills whose fitted size on `canvas` is larger than the kept copy, where the file may hold
// more: the copy is as large as the store keeps stills.
QList<StillToRead> largerStills(const Project &project, const MediaStore &media, QSizeF canvas) {
    QList<StillToRead> wanted;
    QSet<QUuid> seen;
    for (const Clip &clip : project.clips) {
        if (clip.kind != ClipKind::image || !clip.assetID || seen.contains(*clip.assetID))
            continue;
        seen.insert(*clip.assetID);
        const std::optional<QImage> kept = media.still(clip.assetID);
        if (!kept || kept->isNull())
            continue;
        const int longSide = std::max(kept->width(), kept->height());
        if (longSide < MediaStore::stillPixels)
            continue; // the whole picture
        const double scale =
            std::min(canvas.width() / kept->width(), canvas.height() / kept->height());
        if (!(scale > 1))
            continue;
        const std::optional<MediaAsset> asset = project.asset(clip.assetID);
        if (!asset)
            continue;
        const double pixels = std::ceil(longSide * scale);
        wanted.append({*clip.assetID, asset->playbackURL().toLocalFile(),
                       int(std::min(pixels, double(MediaStore::fullStillPixels)))});
    }
    return wanted;
}

} // namespace

namespace CompositionBuilder {

void prepare(const Project &project, MediaStore &media, const Options &options,
             std::function<void(std::shared_ptr<const QHash<QUuid, QImage>>)> done) {
    const QStringList looks = options.video ? LookFiles::paths(project) : QStringList();
    QList<StillToRead> stills;
    const double w = options.size.width();
    const double h = options.size.height();
    if (options.video && w > 0 && h > 0 && w < 1e6 && h < 1e6)
        stills = largerStills(project, media, canvasOf(project, options).first);
    MediaStore::runInBackground([looks, stills, link = media.link(), done = std::move(done)] {
        LookFiles::readAll(looks);
        auto decoded = std::make_shared<QHash<QUuid, QImage>>();
        for (const StillToRead &still : stills)
            if (std::optional<QImage> image = MediaStore::loadStill(still.path, still.pixels))
                decoded->insert(still.id, std::move(*image));
        link->post([done, decoded] { done(decoded); });
    });
}

} // namespace CompositionBuilder
