/*
 * Runs the UPSCALE self-test. A small layered picture goes through two paths onto the same 1280 ×
 * 720 canvas: the routine under test, and a plain ×4 transform. Both results are read back as
 * top-row-first RGBA bytes, then compared at four points and counted along a middle row.
 * checkUpscale ties the steps together: it asks the shared upscaler whether it is available,
 * probes, times a 1080p → 4K upscale only when a picture came back, and flushes the shared
 * upscaler. It then writes one line and folds the verdict into ok.
 */
#include "diagnostics/selftest/UpscaleCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/ProbeFrame.h"
#include "render/Image.h"
#include "render/Upscaler.h"

#include <QElapsedTimer>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

namespace {

// The canvas is exactly 4 × the 320 × 180 test picture, so the plain enlargement fills it.
constexpr int upscaleWidth = 1280;
constexpr int upscaleHeight = 720;

} // namespace

Image upscaleTestPicture() {
    const struct {
        Pixel colour;
        QRect rect; // y-up
    } layers[] = {
        {{0.2f, 0.2f, 0.2f, 1}, QRect(0, 0, 320, 180)},
        {{0.8f, 0.8f, 0.8f, 1}, QRect(160, 0, 160, 180)},
        {{0.9f, 0.1f, 0.1f, 1}, QRect(0, 150, 320, 30)},
        {{0.1f, 0.1f, 0.9f, 1}, QRect(0, 0, 320, 30)},
    };
    // Layers stack in array order, each laid over what is already there. The first layer becomes
    // the picture as it is, so the later strips cover the greys.
    Image picture;
    for (const auto &layer : layers) {
        const Image top = Image::filled(layer.rect, layer.colour);
        picture = picture.isNull() ? top : ImageOps::over(top, picture);
    }
    return picture;
}

Image plainEnlargement(const Image &picture) {
    return ImageOps::transformed(picture, QTransform::fromScale(4, 4),
                                 QRect(0, 0, upscaleWidth, upscaleHeight));
}

QByteArray upscaleBitmap(const Image &picture) {
    if (picture.isNull())
        return {};
    const QImage bitmap =
        picture.toQImage(QRect(0, 0, upscaleWidth, upscaleHeight), QImage::Format_RGBA8888);
    QByteArray bytes;
    // Each RGBA8888 pixel is 4 bytes, so the array holds 1280 · 720 · 4 = 3 686 400 bytes.
    bytes.reserve(qsizetype(upscaleWidth) * upscaleHeight * 4);
    for (int y = 0; y < bitmap.height(); ++y)
        bytes.append(reinterpret_cast<const char *>(bitmap.constScanLine(y)), upscaleWidth * 4);
    return bytes;
}

QString UpscaleVerdict::text() const {
    if (!available)
        return u"UPSCALE SKIP the upscaler isn't available on this computer"_s;
    const QString head = u"UPSCALE "_s + (passed() ? u"OK "_s : u"FAIL "_s);
    if (!gotPicture)
        return head + u"no picture"_s;
    return head + ReportText::format("sameWayUpAndColours=%s edge=%d px (plain %d) "
                                     "1080p\u21924K=%.1f ms a frame",
                                     sameWayUpAndColours ? "true" : "false", edge, plain,
                                     msPerFrame);
}

UpscaleRoutine sharedUpscaler() {
    return [](const Image &picture, int slot, int width, int height) {
        return Upscaler::shared().render(picture, slot, width, height);
    };
}

UpscaleVerdict probeUpscale(const UpscaleRoutine &upscale) {
    UpscaleVerdict v;
    const Image picture = upscaleTestPicture();
    const Image up = upscale(picture, 99, upscaleWidth, upscaleHeight);
    v.gotPicture = !up.isNull();
    if (!v.gotPicture)
        return v;
    const QByteArray upBytes = upscaleBitmap(up);
    const QByteArray plainBytes = upscaleBitmap(plainEnlargement(picture));
    v.sameWayUpAndColours =
        pixelsMatch({{640, 40}, {640, 680}, {300, 360}, {980, 360}}, upBytes, plainBytes);
    v.edge = countMidRow(upBytes);
    v.plain = countMidRow(plainBytes);
    return v;
}

double upscaleMilliseconds(const UpscaleRoutine &upscale) {
    const Image picture = Image::filled(QRect(0, 0, 1920, 1080), {0.5f, 0.4f, 0.3f, 1});
    // This untimed call stays out of the average. For example, 400 ms over the 20 timed rounds
    // reports 20 ms a frame.
    upscale(picture, 98, 3840, 2160);
    QElapsedTimer timer;
    timer.start();
    constexpr int rounds = 20;
    for (int i = 0; i < rounds; ++i)
        upscale(picture, 98, 3840, 2160);
    return double(timer.nsecsElapsed()) / 1e6 / rounds;
}

QCoro::Task<> checkUpscale(bool &ok, UpscaleRoutine upscale) {
    UpscaleVerdict v;
    v.available = Upscaler::shared().isAvailable();
    if (v.available) {
        // Assigning the probe's verdict keeps available true, since UpscaleVerdict starts with it
        // true. When the upscaler is unavailable, the verdict reaches text() with only available
        // false, which gives the SKIP line and leaves ok untouched.
        v = probeUpscale(upscale);
        if (v.gotPicture)
            v.msPerFrame = upscaleMilliseconds(upscale);
        Upscaler::shared().flush();
        ok = ok && v.passed();
    }
    writeLineToStandardError(v.text());
    co_return;
}

} // namespace SelfTest
