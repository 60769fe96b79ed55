/*
 * Builds the content lists that MCP tool results carry, either one text item or JSON written as
 * text, and the numbers and labels that measured values are shown as. Both jsonText overloads end
 * in text(), so an answer is always a list of one text item. decimal and decimalText both start
 * from JsonWriter::decimalText, so the JSON number and the sentence text of a value agree.
 * fixedText and frameTimeLabels use std::to_chars, which does not depend on the locale.
 */
#include "mcp/MCPAnswers.h"

#include "model/JsonText.h"
#include "model/JsonWriter.h"

#include <QJsonObject>

#include <charconv>
#include <cmath>

namespace MCPTools {

QJsonArray text(const QString &text) {
    return QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("text")},
                                  {QStringLiteral("text"), text}}};
}

QJsonArray jsonText(const QJsonValue &value) {
    // Numbers, strings, booleans and null are not written at all; the item then holds "{}".
    if (!value.isObject() && !value.isArray())
        return text(QStringLiteral("{}"));
    return jsonText(JsonText::write(value, JsonText::Layout::pretty));
}

QJsonArray jsonText(const QByteArray &written) {
    QByteArray bytes = written;
    // Trailing newlines from the writer are cut so the text ends at the closing bracket; text left
    // empty becomes "{}".
    while (bytes.endsWith('\n'))
        bytes.chop(1);
    return text(bytes.isEmpty() ? QStringLiteral("{}") : QString::fromUtf8(bytes));
}

QJsonValue decimal(double value) {
    if (!std::isfinite(value))
        return QJsonValue::Null;
    // The shortest double for the three-place text reads back as exactly that decimal.
    const QByteArray text = JsonWriter::decimalText(value);
    double rounded = 0;
    // std::from_chars reads the decimal text regardless of locale, so a value like 12.5004 comes
    // back as the double nearest 12.5.
    std::from_chars(text.constData(), text.constData() + text.size(), rounded);
    return rounded;
}

QString decimalText(double value) { return QString::fromLatin1(JsonWriter::decimalText(value)); }

QString fixedText(double value, int places) {
    if (!std::isfinite(value))
        return value > 0   ? QStringLiteral("inf")
               : value < 0 ? QStringLiteral("-inf")
                           : QStringLiteral("nan");
    char buffer[400];
    // With fixed format, 2.5 at one place gives "2.5" and 10 gives "10.0", with a '.' in every
    // locale.
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, places);
    // The length comes from the end pointer that to_chars returns, because the buffer has no
    // terminating zero.
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

QStringList frameTimeLabels(const QList<double> &seconds) {
    QStringList labels;
    for (double t : seconds)
        labels.append(fixedText(t, 1) + u's');
    return labels;
}

} // namespace MCPTools
