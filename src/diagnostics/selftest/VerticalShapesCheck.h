// The SHAPES check: a vertical export of a landscape project is 1080 × 1920, and the reframe
// point decides what the crop keeps: framed on the left and on the right, the two movies are
// the same size and their pictures clearly differ. One "SHAPES" line. Main thread only.
#pragma once

#include "diagnostics/selftest/TimelineExport.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QSize>
#include <QString>

class MediaStore;

namespace SelfTest {

struct ShapesVerdict {
    QSize left; // natural size of each movie's first video track; 0 × 0 when unreadable
    QSize right;
    double difference = 0;

    bool passed() const;
    QString text() const;
};

// Mean |left − right| over all bytes; 0 when `left` is empty or the lengths differ.
double shapesDifference(const QByteArray &left, const QByteArray &right);

QCoro::Task<> checkVerticalShapes(QString outDir, Project current, MediaStore &media, bool &ok,
                                  ExportRoutine exporter = runExport());

} // namespace SelfTest
