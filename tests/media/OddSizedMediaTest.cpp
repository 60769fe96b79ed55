// Upright and odd-width clips through every picture the media store makes, with every picture
// buffer fenced: a scaler writing past a picture's end faults at the write.
#include "MediaTestSupport.h"
#include "media/MediaStore.h"
#include "media/ScrubCache.h"
#include "media/ScrubStrips.h"

#include "../platform/OddSizedClips.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

QString clipName(QSize size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// The clip's shape, give or take a pixel of rounding either way.
bool keepsShape(QSize picture, QSize clip) {
    const qint64 cross =
        qint64(picture.width()) * clip.height() - qint64(picture.height()) * clip.width();
    return !picture.isEmpty() && std::llabs(cross) <= std::max(clip.width(), clip.height());
}

class OddSizedMediaTest : public MediaTest {
  protected:
    FencedPictures fence;
};

} // namespace

// The scrub proxy keeps each frame at its size (none is over 1920 pixels); the filmstrip fits
// each into its 480-pixel box.
TEST_F(OddSizedMediaTest, ScrubProxiesAndFilmstripsAreMadeAtEverySize) {
    for (const QSize size : oddPictureSizes()) {
        SCOPED_TRACE(clipName(size).toStdString());
        const QString path = oddSizedClip(size);
        ASSERT_FALSE(path.isEmpty());

        const auto proxy = ScrubCache::build(path, 1.0);
        ASSERT_TRUE(proxy);
        ASSERT_EQ(proxy->ranges.size(), 13u);
        for (const qsizetype slot : {qsizetype(0), qsizetype(12)})
            EXPECT_EQ(QImage::fromData(proxy->frameBytes(slot), "JPG").size(), size) << slot;

        const auto probe = MediaStore::probe(path);
        ASSERT_TRUE(probe && probe->runtime);
        const ScrubStrips::Frames strip = ScrubStrips::build(probe->runtime, 1.0);
        ASSERT_TRUE(strip);
        ASSERT_EQ(strip->size(), ScrubStrips::minFrames);
        for (const QByteArray &bytes : {strip->first(), strip->last()}) {
            const QSize frame = QImage::fromData(bytes, "JPG").size();
            EXPECT_EQ(std::max(frame.width(), frame.height()), ScrubStrips::maxSide);
            EXPECT_TRUE(keepsShape(frame, size)) << clipName(frame).toStdString();
        }
    }
}

// Thumbnail, viewer frame, skimming frame, poster and filmstrip frame of each clip, as a tab
// asks for them.
TEST_F(OddSizedMediaTest, TheStoreMakesEveryPictureAtEverySize) {
    for (const QSize size : oddPictureSizes()) {
        SCOPED_TRACE(clipName(size).toStdString());
        const QString path = oddSizedClip(size);
        ASSERT_FALSE(path.isEmpty());
        const auto probe = MediaStore::probe(path);
        ASSERT_TRUE(probe && probe->runtime);
        MediaStore store(loop);
        MediaAsset asset;
        asset.kind = MediaKind::video;
        asset.duration = 1;
        store.runtimes.insert(asset.id, probe->runtime);
        // The thumbnail grabber an opened asset gets (without the scene tags and analysis the
        // store starts for it).
        probe->runtime->generator = probe->runtime->makeGrabber(1.0 / 4, QSize(320, 120));

        ASSERT_TRUE(pump([&] { return store.thumbnail(asset.id, 0.5).has_value(); }));
        EXPECT_TRUE(keepsShape(store.thumbnail(asset.id, 0.5)->size(), size));

        QImage viewer;
        store.viewerFrame(asset.id, true, 0.5, [&](QImage image) { viewer = image; });
        ASSERT_TRUE(pump([&] { return !viewer.isNull(); }));
        EXPECT_TRUE(keepsShape(viewer.size(), size));

        QImage skimmed;
        store.scrubFrame(asset.id, 0.5, [&](QImage image) { skimmed = image; });
        ASSERT_TRUE(pump([&] { return !skimmed.isNull(); }));
        EXPECT_TRUE(keepsShape(skimmed.size(), size));

        store.requestPoster(asset, probe->runtime, 0);
        ASSERT_TRUE(pump([&] { return store.posters().contains(asset.id); }));
        EXPECT_TRUE(keepsShape(store.posters().value(asset.id).size(), size));

        ASSERT_TRUE(pump([&] { return store.filmstripFrame(asset, 0.5).has_value(); }, 60));
        EXPECT_TRUE(keepsShape(store.filmstripFrame(asset, 0.5)->size(), size));
    }
}
