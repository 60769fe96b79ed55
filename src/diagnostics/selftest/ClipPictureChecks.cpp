/*
 * Holds the self-test's picture-level checks. These are title rendering with outline and shadow,
 * and clip effects: chroma keys, masks, feathering, drop shadow, hue/saturation and levels cubes.
 * Effects are applied to small solid or rectangular Images and judged by alpha or red at chosen
 * pixels. Some values are quantised to 8-bit first, and JSON round trips confirm that settings
 * survive saving and that older records open without them. darkPixelCount is also exported, and
 * titleStyleCheck returns the rendered bitmaps along with its line.
 */
#include "diagnostics/selftest/ClipPictureChecks.h"

#include "diagnostics/ReportText.h"
#include "model/Clip.h"
#include "model/JsonCoding.h"
#include "render/ClipEffects.h"
#include "render/RenderLayer.h"
#include "render/TextRenderer.h"

#include <QJsonDocument>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

using ReportText::flag;

template <class T> std::optional<T> pictureRoundTrip(const T &value) {
    const std::optional<QJsonObject> json = encodeRecord(value);
    if (!json)
        return std::nullopt;
    return decodeRecord<T>(*json);
}

QImage pictureBitmap(const Image &image) {
    // A null image maps to a null QImage, which darkPixelCount reports as −1.
    return image.isNull() ? QImage() : image.toQImage(image.extent(), QImage::Format_RGBA8888);
}

Image solidImage(float red, float green, float blue) {
    return Image::filled(QRect(0, 0, 200, 100), Pixel{red, green, blue, 1});
}

Image whiteRect(int x, int y, int width, int height) {
    return Image::filled(QRect(x, y, width, height), Pixel{1, 1, 1, 1});
}

// Red and alpha of the pixel at (x, y), y up, as 8-bit values over 255.
std::pair<double, double> redAndAlpha(const Image &image, int x, int y) {
    const Pixel p = image.pixel(x, y);
    // Clamps to 0–1 and rounds to the nearest 1/255, so 0.5 reads as 128/255 ≈ 0.502; the
    // thresholds are set against these 8-bit values.
    const auto byte = [](float v) { return std::round(std::clamp(v, 0.0f, 1.0f) * 255) / 255; };
    return {byte(p[0]), byte(p[3])};
}

double alphaAt(const Image &image, int x, int y) { return redAndAlpha(image, x, y).second; }

QString twoDecimals(const QList<double> &values) {
    QStringList texts;
    for (double v : values)
        texts.append(ReportText::format("%.2f", v));
    return texts.join(u' ');
}

HueSaturation oneShift(HueSaturation::Range range, double hue, double saturation) {
    HueSaturation hs;
    hs.shifts.insert(range, {hue, saturation, 0});
    return hs;
}

// The grey output of the levels cube (black 64, white 191) at a grey input.
double levelsCurve(double x) {
    const CubeData cube = ClipEffects::adjustCube(std::nullopt, LevelsAdjust{true, 64, 191, {}});
    if (!cube)
        return x;
    const int n = ClipEffects::cubeDimension;
    // Picks the nearest grey lattice point, so the result is a cube sample and not an interpolated
    // value. This is why the check at 0.5 allows a 0.06 margin.
    const int i = int(std::lround(x * (n - 1)));
    return (*cube)[4 * size_t(i + n * (i + n * i))];
}

} // namespace

namespace SelfTest {

int darkPixelCount(const Image &image) {
    const QImage bitmap = pictureBitmap(image);
    if (bitmap.isNull())
        return -1;
    int count = 0;
    // Samples every second row and column, so the count covers about a quarter of the pixels. A
    // pixel counts if its alpha is above 60 and R+G+B is below 120. Opaque black (0, 0, 0, 255)
    // counts; grey (50, 50, 50) sums to 150 and does not.
    for (int y = 0; y < bitmap.height(); y += 2) {
        const uchar *row = bitmap.constScanLine(y);
        for (int x = 0; x < bitmap.width(); x += 2) {
            const uchar *p = row + 4 * x;
            if (p[3] > 60 && int(p[0]) + p[1] + p[2] < 120)
                ++count;
        }
    }
    return count;
}

TitleStyleResult titleStyleCheck() {
    std::optional<TextStyle> legacy;
    // A stored title without outline or shadow fields must decode with neither.
    const QJsonDocument doc = QJsonDocument::fromJson(
        R"({"string":"Hi","fontName":"","bold":true,"size":110,"color":{"r":1,"g":1,"b":1,"a":1},"x":0.5,"y":0.5})");
    if (doc.isObject())
        legacy = decodeRecord<TextStyle>(doc.object());

    TextStyle plain = defaultTextStyle();
    plain.string = u"Title"_s;
    plain.fontName = u"DejaVu Sans"_s;
    TextStyle styled = plain;
    styled.outline = TextOutline{true, RGBA::black(), 8};
    styled.shadow = TextShadow();
    TextStyle switchedOff = styled;
    // Outline and shadow stay present but switched off; the rendered result must match the plain
    // title.
    switchedOff.outline->on = false;
    switchedOff.shadow->on = false;

    const Image plainImage = TextRenderer::image(plain, 1920, 1080);
    const Image styledImage = TextRenderer::image(styled, 1920, 1080);
    const Image offImage = TextRenderer::image(switchedOff, 1920, 1080);
    const auto widthOf = [](const Image &i) { return i.isNull() ? 0 : i.extent().width(); };
    const bool wider = widthOf(styledImage) > widthOf(plainImage);
    const int plainDark = darkPixelCount(plainImage), styledDark = darkPixelCount(styledImage),
              offDark = darkPixelCount(offImage);
    // The plain and switched-off titles are white text and must show no dark samples; the outlined
    // and shadowed one needs more than 200. The three counts go into the line in that order.
    const bool dark = plainDark == 0 && styledDark > 200 && offDark == 0;
    const bool opens = legacy && !legacy->outline && !legacy->shadow && legacy->string == u"Hi"_s;
    const std::optional<TextStyle> back = pictureRoundTrip(styled);
    const bool kept = back && *back == styled;

    const bool passed = opens && dark && kept && wider;
    TitleStyleResult result;
    result.check = {passed, u"TITLE STYLE "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" wider="_s +
                                flag(wider) + u" dark="_s + flag(dark) +
                                u" (%1 %2 %3)"_s.arg(plainDark).arg(styledDark).arg(offDark) +
                                u" opens="_s + flag(opens) + u" kept="_s + flag(kept)};
    result.plain = pictureBitmap(plainImage);
    result.styled = pictureBitmap(styledImage);
    return result;
}

CheckLine effectsCheck() {
    const ChromaKey greenKey;
    // greenKey uses the defaults and blueKey is configured explicitly. Each entry below says
    // whether a solid of that colour must stay opaque (above 0.95) or become transparent (below
    // 0.05) at (50, 50).
    const ChromaKey blueKey{true, true, 40, 10};
    ClipMask box{true, 0.5, 0.5, 0.5, 0.5, 0, 0, 0, false, std::nullopt};
    ClipMask outside = box;
    outside.keepOutside = true;
    ClipMask corner = box;
    corner.corners = 100;
    ClipMask feather = box;
    feather.feather = 108;
    ClipMask wideFeather = feather;
    wideFeather.width = 0.9;
    wideFeather.height = 1.2;
    const ClipMask offMask{false, 0.5, 0.5, 0.6, 0.6, 0, 0, 0, false, std::nullopt};
    const TextShadow shadow{true, RGBA::black(), 0.5, 0, 108};
    const TextShadow offShadow{false, RGBA::black(), 0.6, 14, 5};
    const QSizeF canvas(200, 100);

    const struct {
        std::array<float, 3> color;
        const ChromaKey *key;
        bool kept;
    } keys[] = {
        {{0.1f, 0.85f, 0.15f}, &greenKey, false},
        {{0.8f, 0.6f, 0.5f}, &greenKey, true},
        {{0.1f, 0.2f, 0.9f}, &blueKey, false},
        {{0.1f, 0.85f, 0.15f}, &blueKey, true},
    };
    bool key = true;
    for (const auto &k : keys) {
        const double a = alphaAt(
            ClipEffects::applyGreenScreen(*k.key, solidImage(k.color[0], k.color[1], k.color[2])),
            50, 50);
        key = key && (k.kept ? a > 0.95 : a < 0.05);
    }

    const Image white = solidImage(1, 1, 1);
    const Image inside = ClipEffects::applyMask(box, white, canvas);
    const Image outsidePic = ClipEffects::applyMask(outside, white, canvas);
    const Image cornerPic = ClipEffects::applyMask(corner, white, canvas);
    const struct {
        const Image *picture;
        int x, y;
        bool opaque;
    } maskSamples[] = {
        {&inside, 100, 50, true},    {&inside, 10, 10, false}, {&outsidePic, 100, 50, false},
        {&outsidePic, 10, 10, true}, {&inside, 52, 27, true},  {&cornerPic, 52, 27, false},
        {&cornerPic, 100, 50, true},
    };
    bool mask = true;
    QList<double> maskAlphas;
    for (const auto &s : maskSamples) {
        const double a = alphaAt(*s.picture, s.x, s.y);
        maskAlphas.append(a);
        mask = mask && (s.opaque ? a > 0.95 : a < 0.05);
    }

    // A 40×40 white square at (80, 30). Below it at (100, 25) the shadow must be black at about
    // half alpha (0.4–0.6). The square's own centre must stay white, and (100, 15) must stay
    // clear.
    const Image shadowed = ClipEffects::dropShadow(whiteRect(80, 30, 40, 40), shadow, 100);
    const auto [underRed, underAlpha] = redAndAlpha(shadowed, 100, 25);
    const bool shadowOK = underAlpha > 0.4 && underAlpha < 0.6 && underRed < 0.05 &&
                          redAndAlpha(shadowed, 100, 50).first > 0.95 &&
                          alphaAt(shadowed, 100, 15) < 0.05;

    const QUuid nowhere = QUuid::createUuid();
    const Clip plainClip(nowhere, ClipKind::video, 0, 1);
    Clip offClip(nowhere, ClipKind::video, 0, 1);
    offClip.mask = offMask;
    offClip.greenScreen = greenKey;
    offClip.dropShadow = offShadow;
    Clip textClip(nowhere, ClipKind::text, 0, 1);
    textClip.greenScreen = greenKey;
    Clip maskedClip = offClip;
    maskedClip.mask = box;
    const RenderLayer::Color black{RGBA::black()};
    const RenderLayer l1(offClip, black, nullptr, SourceColor());
    const RenderLayer l2(textClip, black, nullptr, SourceColor());
    // The render layer drops the switched-off mask and shadow but keeps the green screen. A green
    // screen on a text clip is not applied.
    const bool off = !l1.mask && l1.greenScreen && !l1.dropShadow && !l2.greenScreen;

    bool opens = false;
    // A clip with a mask must keep it through JSON, and a plain clip must come back with no mask,
    // key or shadow.
    if (const std::optional<Clip> masked = pictureRoundTrip(maskedClip)) {
        opens = masked->mask == box;
        if (const std::optional<Clip> p = pictureRoundTrip(plainClip))
            opens = opens && !p->mask && !p->greenScreen && !p->dropShadow;
    }

    const Image featherPic = ClipEffects::applyMask(feather, white, canvas);
    const Image clippedPic =
        ClipEffects::applyMask(wideFeather, whiteRect(50, 0, 100, 100), canvas);
    // The feathered box must ramp from under 0.02 just outside its edge (x 48) to under 0.3 just
    // inside (x 51), and be solid at the centre. Widening the mask past a 100-pixel rect at x 50
    // must still fade at the rect's edge. Only the first four alphas go into the line.
    const QList<double> featherAlphas{alphaAt(featherPic, 48, 50), alphaAt(featherPic, 51, 50),
                                      alphaAt(featherPic, 100, 50), alphaAt(clippedPic, 51, 50),
                                      alphaAt(clippedPic, 100, 50)};
    const bool featherOK = featherAlphas[0] < 0.02 && featherAlphas[1] < 0.3 &&
                           featherAlphas[2] > 0.98 && featherAlphas[3] < 0.3 &&
                           featherAlphas[4] > 0.98;

    const HueSaturation desaturate = oneShift(HueSaturation::Range::master, 0, -100);
    const HueSaturation redToGreen = oneShift(HueSaturation::Range::reds, 120, 0);
    bool hueSatLevels = false;
    {
        const auto grey = ClipEffects::applyHueSaturation(desaturate, 0.8, 0.3, 0.2);
        const auto reds = ClipEffects::applyHueSaturation(redToGreen, 0.9, 0.1, 0.1);
        const auto blues = ClipEffects::applyHueSaturation(redToGreen, 0.1, 0.2, 0.9);
        const std::optional<HueSaturation> back = pictureRoundTrip(redToGreen);
        // Full desaturation must give equal channels within 0.01. Shifting reds by 120 must make a
        // red input greener than red and leave a blue input's blue within 0.01. Default
        // hue/saturation and levels must bake no cube, and the hue setting must survive a round
        // trip.
        hueSatLevels = std::fabs(grey[0] - grey[1]) < 0.01 && std::fabs(grey[1] - grey[2]) < 0.01 &&
                       reds[0] < reds[1] && std::fabs(blues[2] - 0.9) < 0.01 &&
                       levelsCurve(0.2) < 0.01 && levelsCurve(0.8) > 0.99 &&
                       std::fabs(levelsCurve(0.5) - 0.5) < 0.06 &&
                       !ClipEffects::adjustCube(HueSaturation(), LevelsAdjust()) && back &&
                       *back == redToGreen;
    }

    const bool passed = key && mask && shadowOK && off && opens && featherOK && hueSatLevels;
    return {passed,
            u"EFFECTS "_s + (passed ? u"OK"_s : u"FAIL"_s) + u" key="_s + flag(key) + u" mask="_s +
                flag(mask) + u" ("_s + twoDecimals(maskAlphas) + u") feather="_s + flag(featherOK) +
                u" ("_s + twoDecimals(featherAlphas.mid(0, 4)) + u") shadow="_s + flag(shadowOK) +
                u" (under a="_s + ReportText::format("%.2f", underAlpha) + u") off="_s + flag(off) +
                u" opens="_s + flag(opens) + u" hueSatLevels="_s + flag(hueSatLevels)};
}

} // namespace SelfTest
