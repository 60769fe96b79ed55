// What a drag out of the library carries: "framewick:" followed by "solid", "text" or
// upper-case asset ids joined by ",", as plain text for other applications and under the
// library's own MIME type, which the timeline prefers (so a text dropped in from elsewhere never
// outranks it). Main thread only.
#pragma once

#include "editor/EditorTypes.h"
#include "model/Project.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>

class QMimeData;

// The ids a drag of `asset` names: the picked assets in project order when it is picked among
// several picked items, else the asset alone.
QList<QUuid> libraryDragIDs(const QUuid &asset, bool picked, int pickedCount,
                            const IDSet &mediaSelection, const Project &project);
QString libraryDragText(const DragPayload &payload);
QString libraryDragText(const QList<QUuid> &ids);
std::unique_ptr<QMimeData> libraryDragData(const QString &text);
