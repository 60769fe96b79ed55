/*
 * Exports the current project twice as a vertical, 1080-high movie without audio: once reframed at
 * x 0.1 and once at x 0.9. It then reads a frame at one second from each, compares their sizes and
 * pixel bytes, and writes one verdict line that is folded into ok.
 */
#include "diagnostics/selftest/VerticalShapesCheck.h"

#include "diagnostics/ReportLine.h"
#include "diagnostics/ReportText.h"
#include "diagnostics/selftest/ProbeFrame.h"
#include "export/ExportSettings.h"

#include <QDir>

#include <cstdlib>

using namespace Qt::Literals::StringLiterals;

namespace SelfTest {

bool ShapesVerdict::passed() const {
    // difference is a mean per-byte gap on a 0–255 scale, so the two crops must differ by more
    // than 10 on average.
    return difference > 10 && left == QSize(1080, 1920) && right == left;
}

QString ShapesVerdict::text() const {
    return u"SHAPES "_s + (passed() ? u"OK"_s : u"FAIL"_s) + u" size=("_s +
           ReportText::number(double(left.width())) + u", "_s +
           ReportText::number(double(left.height())) + u") leftVsRight="_s +
           ReportText::number(difference);
}

double shapesDifference(const QByteArray &left, const QByteArray &right) {
    if (left.isEmpty() || left.size() != right.size())
        return 0;
    double sum = 0;
    for (qsizetype i = 0; i < left.size(); ++i)
        sum += std::abs(int(quint8(left[i])) - int(quint8(right[i])));
    return sum / double(left.size());
}

QCoro::Task<> checkVerticalShapes(QString outDir, Project current, MediaStore &media, bool &ok,
                                  ExportRoutine exporter) {
    ExportSettings settings;
    settings.height = 1080;
    settings.includeAudio = false;
    settings.shape = ExportSettings::Shape::vertical;
    const QDir out(outDir);
    const QString leftPath = out.filePath(u"vertical_left.mp4"_s);
    const QString rightPath = out.filePath(u"vertical_right.mp4"_s);
    settings.reframe = QPointF(0.1, 0.5);
    auto leftExport = exportAfresh(exporter, current, media, settings, leftPath);
    co_await leftExport;
    // Only the reframe point changes between the two exports, so any difference in the frames
    // comes from it alone.
    settings.reframe = QPointF(0.9, 0.5);
    auto rightExport = exportAfresh(exporter, current, media, settings, rightPath);
    co_await rightExport;

    auto leftProbe = frameAtOneSecond(leftPath);
    const FrameAndSize left = co_await leftProbe;
    auto rightProbe = frameAtOneSecond(rightPath);
    const FrameAndSize right = co_await rightProbe;
    ShapesVerdict v;
    v.left = QSize(left.naturalWidth, left.naturalHeight);
    v.right = QSize(right.naturalWidth, right.naturalHeight);
    v.difference = shapesDifference(left.bytes, right.bytes);
    writeLineToStandardError(v.text());
    ok = ok && v.passed();
}

} // namespace SelfTest
