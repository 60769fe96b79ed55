// The second group's tool bodies (export and its status, media search, markers and in/out,
// effects, title style, transform, freeze, reverse, detach, duplicate, tracks and solids), one
// file per kind of work, and the readers only they share. Every editing body checks and builds
// inside the function it hands the edit gate, so a live call that waited for a show is checked
// again on the project it lands on. Main thread only.
#pragma once

#include "mcp/MCPToolKit.h"
#include "model/Rgba.h"

#include <QJsonValue>

#include <optional>

namespace MCPTools {

// Six hex digits after an optional "#", spaces and tabs around allowed; none for a value that
// is not a string; "Colors are hex, like #FF4A1C." for any other string. Alpha is always 1.
std::optional<RGBA> readHexColor(const QJsonValue &value);

// A requested time made valid on the project's frame grid: below 0 is 0. Beyond a day of
// timeline, or not finite, "<key> is too large.".
std::optional<double> frameTime(const QString &key, const QJsonObject &arguments,
                                const Project &project);

void exportMovie(const ToolCall &c, const Done &done);
void exportStatus(const ToolCall &c, const Done &done);
void searchMediaTool(const ToolCall &c, const Done &done);
void setMarker(const ToolCall &c, const Done &done);
void deleteMarkers(const ToolCall &c, const Done &done);
void setInOut(const ToolCall &c, const Done &done);
void setEffects(const ToolCall &c, const Done &done);
void setTransform(const ToolCall &c, const Done &done);
void setTitleStyle(const ToolCall &c, const Done &done);
void freezeFrame(const ToolCall &c, const Done &done);
void reverseClip(const ToolCall &c, const Done &done);
void detachAudio(const ToolCall &c, const Done &done);
void duplicateClip(const ToolCall &c, const Done &done);
void setTrack(const ToolCall &c, const Done &done);
void addSolid(const ToolCall &c, const Done &done);
void setSolidColor(const ToolCall &c, const Done &done);

// The reply after edits for `ids`, read from the project the call works on now.
QJsonArray clipsReply(const ToolCall &c, const QList<QUuid> &ids);

} // namespace MCPTools
