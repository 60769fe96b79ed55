// The shapes every tool answers in: content items, the text result, the JSON text result
// (pretty-printed, keys sorted) and the decimals measured values are written as.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QString>

namespace MCPTools {

// A list of one text item holding `text`.
QJsonArray text(const QString &text);
// A list of one text item holding the value (an object or an array) as pretty-printed JSON
// with sorted keys; a number that is not finite is written as null.
QJsonArray jsonText(const QJsonValue &value);
// The same for JSON text already written (by a JsonWriter).
QJsonArray jsonText(const QByteArray &written);
// A measured value rounded to three places, as the JSON number of that decimal (3, 12.5,
// 0.001); null when not finite.
QJsonValue decimal(double value);
// The same decimal's text for sentences ("12.5", "3").
QString decimalText(double value);
// The value with `places` decimals, as "%.<places>f" prints it in the C locale.
QString fixedText(double value, int places);
// Each time with one decimal and "s" ("2.5s", "10.0s").
QStringList frameTimeLabels(const QList<double> &seconds);

} // namespace MCPTools
