// JSON text from a QJsonValue tree, keys in the sorted order QJsonObject keeps them.
//
// QJsonDocument's own writer formats every number through QLocale machinery and costs more
// than the whole rest of a save on large projects; this one formats with std::to_chars
// (shortest form that reads back to the same double) and writes straight into one buffer.
#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QStringView>

namespace JsonText {
enum class Layout { pretty, compact };
// A non-finite number (which opaque records could carry past the records' own checks) is
// written as null and reported through `sawNonFinite`, so callers can refuse the result.
QByteArray write(const QJsonValue &value, Layout layout, bool *sawNonFinite = nullptr);

// The pieces of write(), for writers that put a document together themselves: the text of a
// value as it stands `depth` levels deep, a string in quotes, and the line break and indent
// that come before a member or element at `depth` in the pretty layout.
void appendValue(QByteArray &out, const QJsonValue &value, Layout layout, int depth,
                 bool *sawNonFinite);
void appendString(QByteArray &out, QStringView text);
void appendBreak(QByteArray &out, Layout layout, int depth);
} // namespace JsonText
