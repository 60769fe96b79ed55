/*
 * Builds what a drag out of the library carries: the asset ids it names, the prefixed text that
 * encodes them or a solid or text generator, and the MIME data that holds that text twice.
 */
#include "ui/library/LibraryDrag.h"

#include "model/JsonCoding.h"
#include "ui/timeline/TimelineSurface.h"

#include <QMimeData>

using namespace Qt::Literals::StringLiterals;

QList<QUuid> libraryDragIDs(const QUuid &asset, bool picked, int pickedCount,
                            const IDSet &mediaSelection, const Project &project) {
    // A drag names the selection only when the dragged asset is picked among more than one picked
    // item.
    if (!(picked && pickedCount > 1))
        return {asset};
    QList<QUuid> ids;
    // Walking the project's assets, not the set, keeps the ids in project order.
    for (const MediaAsset &a : project.assets)
        if (mediaSelection.contains(a.id))
            ids.append(a.id);
    // The picks may all be folders or imports, which leaves no assets; the drag then falls back to
    // the dragged asset alone.
    return ids.isEmpty() ? QList<QUuid>{asset} : ids;
}

QString libraryDragText(const DragPayload &payload) {
    const QString prefix = QString::fromLatin1(TimelineSurface::libraryPrefix);
    switch (payload.kind) {
    case DragPayload::Kind::solid:
        return prefix + u"solid"_s;
    case DragPayload::Kind::text:
        return prefix + u"text"_s;
    case DragPayload::Kind::asset:
        break;
    }
    return libraryDragText(QList<QUuid>{payload.assetID});
}

QString libraryDragText(const QList<QUuid> &ids) {
    QStringList parts;
    for (const QUuid &id : ids)
        parts.append(json::uuidString(id));
    // An empty list gives the prefix alone.
    return QString::fromLatin1(TimelineSurface::libraryPrefix) + parts.join(u',');
}

std::unique_ptr<QMimeData> libraryDragData(const QString &text) {
    auto data = std::make_unique<QMimeData>();
    data->setText(text);
    // The same UTF-8 text goes under the library's own type, and the caller owns the returned
    // data.
    data->setData(QString::fromLatin1(TimelineSurface::libraryMimeType), text.toUtf8());
    return data;
}
