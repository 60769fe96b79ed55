/*
 * Reads and writes media folders and Magic prompt history entries as JSON, derives a folder's
 * label from its path, and converts entry dates between reference-date seconds and QDateTime. The
 * history add builds a new list from a copy of the given one.
 */
#include "LibraryRecords.h"

#include <algorithm>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

MediaFolder MediaFolder::fromJson(const json::Reader &in) {
    MediaFolder f;
    f.id = in.uuid("id"_L1);
    f.path = in.string("path"_L1);
    f.relativePath = in.optString("relativePath"_L1);
    f.bookmark = in.optData("bookmark"_L1);
    return f;
}

// Trailing slashes are skipped first, so "/a/b/" gives "b". A path of only slashes gives "/", and
// an empty path gives an empty label. With no slash, lastIndexOf gives -1, so "abc" gives "abc".
QString MediaFolder::name() const {
    qsizetype end = path.size();
    while (end > 0 && path[end - 1] == u'/')
        --end;
    if (end == 0)
        return path.isEmpty() ? QString() : u"/"_s;
    const qsizetype slash = path.lastIndexOf(u'/', end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

QJsonObject MediaFolder::toJson() const {
    json::Writer out;
    out.uuid("id"_L1, id);
    out.string("path"_L1, path);
    out.optString("relativePath"_L1, relativePath);
    out.optData("bookmark"_L1, bookmark);
    return out.result();
}

namespace MagicHistory {

QDateTime Entry::dateTime() const {
    const double ms = (date + json::referenceDateOffset) * 1000.0;
    // A non-finite product maps to the epoch. A finite one is clamped before rounding, so
    // converting it to qint64 cannot overflow.
    return QDateTime::fromMSecsSinceEpoch(
        std::isfinite(ms) ? qint64(std::llround(std::clamp(ms, -8.64e15, 8.64e15))) : 0, Qt::UTC);
}

double Entry::fromDateTime(const QDateTime &when) {
    return double(when.toMSecsSinceEpoch()) / 1000.0 - json::referenceDateOffset;
}

Entry Entry::fromJson(const json::Reader &in) {
    return {in.string("text"_L1), in.string("tab"_L1), in.number("date"_L1)};
}

QJsonObject Entry::toJson() const {
    json::Writer out;
    out.string("text"_L1, text);
    out.string("tab"_L1, tab);
    out.number("date"_L1, date);
    return out.result();
}

std::optional<SharedList<Entry>> add(const QString &text, const QString &tab,
                                     const SharedList<Entry> &history, const QDateTime &now) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    const QString key = trimmed.normalized(QString::NormalizationForm_C);
    SharedList<Entry> result = history;
    // Stored texts are trimmed and NFC-normalised the same way as the key, so differing whitespace
    // or composition still counts as a duplicate.
    result.removeIf([&](const Entry &e) {
        return e.text.trimmed().normalized(QString::NormalizationForm_C) == key;
    });
    result.insert(0, Entry{trimmed, tab, Entry::fromDateTime(now)});
    // The new entry is at the front, so the oldest entries at the end go first. For example, 20
    // entries plus a new one drops the last.
    while (result.size() > limit)
        result.removeAt(result.size() - 1);
    return result;
}

} // namespace MagicHistory
