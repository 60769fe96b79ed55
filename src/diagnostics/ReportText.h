// Numbers and lists in report lines, the same under every locale: doubles and floats in their
// shortest round-trip digits with ".0" on whole values (positional for 1e-4 <= |x| < 1e16,
// else "1e-05", "1e+16"), lists as "[a, b]", printf formats in the C locale. Any thread.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace ReportText {

QString number(double value);
QString number(float value);
QString number(int value);
QString flag(bool value);

// "[a, b]" of already written items.
QString list(const QStringList &items);
template <typename T> QString list(const QList<T> &values) {
    QStringList items;
    items.reserve(values.size());
    for (const T &v : values)
        items.append(number(v));
    return list(items);
}

// std::snprintf with LC_NUMERIC "C" on this thread for the call.
QString format(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace ReportText
