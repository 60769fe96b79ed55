/*
 * Builds a one-off editor with a locked 1280×720, 30 fps project, imports "a_clip.mp4" from the
 * given folder, lays the fixture over it and grabs the timeline frame at 0.5 s. It then judges the
 * frame from three pixel sums. Both the import and the frame grab answer through callbacks, so
 * LayerCallbackAwait turns each into a co_await. If the import yields no asset, the result carries
 * no check line at all. A missing frame leaves a null image, which the verdict fails.
 */
#include "diagnostics/selftest/ClipLayerEffectsCheck.h"

#include "editor/EditorModel.h"

#include <QCoreApplication>
#include <QDir>

#include <coroutine>
#include <cstdlib>
#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Awaits a call that answers through a callback on the main loop (or at once). The coroutine
// goes on from a fresh turn of the loop, never inside the callback.
template <class T> struct LayerCallbackAwait {
    // State shared by the awaiter and the callback handed to `start`. The callback holds its own
    // shared_ptr copy, so the state outlives the awaiter if the answer arrives late.
    struct Shared {
        std::optional<T> value;
        std::coroutine_handle<> waiting;
        bool finished = false;
    };
    std::function<void(std::function<void(T)>)> start;
    std::shared_ptr<Shared> shared = std::make_shared<Shared>();

    bool await_ready() const { return false; }
    // If `start` answers at once, `finished` is already set when `start` returns and no handle has
    // been stored. The coroutine then carries on without suspending and nothing is posted.
    // Otherwise the handle is stored, and the callback later clears it with std::exchange and
    // posts the resume as a queued call on qApp. A second call of the callback therefore finds no
    // handle and resumes nothing.
    bool await_suspend(std::coroutine_handle<> waiting) {
        const std::shared_ptr<Shared> s = shared;
        start([s](T value) {
            s->value = std::move(value);
            s->finished = true;
            if (s->waiting)
                QMetaObject::invokeMethod(
                    qApp, [waiting = std::exchange(s->waiting, {})] { waiting.resume(); },
                    Qt::QueuedConnection);
        });
        if (s->finished)
            return false;
        s->waiting = waiting;
        return true;
    }
    // Moves the answer out; it is empty only if the coroutine is resumed without the callback
    // having stored a value.
    std::optional<T> await_resume() { return std::move(shared->value); }
};

// A red solid on V1 and the asset on V2 at half scale with a rounded, shadowed mask, 0-2 s.
void layerEffectsFixture(Project &project, const QUuid &asset) {
    Clip solid(project.videoTracks[0].id, ClipKind::solid, 0, 2);
    solid.color = RGBA{1, 0, 0, 1};
    Clip picture(project.videoTracks[1].id, ClipKind::video, 0, 2);
    picture.assetID = asset;
    ClipTransform half;
    half.scale = 0.5;
    picture.transform = half;
    ClipMask mask;
    mask.corners = 30;
    mask.shadow = 100;
    picture.mask = mask;
    project.clips = SharedList<Clip>{solid, picture};
}

// Sum of R, G and B at (x, y), from 0 to 765. A pure red pixel (255, 0, 0) gives 255. The frame is
// converted to RGBA8888 on every call.
int layerEffectsValue(const QImage &frame, int x, int y) {
    const QImage rgb = frame.convertToFormat(QImage::Format_RGBA8888);
    const uchar *p = rgb.constScanLine(y) + 4 * x;
    return int(p[0]) + p[1] + p[2];
}

} // namespace

namespace SelfTest {

CheckLine layerEffectsVerdict(const QImage &frame) {
    // Every probe reads at x = 320 and up to y = 330, so smaller frames fail before any pixel is
    // read.
    if (frame.isNull() || frame.width() <= 320 || frame.height() <= 330)
        return {false, u"EFFECTS PIP FAIL "_s};
    const int corner = layerEffectsValue(frame, 10, 10);
    const int under = layerEffectsValue(frame, 320, 242);
    const int far = layerEffectsValue(frame, 320, 330);
    // Corner and far pixels must sum to about 255: corner within 39, far within 40. The pixel
    // under the picture must sum below 190, darker than plain red. For example, corner 255, under
    // 150 and far 250 passes.
    const bool passed = std::abs(corner - 255) <= 39 && under < 190 && std::abs(far - 255) < 40;
    return {passed, u"EFFECTS PIP "_s + (passed ? u"OK"_s : u"FAIL"_s) +
                        u" corner %1 under %2 far %3"_s.arg(corner).arg(under).arg(far)};
}

QCoro::Task<LayerEffectsResult> layerEffectsCheck(QString mediaDir) {
    LayerEffectsResult result;
    auto model = std::make_unique<EditorModel>(QString());
    Project p;
    p.width = 1280;
    p.height = 720;
    p.fps = 30;
    p.settingsLocked = true;
    model->load(p, std::nullopt, false);

    const QString clip = QDir(mediaDir).filePath(u"a_clip.mp4"_s);
    LayerCallbackAwait<QList<MediaAsset>> imported{
        [&model, clip](std::function<void(QList<MediaAsset>)> done) {
            model->importFiles({clip}, false,
                               [done](const QList<MediaAsset> &assets) { done(assets); });
        }};
    const std::optional<QList<MediaAsset>> assets = co_await imported;
    // An empty or missing import list returns the result with `check` still empty, so the run
    // writes no EFFECTS PIP line.
    if (!assets || assets->isEmpty())
        co_return result;
    const QUuid asset = assets->first().id;
    model->commitEdit([asset](Project &project) { layerEffectsFixture(project, asset); });

    LayerCallbackAwait<std::optional<QImage>> grabbed{
        [&model](std::function<void(std::optional<QImage>)> done) {
            model->timelineFrame(0.5, false, done);
        }};
    // The outer optional is the awaiter's answer and the inner one is the grab's own answer; only
    // when both hold a value is the frame kept.
    const std::optional<std::optional<QImage>> frame = co_await grabbed;
    if (frame && *frame)
        result.frame = **frame;
    result.check = layerEffectsVerdict(result.frame);
    co_return result;
}

} // namespace SelfTest
