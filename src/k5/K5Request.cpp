/*
 * Looks up and replaces headers in the request's ordered list of pairs, comparing names without
 * case. setHeader removes every entry under the name and appends the new pair at the end; header
 * returns the first match's value, or an empty array when nothing matches.
 */
#include "k5/K5Request.h"

void K5Request::setHeader(const QByteArray &name, const QByteArray &value) {
    headers.removeIf(
        [&](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
    headers.append({name, value});
}

bool K5Request::hasHeader(const QByteArray &name) const {
    for (const auto &header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QByteArray K5Request::header(const QByteArray &name) const {
    for (const auto &header : headers)
        if (header.first.compare(name, Qt::CaseInsensitive) == 0)
            return header.second;
    return {};
}
