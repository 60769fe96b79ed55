/*
 * Checks SourcePreviewState, which shows one frame of a media asset at a requested time, decoded
 * through MediaStore on a ManualMainLoop that the tests pump by hand. The fixture records each
 * currentChanged publication as the asset, the time and the colour of the middle pixel. These
 * records show what a viewer saw between decodes, not just the final state. The test clips are
 * generated as solid colours that change at known times, so the colour shows which frame was
 * decoded.
 */
#include "media/MediaStore.h"
#include "platform/AppPaths.h"
#include "playback/SourcePreviewState.h"

#include "../platform/MediaFixtures.h"

#include <QColor>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Four seconds that are red before 1.5 s, green until 2.5 s and blue after.
QString threeColours() {
    // Encoded lossless (qp 0) in yuv444p, so the colours stay close enough to pure for the
    // 40-per-channel tolerance of near. An empty path means the clip could not be made, and the
    // tests stop on that.
    return makeMedia(QStringLiteral("preview-rgb.mp4"),
                     {"-f", "lavfi", "-i",
                      "color=s=160x90:r=30:d=4,format=rgb24,"
                      "geq=r='if(lt(T,1.5),255,0)':g='if(between(T,1.5,2.5),255,0)':"
                      "b='if(gt(T,2.5),255,0)'",
                      "-c:v", "libx264", "-pix_fmt", "yuv444p", "-qp", "0"});
}

QString yellow() {
    return makeMedia(QStringLiteral("preview-yellow.mp4"),
                     {"-f", "lavfi", "-i", "color=c=yellow:s=160x90:r=30:d=2", "-c:v", "libx264",
                      "-pix_fmt", "yuv444p", "-qp", "0"});
}

bool near(const QColor &got, const QColor &want) {
    return std::abs(got.red() - want.red()) <= 40 && std::abs(got.green() - want.green()) <= 40 &&
           std::abs(got.blue() - want.blue()) <= 40;
}

QColor middle(const QImage &image) {
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// A cleared state is recorded with a null asset, a time of -1 and no colour.
struct Seen {
    QUuid asset;
    double time;
    std::optional<QColor> colour;
};

class SourcePreview : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(root.isValid());
        AppPaths::setRootForTesting(root.path());
        QObject::connect(&state, &SourcePreviewState::currentChanged, [this] {
            const auto &c = state.current();
            if (!c) {
                seen.append({QUuid(), -1, std::nullopt});
                return;
            }
            seen.append(
                {c->asset.id, c->time, c->image ? std::optional(middle(*c->image)) : std::nullopt});
        });
    }
    void TearDown() override { AppPaths::setRootForTesting({}); }

    // Probing adds the asset's runtime to store.runtimes under its id. Without a runtime there,
    // the state starts no decode for the asset. The frame rate is fixed at 30 to match the
    // generated clips.
    MediaAsset open(const QString &path) {
        const auto probed = MediaStore::probe(path);
        EXPECT_TRUE(probed);
        MediaAsset asset;
        asset.path = path;
        asset.name = QStringLiteral("clip");
        asset.kind = MediaKind::video;
        asset.fps = 30;
        if (probed) {
            asset.duration = probed->info.duration;
            store.runtimes.insert(asset.id, probed->runtime);
        }
        return asset;
    }
    // Pumps the loop until no decode is in flight, and returns false if that does not happen
    // within the limit.
    bool settle() {
        return pumpUntil(
            loop, [this] { return !state.fetching(); }, 30);
    }

    QTemporaryDir root;
    ManualMainLoop loop;
    // Declared after loop, so that loop is already constructed when the store receives it.
    MediaStore store{loop};
    SourcePreviewState state;
    QList<Seen> seen;
};

TEST_F(SourcePreview, RequestsDuringADecodeKeepOnlyTheNewestTime) {
    const QString path = threeColours();
    ASSERT_FALSE(path.isEmpty());
    const MediaAsset a = open(path);

    // The first request starts a decode. The next two only replace the wanted time, so 2.0 is
    // overwritten by 3.0 before the loop ever runs.
    state.show(a, 1.0, store);
    state.show(a, 2.0, store);
    state.show(a, 3.0, store);
    EXPECT_TRUE(state.fetching());
    EXPECT_EQ(state.wanted(), 3.0);
    // Exactly two decodes are expected: the one for 1.0 that was already running and then one for
    // the newest time, 3.0.
    ASSERT_TRUE(pumpUntil(loop, [&] { return state.decodes().size() == 2 && !state.fetching(); }));

    const QList<std::pair<QUuid, double>> expected{{a.id, 1.0}, {a.id, 3.0}};
    EXPECT_EQ(state.decodes(), expected) << "2.0 is never decoded";
    ASSERT_TRUE(state.current() && state.current()->image);
    EXPECT_EQ(state.current()->time, 3.0);
    EXPECT_TRUE(near(middle(*state.current()->image), Qt::blue));
    // The frame of 1.0 showed first, under the time of the newest request.
    const auto redAtThree = std::find_if(seen.begin(), seen.end(), [](const Seen &s) {
        return s.time == 3.0 && s.colour && near(*s.colour, Qt::red);
    });
    EXPECT_NE(redAtThree, seen.end());
}

TEST_F(SourcePreview, AnotherAssetShownDuringADecodeIsFetchedWhenItCompletes) {
    const QString rgb = threeColours();
    const QString other = yellow();
    ASSERT_FALSE(rgb.isEmpty());
    ASSERT_FALSE(other.isEmpty());
    const MediaAsset a = open(rgb);
    const MediaAsset b = open(other);

    state.show(a, 1.0, store);
    // Switching to another asset publishes B straight away with no picture, rather than keeping
    // A's frame under B's name.
    state.show(b, 0.5, store);
    ASSERT_TRUE(state.current());
    EXPECT_EQ(state.current()->asset.id, b.id);
    EXPECT_FALSE(state.current()->image) << "B starts without a picture";

    ASSERT_TRUE(pumpUntil(loop, [&] { return state.decodes().size() == 2 && !state.fetching(); }));
    const QList<std::pair<QUuid, double>> expected{{a.id, 1.0}, {b.id, 0.5}};
    EXPECT_EQ(state.decodes(), expected) << "B is decoded without waiting for the pointer";
    ASSERT_TRUE(state.current()->image);
    EXPECT_TRUE(near(middle(*state.current()->image), Qt::yellow));
    for (const Seen &s : seen)
        if (s.asset == b.id && s.colour) {
            EXPECT_TRUE(near(*s.colour, Qt::yellow)) << "A's picture never shows under B's label";
        }
}

TEST_F(SourcePreview, ClearingPublishesOnlyWhenSomethingWasShown) {
    state.clear();
    EXPECT_TRUE(seen.isEmpty()) << "an idle clear publishes nothing";

    const QString path = threeColours();
    ASSERT_FALSE(path.isEmpty());
    const MediaAsset a = open(path);
    state.show(a, 1.0, store);
    const qsizetype before = seen.size();
    // Only the first clear publishes, because after it nothing is shown any more.
    state.clear();
    EXPECT_EQ(seen.size(), before + 1);
    EXPECT_FALSE(state.current());
    state.clear();
    EXPECT_EQ(seen.size(), before + 1);

    // The decode that was in flight ends quietly.
    ASSERT_TRUE(settle());
    EXPECT_EQ(seen.size(), before + 1);
    EXPECT_FALSE(state.current());
    // The decode started for 1.0 still finishes and is counted, but its frame is never published.
    EXPECT_EQ(state.decodes().size(), 1);
}

TEST_F(SourcePreview, TrimPreviewKeepsThePictureWithTheNewNoteUntilTheNextFrame) {
    const QString path = threeColours();
    ASSERT_FALSE(path.isEmpty());
    const MediaAsset a = open(path);
    state.show(a, 1.0, store);
    ASSERT_TRUE(settle());
    ASSERT_TRUE(state.current()->image);

    // The note and the time change at once, while the red frame from 1.0 stays until the decode
    // for 3.0, which is blue, arrives. The note survives that decode.
    state.showTrimFrame(a, QStringLiteral("Out"), 3.0, store);
    EXPECT_EQ(state.current()->note, QStringLiteral("Out"));
    ASSERT_TRUE(state.current()->image);
    EXPECT_TRUE(near(middle(*state.current()->image), Qt::red)) << "the old picture stays";
    ASSERT_TRUE(settle());
    EXPECT_TRUE(near(middle(*state.current()->image), Qt::blue));
    EXPECT_EQ(state.current()->note, QStringLiteral("Out"));
}

TEST_F(SourcePreview, AnAssetThatIsNotOpenKeepsItsWantedTime) {
    MediaAsset unopened;
    unopened.name = QStringLiteral("offline");
    // The asset has no runtime in the store, so no decode is started, but the wanted time is still
    // kept.
    state.show(unopened, 1.0, store);
    EXPECT_FALSE(state.fetching()) << "no decode would ever answer";
    EXPECT_EQ(state.wanted(), 1.0);
    EXPECT_TRUE(state.decodes().isEmpty());
    ASSERT_TRUE(state.current());
    EXPECT_EQ(state.current()->asset.name, QStringLiteral("offline"));
}

} // namespace
