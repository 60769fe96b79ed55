/*
 * Reads six pixels along one row of a frame, compares them with the fixed test colours and turns
 * the results into "FORMAT" report texts. samplePoints decides where to look. rgbaSamples and
 * imageSamples bring an image to RGBA byte order, and samplesOfRgbaBytes then reads those points.
 * deviations and worstDeviation reduce the readings to one number for frameLine and mixedLine.
 * matrixLines and audioSummary format the colour matrices and the audio stream for the same
 * report, and the only state is two function-local constant tables.
 */
#include "diagnostics/formatcheck/FormatColours.h"

#include "media/MediaRuntime.h"

#include <QColorSpace>
#include <QHash>

#include <algorithm>
#include <cmath>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace FormatCheck {

namespace {

// Formats one double with a printf pattern; snprintf cuts any output longer than 63 characters and
// always leaves room for its terminator.
QString printed(const char *format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromLatin1(buffer);
}

// Each sample becomes "r,g,b", and the six are joined with two blanks inside brackets, e.g.
// "[118,118,118  235,235,235 …]".
QString samplesText(const Samples &samples) {
    QStringList parts;
    for (const Sample &s : samples)
        parts.append(QString::number(s.r) + u',' + QString::number(s.g) + u',' +
                     QString::number(s.b));
    return u"["_s + parts.join(u"  "_s) + u']';
}

std::optional<Samples> samplesOfRgbaBytes(const QImage &rgba) {
    const std::optional<SamplePoints> points = samplePoints(rgba.width(), rgba.height());
    if (!points)
        return std::nullopt;
    // Only the row at points->y is read; each pixel there is four bytes, so column x starts at
    // byte 4x, widened to qsizetype before multiplying.
    const uchar *row = rgba.constScanLine(points->y);
    Samples samples;
    for (const int x : points->x) {
        const uchar *p = row + qsizetype(x) * 4;
        // The first three bytes are taken as stored and alpha is dropped, so premultiplied values
        // are reported without being divided back out.
        samples.append({p[0], p[1], p[2]});
    }
    return samples;
}

} // namespace

const Samples &expectedColours() {
    static const Samples colours{{118, 118, 118}, {235, 235, 235}, {200, 40, 40},
                                 {40, 170, 60},   {40, 60, 200},   {224, 172, 105}};
    return colours;
}

// Worked example: a 1920 x 1080 frame gives y = 324 and x = 160, 480, 800, 1120, 1440, 1760, the
// centres of six equal vertical bands; the products use qint64 so large sizes cannot overflow int.
std::optional<SamplePoints> samplePoints(int width, int height) {
    if (width <= 0 || height <= 0)
        return std::nullopt;
    SamplePoints points;
    points.y = std::clamp(int(qint64(height) * 3 / 10), 0, height - 1);
    for (int k = 0; k < 6; ++k)
        points.x[k] = std::clamp(int(qint64(width) * (2 * k + 1) / 12), 0, width - 1);
    return points;
}

std::optional<Samples> rgbaSamples(const QImage &image) {
    if (image.isNull())
        return std::nullopt;
    // These three formats already hold R, G, B and a fourth byte in that order, so they are read
    // without conversion; in RGBX the fourth byte is padding and is ignored anyway.
    if (image.format() == QImage::Format_RGBA8888 ||
        image.format() == QImage::Format_RGBA8888_Premultiplied ||
        image.format() == QImage::Format_RGBX8888)
        return samplesOfRgbaBytes(image);
    return samplesOfRgbaBytes(image.convertToFormat(QImage::Format_RGBA8888));
}

std::optional<Samples> imageSamples(const QImage &image) {
    if (image.isNull())
        return std::nullopt;
    // QImage copies share data until written, so converting bitmap's colour space leaves the
    // caller's image untouched.
    QImage bitmap = image;
    const QColorSpace srgb(QColorSpace::SRgb);
    // An invalid colour space marks an untagged image, whose values are then taken as sRGB as they
    // are.
    if (bitmap.colorSpace().isValid() && bitmap.colorSpace() != srgb)
        bitmap.convertToColorSpace(srgb);
    return samplesOfRgbaBytes(bitmap.convertToFormat(QImage::Format_RGBA8888_Premultiplied));
}

QList<int> deviations(const Samples &measured, const Samples &expected) {
    QList<int> out;
    const qsizetype n = std::min(measured.size(), expected.size());
    for (qsizetype i = 0; i < n; ++i) {
        const Sample &a = measured[i];
        const Sample &e = expected[i];
        // A sample's deviation is its largest single-channel difference, e.g. measured 120,118,110
        // against 118,118,118 gives max(2, 0, 8) = 8.
        out.append(std::max({std::abs(a.r - e.r), std::abs(a.g - e.g), std::abs(a.b - e.b)}));
    }
    return out;
}

int worstDeviation(const Samples &measured) {
    const QList<int> all = deviations(measured, expectedColours());
    // With no pairs to compare, the worst deviation is 0, so an empty sample list reads as a
    // perfect match.
    return all.isEmpty() ? 0 : *std::max_element(all.begin(), all.end());
}

bool isColourNamed(const QString &name) {
    // The prefixes are case-sensitive, so "SDR_clip" is not colour-named and gets only "frame ok".
    for (const QString &prefix : {u"sdr_"_s, u"hlg_"_s, u"pq_"_s, u"applelog_"_s})
        if (name.startsWith(prefix, Qt::CaseSensitive))
            return true;
    return false;
}

QString frameLine(const QString &label, const std::optional<Samples> &samples, const QString &name,
                  bool colourNamed) {
    const QString head = u"FORMAT "_s + name + u": "_s + label;
    if (!samples)
        return head + u" NO FRAME"_s;
    if (!colourNamed)
        return head + u" frame ok"_s;
    return head + u" worst off by "_s + QString::number(worstDeviation(*samples)) + u"  "_s +
           samplesText(*samples);
}

QString mixedLine(const QString &name, const std::optional<Samples> &samples) {
    const QString head = u"FORMAT mixed timeline, "_s + name + u": "_s;
    if (!samples)
        return head + u"NO FRAME"_s;
    // Unlike frameLine, this decides colour-naming from the name itself rather than taking it from
    // the caller.
    if (!isColourNamed(name))
        return head + u"frame ok"_s;
    return head + u"worst off by "_s + QString::number(worstDeviation(*samples)) + u"  "_s +
           samplesText(*samples);
}

// Each value prints with three decimals, e.g. a row 1, 0, 0 becomes "1.000 0.000 0.000".
QString matrixText(const SourceColor::Matrix3 &matrix) {
    QStringList rows;
    for (const auto &row : matrix) {
        QStringList numbers;
        for (const double v : row)
            numbers.append(printed("%.3f", v));
        rows.append(numbers.join(u' '));
    }
    return rows.join(u" | "_s);
}

QStringList matrixLines() {
    return {u"FORMAT matrix Rec.2020 to 709: "_s + matrixText(SourceColor::rec2020To709()),
            u"FORMAT matrix Apple Wide Gamut to 709: "_s +
                matrixText(SourceColor::appleWideGamutTo709())};
}

QString audioCode(const QString &codecName) {
    static const QHash<QString, QString> codes{
        {u"aac"_s, u"aac "_s},  {u"mp3"_s, u".mp3"_s},  {u"mp3float"_s, u".mp3"_s},
        {u"ac3"_s, u"ac-3"_s},  {u"eac3"_s, u"ec-3"_s}, {u"alac"_s, u"alac"_s},
        {u"flac"_s, u"fLaC"_s}, {u"opus"_s, u"opus"_s}, {u"mp2"_s, u".mp2"_s}};
    // Every PCM variant maps to the same code, so the sample format of a PCM stream does not
    // appear in the report.
    if (codecName.startsWith(u"pcm_"_s))
        return u"lpcm"_s;
    return codes.value(codecName, u"?"_s);
}

QString audioSummary(const MediaRuntime *runtime) {
    if (!runtime || !runtime->audioTrack)
        return u"none"_s;
    const AvAsset::Stream &track = *runtime->audioTrack;
    // The sample rate is truncated to a whole number before printing, so a rate of 44100 prints as
    // "44100Hz" with no decimals.
    return audioCode(track.codecName) + u' ' + QString::number(track.channelCount) + u"ch "_s +
           QString::number(qint64(std::trunc(double(track.sampleRate)))) + u"Hz"_s;
}

} // namespace FormatCheck
