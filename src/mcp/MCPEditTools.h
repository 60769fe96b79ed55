// What the first group's editing tools share (placing and timing in MCPEditTools.cpp, captions,
// grades, levels and transitions beside it): optional times, the clips an edit of one clip
// reaches, and set_captions' wait. Each body checks its arguments against the project it is
// handed and builds its edits inside one check-and-build step that the edit path runs again
// when the project moved while the call waited, so every refusal holds for the project the
// edits land on. Answers read the project after the edits. Main thread only.
#pragma once

#include "mcp/MCPToolKit.h"

#include <QJsonObject>

#include <optional>

namespace MCPTools {

// An optional time argument: none when absent or not a number, "<key> is too large." when it
// is not finite or lies beyond a day.
std::optional<double> optionalSeconds(const QString &key, const QJsonObject &arguments);
// The ids of `clip`'s group that may change: it and its linked clips, less those on locked
// tracks, in the project's clip order.
QList<QUuid> affectedClipIDs(const QUuid &clip, const Project &project);
QList<QUuid> inClipOrder(const IDSet &ids, const Project &project);
// How long set_captions waits for the transcripts it needs, all of them together (90 s);
// tests shorten it.
double captionWaitSeconds();
void setCaptionWaitSeconds(double seconds);

} // namespace MCPTools
