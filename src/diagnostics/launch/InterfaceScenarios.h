// The chain's interface steps: "--media-menu" right-clicks the media library's list (or the
// header above it) through the window, as a user would, and "--toggle-time" switches the time
// display style four times, sampling the playhead around each switch. Main thread only.
#pragma once

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>

class EditorModel;

namespace Launch {

QCoro::Task<> runMediaMenuStep(QPointer<EditorModel> model, QStringList arguments);
QCoro::Task<> runToggleTimeStep(QPointer<EditorModel> model);

// Where the right-click lands for the list's frame (window coordinates, y down): "header"
// 60 px in from the left edge and 22 px above the top edge, any other word centred 30 px
// above the bottom edge.
QPointF mediaMenuPoint(const QRectF &listFrame, const QString &anchorWord);
// The shortest text that reads back as `value`, always with a fraction or an exponent:
// 12.0, 3.5, 1e-05.
QString shortestDouble(double value);
// "TOGGLE TIME <style> playhead <before> -> [<s1>, ..., <s6>]".
QString toggleTimeLine(const QString &style, double before, const QList<double> &samples);

} // namespace Launch
