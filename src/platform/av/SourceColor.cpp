/*
 * Turns the colour encodings of video sources into SDR BT.709 pictures. detect() names the
 * encoding from stream metadata, and sdrReadOutput() picks the reader format for it. Apple Log
 * frames then go through a cached 3D lookup cube, HLG and PQ frames are tone mapped through shared
 * lookup tables, and pqToHlg() re-encodes PQ as HLG. Tables, matrices and cubes are built once on
 * first use and then only read, so the threads of forRowBands() can share them.
 */
#include "SourceColor.h"

#include <QThread>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Matrix3 = SourceColor::Matrix3;
using Vector3 = std::array<double, 3>;

struct Primaries {
    double rx, ry, gx, gy, bx, by;
};

constexpr Primaries rec2020Primaries{0.708, 0.292, 0.17, 0.797, 0.131, 0.046};
constexpr Primaries appleWideGamutPrimaries{0.725, 0.301, 0.221, 0.814, 0.068, -0.076};
constexpr Primaries bt709Primaries{0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
constexpr Vector3 d65White{0.9504559270516716, 1, 1.0890577507598784};

// Cofactor expansion along the first row gives the determinant, and each entry of the inverse is
// the adjugate's entry divided by it.
Matrix3 invert3x3(const Matrix3 &m) {
    const double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    const double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    const double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    const double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    const Matrix3 adjugate{{
        {c00, m[0][2] * m[2][1] - m[0][1] * m[2][2], m[0][1] * m[1][2] - m[0][2] * m[1][1]},
        {c01, m[0][0] * m[2][2] - m[0][2] * m[2][0], m[0][2] * m[1][0] - m[0][0] * m[1][2]},
        {c02, m[0][1] * m[2][0] - m[0][0] * m[2][1], m[0][0] * m[1][1] - m[0][1] * m[1][0]},
    }};
    Matrix3 inverse{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            inverse[i][j] = adjugate[i][j] / det;
    return inverse;
}

Matrix3 multiply3x3(const Matrix3 &a, const Matrix3 &b) {
    Matrix3 product{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                product[i][j] += a[i][k] * b[k][j];
    return product;
}

Vector3 times(const Matrix3 &m, const Vector3 &v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// The normalised primary matrix: linear RGB of these primaries to XYZ, white mapping to D65.
Matrix3 rgbToXYZMatrix(const Primaries &p) {
    // Each primary's xy with Y = 1 becomes XYZ: BT.709 red (0.64, 0.33) gives about (1.939, 1,
    // 0.091).
    const auto column = [](double x, double y) { return Vector3{x / y, 1, (1 - x - y) / y}; };
    const Vector3 r = column(p.rx, p.ry);
    const Vector3 g = column(p.gx, p.gy);
    const Vector3 b = column(p.bx, p.by);
    const Matrix3 primaries{{{r[0], g[0], b[0]}, {r[1], g[1], b[1]}, {r[2], g[2], b[2]}}};
    // These are the weights that make RGB (1, 1, 1) land on D65 white; scaling each column by its
    // weight gives the normalised matrix.
    const Vector3 s = times(invert3x3(primaries), d65White);
    Matrix3 n = primaries;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            n[i][j] *= s[j];
    return n;
}

// Source RGB goes to XYZ, then XYZ goes to target RGB. Colours outside the target's gamut come out
// below 0 or above 1.
Matrix3 gamutMatrix(const Primaries &source, const Primaries &target) {
    return multiply3x3(invert3x3(rgbToXYZMatrix(target)), rgbToXYZMatrix(source));
}

// Apple Log signal to scene linear light in two pieces. Signals at or below 0 give the lower
// piece's value at 0, so the curve has no step there.
double appleLogToLinear(double v) {
    if (v >= 0.20855531595464202)
        return std::exp2((v - 0.69336945) / 0.08550479) - 0.00964052;
    if (v > 0)
        return std::sqrt(v / 47.28711236) - 0.05641088;
    return -0.05641088;
}

double bt709Oetf(double linear) {
    const double c = std::clamp(linear, 0.0, 1.0);
    return c < 0.018 ? 4.5 * c : 1.099 * std::pow(c, 0.45) - 0.099;
}

// Runs body(firstRow, endRow) over bands of rows, on several threads when the picture is big
// enough for that to pay.
template <typename Body> void forRowBands(int height, qsizetype pixels, const Body &body) {
    const unsigned cores = unsigned(std::max(1, QThread::idealThreadCount()));
    // One band per 65536 pixels, capped by the core count, by 16 and by the row count. 1920 × 1080
    // is 2,073,600 pixels, or 31 such blocks, so 8 cores give 8 bands. Under 131072 pixels the
    // calling thread does all the work.
    const int bands = int(
        std::min<qsizetype>({qsizetype(cores), qsizetype(16), pixels / 65536, qsizetype(height)}));
    if (bands <= 1) {
        body(0, height);
        return;
    }
    std::vector<std::thread> helpers;
    helpers.reserve(bands - 1);
    // Helpers hold `body` by reference, and all of them are joined before returning, which keeps
    // it alive for them. Band edges use 64-bit products so that height × i cannot overflow. With
    // 1080 rows in 8 bands, the second band covers rows 135 to 269.
    for (int i = 1; i < bands; ++i)
        helpers.emplace_back([&body, i, bands, height] {
            body(int(qint64(height) * i / bands), int(qint64(height) * (i + 1) / bands));
        });
    body(0, height / bands);
    for (std::thread &t : helpers)
        t.join();
}

// HLG (BT.2100) and PQ (ST 2084) curves.
constexpr double hlgA = 0.17883277;
constexpr double hlgB = 1 - 4 * hlgA;
const double hlgC = 0.5 - hlgA * std::log(4 * hlgA);
constexpr double hlgPeakNits = 1000;
constexpr double hlgSystemGamma = 1.2; // for a 1000 nit display
// Diffuse white of both HDR encodings (HLG signal 0.75), carried to SDR white.
constexpr double referenceWhiteNits = 203;
// Relative to reference white, highlights above this roll off towards 1.
constexpr double sdrKnee = 0.8;

// HLG signal to normalised scene light in 0...1: a square law up to signal 0.5 (light 1/12) and a
// logarithmic curve above it.
double hlgInverseOetf(double signal) {
    const double e = std::clamp(signal, 0.0, 1.0);
    return e <= 0.5 ? e * e / 3 : (std::exp((e - hlgC) / hlgA) + hlgB) / 12;
}

double hlgOetf(double sceneLinear) {
    const double e = std::clamp(sceneLinear, 0.0, 1.0);
    return e <= 1.0 / 12 ? std::sqrt(3 * e) : hlgA * std::log(12 * e - hlgB) + hlgC;
}

// PQ signal to absolute display light in nits. Signal 1 gives p = 1, where numerator and
// denominator are equal, so the result is 10000 nits; signal 0 gives 0.
double pqEotfNits(double signal) {
    constexpr double m1 = 2610.0 / 16384;
    constexpr double m2 = 2523.0 / 4096 * 128;
    constexpr double c1 = 3424.0 / 4096;
    constexpr double c2 = 2413.0 / 4096 * 32;
    constexpr double c3 = 2392.0 / 4096 * 32;
    const double p = std::pow(std::clamp(signal, 0.0, 1.0), 1 / m2);
    return 10000 * std::pow(std::max(p - c1, 0.0) / (c2 - c3 * p), 1 / m1);
}

double luminance2020(double r, double g, double b) { return 0.2627 * r + 0.6780 * g + 0.0593 * b; }

// Keeps the component ratios; the largest one goes smoothly from the knee to 1, reached at
// the peak (an extended Reinhard curve, slope 1 at the knee).
inline void rollOff(float &r, float &g, float &b, float knee, float peak) {
    const float m = std::max({r, g, b});
    if (m <= knee)
        return;
    // With knee 0.8 and the HLG peak 1000/203 ≈ 4.93, `top` is about 20.6. A largest component of
    // 0.9 gives t = 0.5 and maps to about 0.867. At the peak t equals top and the curve reaches
    // exactly 1, and the min holds anything beyond that at 1.
    const float t = (m - knee) / (1 - knee);
    const float top = (peak - knee) / (1 - knee);
    const float scale =
        (knee + (1 - knee) * std::min(1.0f, t * (1 + t / (top * top)) / (1 + t))) / m;
    r *= scale;
    g *= scale;
    b *= scale;
}

// Lookup tables indexed by a 16-bit code value or by a quantised linear value, so the per-pixel
// loops read a table where the curves would need exp, log or pow per channel.
struct Curves {
    std::vector<float> hlgSceneLinear = std::vector<float>(65536); // by 16-bit signal
    std::vector<float> pqNits = std::vector<float>(65536);
    static constexpr int powSteps = 4096;
    // Holds powSteps + 2 entries because gainAt() reads entry i + 1, and i reaches powSteps when
    // Ys is 1.
    std::vector<float> ootfGain = std::vector<float>(powSteps + 2); // Ys^(gamma - 1)
    static constexpr int oetfSteps = 16384;
    std::vector<uchar> bt709Eight = std::vector<uchar>(oetfSteps + 1); // by linear 0...1
    std::vector<quint16> hlgSixteen = std::vector<quint16>(65536);     // by scene linear 0...1

    // Built once: 65536 evaluations each of the HLG inverse OETF, the PQ EOTF and the HLG OETF,
    // plus the two smaller tables.
    Curves() {
        for (int v = 0; v < 65536; ++v) {
            hlgSceneLinear[v] = float(hlgInverseOetf(v / 65535.0));
            pqNits[v] = float(pqEotfNits(v / 65535.0));
            hlgSixteen[v] = quint16(std::lround(hlgOetf(v / 65535.0) * 65535));
        }
        for (int i = 0; i <= powSteps + 1; ++i)
            ootfGain[i] = float(std::pow(std::min(1.0, double(i) / powSteps), hlgSystemGamma - 1));
        for (int i = 0; i <= oetfSteps; ++i)
            bt709Eight[i] = uchar(std::lround(bt709Oetf(double(i) / oetfSteps) * 255));
    }

    // Interpolates linearly between table steps: Ys = 0.5 gives x = 2048 exactly, which is the
    // entry 0.5^0.2 ≈ 0.871.
    float gainAt(float ys) const {
        const float x = std::clamp(ys, 0.0f, 1.0f) * powSteps;
        const int i = int(x);
        return ootfGain[i] + (ootfGain[i + 1] - ootfGain[i]) * (x - i);
    }
    uchar encode709(float linear) const {
        return bt709Eight[int(std::clamp(linear, 0.0f, 1.0f) * oetfSteps + 0.5f)];
    }
};

// A function-local static, so the tables are built on the first call and the language makes that
// initialisation thread-safe.
const Curves &curves() {
    static const Curves made;
    return made;
}

// Callers read four 16-bit channels per pixel. An image already in Format_RGBA64 comes back as is,
// sharing its pixels; any other is converted.
QImage deepCopyOf(const QImage &image) {
    return image.format() == QImage::Format_RGBA64 ? image
                                                   : image.convertToFormat(QImage::Format_RGBA64);
}

} // namespace

const SourceColor::Matrix3 &SourceColor::rec2020To709() {
    static const Matrix3 m = gamutMatrix(rec2020Primaries, bt709Primaries);
    return m;
}

const SourceColor::Matrix3 &SourceColor::appleWideGamutTo709() {
    static const Matrix3 m = gamutMatrix(appleWideGamutPrimaries, bt709Primaries);
    return m;
}

// An Apple Log tag wins over the transfer name. A matching key whose value lacks "apple-log" is
// skipped and the search goes on, and a value naming the wide gamut or apple-log2 picks appleLog2.
SourceColor SourceColor::detect(const QMap<QString, QString> &tags, const QString &colorTransfer) {
    // Metadata keys are matched without regard to case, as FFmpeg's own look-ups do.
    for (auto it = tags.constBegin(); it != tags.constEnd(); ++it) {
        if (it.key().compare(QLatin1String("LogTransferFunction"), Qt::CaseInsensitive) != 0)
            continue;
        const QString value = it.value().toLower();
        if (value.contains(QLatin1String("apple-log"))) {
            const bool wide = value.contains(QLatin1String("wide-gamut")) ||
                              value.contains(QLatin1String("apple-log2"));
            return wide ? appleLog2 : appleLog;
        }
    }
    // HLG and PQ are known by their transfer names; anything else reads as standard.
    if (colorTransfer == QLatin1String("arib-std-b67"))
        return hlg;
    if (colorTransfer == QLatin1String("smpte2084"))
        return pq;
    return standard;
}

SourceColor SourceColor::detect(const AvAsset::Stream &videoStream) {
    // Only video streams carry colour; any other kind reads as standard.
    if (videoStream.kind != AvAsset::StreamKind::video)
        return standard;
    return detect(videoStream.tags, videoStream.colorTransfer);
}

AvVideoReader::Output SourceColor::sdrReadOutput() const {
    // HLG and PQ ask the reader for its sdr709 output, Apple Log asks for the 16-bit RGBA that
    // applyLogConversion() reads, and standard sources ask for 8-bit RGBA.
    switch (m_kind) {
    case hlg:
    case pq:
        return AvVideoReader::Output::sdr709;
    case appleLog:
    case appleLog2:
        return AvVideoReader::Output::rgba64;
    case standard:
        break;
    }
    return AvVideoReader::Output::rgba8;
}

// Non-log colours come back unchanged. For log colours the steps are: signal to linear, gamut to
// BT.709, negatives to 0, a soft knee above 0.9, then the BT.709 OETF.
std::array<double, 3> SourceColor::logCubePoint(SourceColor color, double r, double g, double b) {
    if (color.kind() != appleLog && color.kind() != appleLog2)
        return {r, g, b};
    const Matrix3 &m = color.kind() == appleLog ? rec2020To709() : appleWideGamutTo709();
    Vector3 c = times(m, {appleLogToLinear(r), appleLogToLinear(g), appleLogToLinear(b)});
    for (double &x : c)
        x = std::max(x, 0.0);
    const double knee = 0.9;
    const double top = std::max({c[0], c[1], c[2]});
    // All components are scaled by one factor, which keeps their ratios, so the largest approaches
    // 1 without passing it: a largest of 1.1 becomes about 0.986.
    if (top > knee) {
        const double k = knee + (1 - knee) * (1 - std::exp(-(top - knee) / (1 - knee)));
        for (double &x : c)
            x = k * x / top;
    }
    for (double &x : c)
        x = bt709Oetf(x);
    return c;
}

// Keeps one cube per log kind, built on the first request under logCubeLock and kept for the
// process, so the returned reference stays valid. Non-log colours get the empty vector.
const std::vector<float> &SourceColor::logCube(SourceColor color) {
    static std::mutex logCubeLock;
    static std::unique_ptr<std::vector<float>> logCubeCache[2];
    static const std::vector<float> none;
    if (color.kind() != appleLog && color.kind() != appleLog2)
        return none;
    std::lock_guard lock(logCubeLock);
    std::unique_ptr<std::vector<float>> &slot = logCubeCache[color.kind() == appleLog ? 0 : 1];
    if (!slot) {
        constexpr int n = logCubeDimension;
        // Four floats per entry, with red varying fastest, then green, then blue; the fourth float
        // keeps its fill of 1.
        auto cube = std::make_unique<std::vector<float>>(size_t(n) * n * n * 4, 1.0f);
        float *entry = cube->data();
        for (int b = 0; b < n; ++b) {
            for (int g = 0; g < n; ++g) {
                for (int r = 0; r < n; ++r, entry += 4) {
                    const auto c = logCubePoint(color, r / double(n - 1), g / double(n - 1),
                                                b / double(n - 1));
                    entry[0] = float(c[0]);
                    entry[1] = float(c[1]);
                    entry[2] = float(c[2]);
                }
            }
        }
        slot = std::move(cube);
    }
    return *slot;
}

QImage SourceColor::applyLogConversion(const QImage &image, SourceColor color) {
    if ((color.kind() != appleLog && color.kind() != appleLog2) || image.isNull())
        return image;
    const float *cube = logCube(color).data();
    // Un-premultiplied, so the cube sees the colour and not the colour times alpha.
    const QImage source = deepCopyOf(image);
    QImage out(source.size(), QImage::Format_RGBA8888);
    if (out.isNull())
        return {};
    constexpr int n = logCubeDimension;
    constexpr float top = n - 1;
    forRowBands(source.height(), qsizetype(source.width()) * source.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const quint16 *in = reinterpret_cast<const quint16 *>(source.constScanLine(y));
            uchar *o = out.scanLine(y);
            for (int x = 0; x < source.width(); ++x, in += 4, o += 4) {
                int i0[3];
                int step[3];
                float f[3];
                for (int c = 0; c < 3; ++c) {
                    // The 16-bit channel is scaled to cube coordinates 0...n−1. i0 stops at n−2 so
                    // that i0 + 1 stays inside the cube, and a channel of 65535 then takes f = 1,
                    // which is the last entry.
                    const float p = in[c] * (top / 65535.0f);
                    i0[c] = std::min(int(p), n - 2);
                    f[c] = p - i0[c];
                    step[c] = 4;
                }
                // Strides are counted in floats: one red step is 4, one green step is a row of n
                // entries, and one blue step is a plane of n × n.
                step[1] = 4 * n;
                step[2] = 4 * n * n;
                const float *base = cube + i0[0] * step[0] + i0[1] * step[1] + i0[2] * step[2];
                for (int c = 0; c < 3; ++c) {
                    const float *p = base + c;
                    // Trilinear interpolation: four edges along red, then two along green, then
                    // one along blue.
                    const float c00 = p[0] + (p[step[0]] - p[0]) * f[0];
                    const float c10 = p[step[1]] + (p[step[1] + step[0]] - p[step[1]]) * f[0];
                    const float c01 = p[step[2]] + (p[step[2] + step[0]] - p[step[2]]) * f[0];
                    const float c11 =
                        p[step[2] + step[1]] +
                        (p[step[2] + step[1] + step[0]] - p[step[2] + step[1]]) * f[0];
                    const float lower = c00 + (c10 - c00) * f[1];
                    const float upper = c01 + (c11 - c01) * f[1];
                    const float v = lower + (upper - lower) * f[2];
                    o[c] = uchar(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
                }
                // Converts 16-bit alpha to 8 bits with rounding: (65535 + 128) / 257 gives 255 and
                // (0 + 128) / 257 gives 0.
                o[3] = uchar((in[3] + 128) / 257);
            }
        }
    });
    return out;
}

QImage SourceColor::toneMapToSdr(const QImage &hdr, SourceColor color) {
    if (!color.isHDR() || hdr.isNull())
        return hdr.convertToFormat(QImage::Format_RGBA8888);
    const QImage source = deepCopyOf(hdr);
    QImage out(source.size(), QImage::Format_RGBA8888);
    if (out.isNull())
        return {};
    const Curves &lut = curves();
    const Matrix3 &m = rec2020To709();
    const float m00 = float(m[0][0]), m01 = float(m[0][1]), m02 = float(m[0][2]);
    const float m10 = float(m[1][0]), m11 = float(m[1][1]), m12 = float(m[1][2]);
    const float m20 = float(m[2][0]), m21 = float(m[2][1]), m22 = float(m[2][2]);
    const bool isHlg = color.kind() == hlg;
    // The format's peak relative to reference white is 1000/203 ≈ 4.93 for HLG and 10000/203 ≈
    // 49.3 for PQ, and rollOff() reaches 1 there.
    const float peak = float((isHlg ? hlgPeakNits : 10000) / referenceWhiteNits);
    forRowBands(source.height(), qsizetype(source.width()) * source.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            const quint16 *in = reinterpret_cast<const quint16 *>(source.constScanLine(y));
            uchar *o = out.scanLine(y);
            for (int x = 0; x < source.width(); ++x, in += 4, o += 4) {
                float r, g, b;
                if (isHlg) {
                    r = lut.hlgSceneLinear[in[0]];
                    g = lut.hlgSceneLinear[in[1]];
                    b = lut.hlgSceneLinear[in[2]];
                    // The OOTF: scene light to display light of the reference display.
                    const float gain = float(hlgPeakNits / referenceWhiteNits) *
                                       lut.gainAt(float(luminance2020(r, g, b)));
                    // The gain is 1000/203 times Ys^0.2. HLG signal 0.75 decodes to a scene grey
                    // of about 0.265 and gets a gain of about 4.93 × 0.767, which makes it about
                    // 1.0, reference white.
                    r *= gain;
                    g *= gain;
                    b *= gain;
                } else {
                    constexpr float toRelative = float(1 / referenceWhiteNits);
                    r = lut.pqNits[in[0]] * toRelative;
                    g = lut.pqNits[in[1]] * toRelative;
                    b = lut.pqNits[in[2]] * toRelative;
                }
                // Roll-off happens in BT.2020 before the gamut matrix, and encode709() clamps
                // whatever the matrix pushes below 0 or above 1.
                rollOff(r, g, b, float(sdrKnee), peak);
                o[0] = lut.encode709(m00 * r + m01 * g + m02 * b);
                o[1] = lut.encode709(m10 * r + m11 * g + m12 * b);
                o[2] = lut.encode709(m20 * r + m21 * g + m22 * b);
                o[3] = uchar((in[3] + 128) / 257);
            }
        }
    });
    return out;
}

// Re-encodes a 16-bit PQ picture as HLG, in place on a copy. Display light is taken relative to a
// 1000-nit peak and rolled off above 0.75 towards 1 at 10 (10000 nits). The inverse OOTF and then
// the HLG OETF follow, and alpha is left as read.
QImage SourceColor::pqToHlg(const QImage &pq) {
    if (pq.isNull())
        return pq;
    QImage out = deepCopyOf(pq);
    if (out.isNull())
        return {};
    // detach() gives `out` its own pixels, so writing them cannot change an image it shared them
    // with.
    out.detach();
    const Curves &lut = curves();
    forRowBands(out.height(), qsizetype(out.width()) * out.height(), [&](int y0, int y1) {
        for (int y = y0; y < y1; ++y) {
            quint16 *p = reinterpret_cast<quint16 *>(out.scanLine(y));
            for (int x = 0; x < out.width(); ++x, p += 4) {
                // Display light relative to the HLG reference display's peak.
                float r = lut.pqNits[p[0]] * float(1 / hlgPeakNits);
                float g = lut.pqNits[p[1]] * float(1 / hlgPeakNits);
                float b = lut.pqNits[p[2]] * float(1 / hlgPeakNits);
                rollOff(r, g, b, 0.75f, 10);
                // The inverse OOTF gain is Yd^(−1/6) for a system gamma of 1.2. Black takes a gain
                // of 0 where the power would be infinite.
                const double yd = luminance2020(r, g, b);
                // The inverse OOTF back to scene light.
                const float gain =
                    yd > 0 ? float(std::pow(yd, (1 - hlgSystemGamma) / hlgSystemGamma)) : 0.0f;
                // The square-root part is too steep near black for the table.
                const auto encode = [&](float v) {
                    const float e = std::clamp(v * gain, 0.0f, 1.0f);
                    if (e <= 1.0f / 12)
                        return quint16(std::sqrt(3 * e) * 65535 + 0.5f);
                    return lut.hlgSixteen[int(e * 65535 + 0.5f)];
                };
                p[0] = encode(r);
                p[1] = encode(g);
                p[2] = encode(b);
            }
        }
    });
    return out;
}

// A Qt colour space with sRGB primaries, which BT.709 shares, and a 1024-entry transfer table of
// the inverse BT.709 OETF. If Qt rejects it, plain sRGB is used instead.
const QColorSpace &SourceColor::rec709ColorSpace() {
    static const QColorSpace space = [] {
        QList<quint16> table(1024);
        for (qsizetype i = 0; i < table.size(); ++i) {
            const double v = double(i) / double(table.size() - 1);
            // 0.081 is 4.5 × 0.018, the signal where the linear segment of bt709Oetf() ends.
            const double linear = v < 0.081 ? v / 4.5 : std::pow((v + 0.099) / 1.099, 1 / 0.45);
            table[i] = quint16(std::lround(std::clamp(linear, 0.0, 1.0) * 65535.0));
        }
        QColorSpace made(QColorSpace::Primaries::SRgb, table);
        return made.isValid() ? made : QColorSpace(QColorSpace::SRgb);
    }();
    return space;
}
