// What an agent reads of a project: the project object get_project answers with, each clip's
// object (only the settings that differ from a plain clip), track labels and colour texts.
// Written straight into a JsonWriter, keys in sorted order, so a large project costs its bytes
// and not a QJsonObject tree. Pure; any thread.
#pragma once

#include "model/JsonWriter.h"
#include "model/Project.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

namespace MCPTools {

// "V" or "A" and the 1-based position in that kind's list (V1 the bottom), "?" for no track.
QString trackName(const QUuid &trackID, const Project &project);
// "#RRGGBB" of components held to 0...1 (a component that is not finite counts as 0).
QString hexColor(double r, double g, double b);
QString uuidText(const QUuid &id);

// The lookups one description of many clips shares, made once per project.
struct ClipContext {
    explicit ClipContext(const Project &project);
    const Project &project;
    QHash<QUuid, QString> trackLabels;
    QHash<QUuid, QList<QUuid>> linked; // link id -> the first two clips holding it
    QHash<QUuid, const MediaAsset *> assets;
};

void writeClip(JsonWriter &out, const Clip &clip, const ClipContext &context);
// The project object: name, sequence, playhead, tracks (video top first, then A1 up), clips
// (by track label as text, then start), markers, in_out and captions.
void writeProject(JsonWriter &out, const Project &project, const QString &documentName,
                  double playhead);
QByteArray describeProject(const Project &project, const QString &documentName, double playhead);
// The reply after edits: one clip object per id that names a clip, in the ids' order.
QByteArray describeClips(const QList<QUuid> &ids, const Project &project);

} // namespace MCPTools
