// JSON text from a QJsonValue tree, keys in the sorted order QJsonObject keeps them.
//
// QJsonDocument's own writer formats every number through QLocale machinery and costs more
// than the whole rest of a save on large projects; this one formats with std::to_chars
// (shortest form that reads back to the same double) and writes straight into one buffer.
#pragma once

#include <QByteArray>
#include <QJsonValue>

namespace JsonText {
enum class Layout { pretty, compact };
// Non-finite numbers must be refused before this point; they are written as null here, as
// QJsonDocument does.
QByteArray write(const QJsonValue &value, Layout layout);
} // namespace JsonText
