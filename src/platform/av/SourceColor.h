// The colour encoding of a video source, decided once when it is opened: whether its frames
// are used as decoded, tone-mapped from HDR, or decoded from a log encoding to display colour.
// Any thread; the process-wide tables are built once, under a lock.
#pragma once

#include "platform/av/AvAsset.h"
#include "platform/av/AvVideoReader.h"

#include <QColorSpace>
#include <QImage>
#include <QMap>
#include <QString>

#include <array>
#include <vector>

class SourceColor {
  public:
    enum Kind { standard, hlg, pq, appleLog, appleLog2 };

    constexpr SourceColor(Kind kind = standard) : m_kind(kind) {}
    constexpr Kind kind() const { return m_kind; }
    friend constexpr bool operator==(SourceColor, SourceColor) = default;

    constexpr bool isStandard() const { return m_kind == standard; }
    constexpr bool isHDR() const { return m_kind == hlg || m_kind == pq; }

    static constexpr int logCubeDimension = 64;

    using Matrix3 = std::array<std::array<double, 3>, 3>;
    // Linear Rec.2020 / Apple Wide Gamut RGB to linear BT.709 RGB.
    static const Matrix3 &rec2020To709();
    static const Matrix3 &appleWideGamutTo709();

    // From a stream's container tags (key "LogTransferFunction" first) and FFmpeg's name of
    // its transfer characteristic ("arib-std-b67" HLG, "smpte2084" PQ).
    static SourceColor detect(const QMap<QString, QString> &tags, const QString &colorTransfer);
    static SourceColor detect(const AvAsset::Stream &videoStream);

    // How readers of this source deliver frames the compositor can use as they are (HDR
    // sources tone-mapped to BT.709), and how the HDR frame source reads HLG and PQ.
    AvVideoReader::Output sdrReadOutput() const;
    static AvVideoReader::Output hdrReadOutput() { return AvVideoReader::Output::hlg2020; }

    // Display colour of one lattice point (components 0...1) of a log source's cube.
    static std::array<double, 3> logCubePoint(SourceColor color, double r, double g, double b);
    // The 64³ cube (RGBA floats, red fastest) of appleLog or appleLog2; built once.
    static const std::vector<float> &logCube(SourceColor color);

    // Log sources: the image (as decoded, any format) through the log cube, as 8-bit RGBA;
    // other sources: the image unchanged.
    static QImage applyLogConversion(const QImage &image, SourceColor color);

    // HLG or PQ pixels (BT.2020, RGBA64) to 8-bit BT.709 SDR; PQ to HLG. Used by readers.
    static QImage toneMapToSdr(const QImage &hdr, SourceColor color);
    static QImage pqToHlg(const QImage &pq);

    // The colour space of display-ready BT.709 images: sRGB primaries (BT.709's) with the BT.709
    // curve, which Qt does not name.
    static const QColorSpace &rec709ColorSpace();

  private:
    Kind m_kind;
};
