/*
 * Reads the feed's JSON into update items, leaving out entries that can't be offered, and picks
 * the newest by version, then build. Only a document that isn't an object with an "items" array is
 * an error; bad entries are dropped without a word.
 */
#include "platform/update/UpdateFeed.h"

#include "platform/update/UpdateVersion.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace UpdateFeed {

UpdateFeedResult parse(const QByteArray &json) {
    UpdateFeedResult result;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (!doc.isObject() || !doc.object().value(u"items").isArray()) {
        result.error = QStringLiteral("The update feed could not be read.");
        return result;
    }
    for (const QJsonValue &value : doc.object().value(u"items").toArray()) {
        const QJsonObject o = value.toObject();
        UpdateItem item;
        item.version = o.value(u"version").toString().trimmed();
        // A numeric build such as 213 becomes "213"; a string build is trimmed.
        item.build = o.value(u"build").isDouble() ? QString::number(o.value(u"build").toInteger())
                                                  : o.value(u"build").toString().trimmed();
        item.url = QUrl(o.value(u"url").toString(), QUrl::StrictMode);
        // Bad base64 is not reported here; an empty result drops the item unless it is information
        // only.
        item.signature = QByteArray::fromBase64(o.value(u"signature").toString().toLatin1());
        if (o.value(u"changes").isString())
            item.changes = o.value(u"changes").toString();
        item.informationOnly = o.value(u"informationOnly").toBool();
        if (item.version.isEmpty())
            continue;
        if (!item.informationOnly && (!item.url.isValid() || item.signature.isEmpty()))
            continue;
        result.items.append(item);
    }
    return result;
}

std::optional<UpdateItem> newest(const QList<UpdateItem> &items) {
    std::optional<UpdateItem> best;
    // Only a strictly newer item replaces the best, so among equal releases the first in the list
    // wins.
    for (const UpdateItem &item : items)
        if (!best || UpdateVersion::isNewer(item.version, item.build, best->version, best->build))
            best = item;
    return best;
}

} // namespace UpdateFeed
