/*
 * Shows the empty family name as "System" and narrows the font list by matching the trimmed query
 * against these display names, so typing "sys" keeps the system entry. Return picks the first
 * entry left after narrowing.
 */
#include "FontFilter.h"

namespace FontFilter {

QString displayName(const QString &family) {
    return family.isEmpty() ? QStringLiteral("System") : family;
}

QStringList filtered(const QStringList &catalogue, const QString &query) {
    const QString q = query.trimmed();
    // An empty query gives back the whole catalogue in its own order.
    if (q.isEmpty())
        return catalogue;
    QStringList out;
    for (const QString &family : catalogue)
        if (displayName(family).contains(q, Qt::CaseInsensitive))
            out.append(family);
    return out;
}

std::optional<QString> returnPick(const QStringList &catalogue, const QString &query) {
    const QStringList list = filtered(catalogue, query);
    if (list.isEmpty())
        return std::nullopt;
    return list.first();
}

} // namespace FontFilter
