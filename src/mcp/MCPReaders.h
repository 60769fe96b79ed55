// How tools read their arguments and find what an agent names: numbers (a value of the wrong
// JSON type counts as absent), times (bounded, so a step can't make the project unsavable),
// clips, library items and tracks by their labels, with the sentences a refusal answers.
// Main thread, inside a tool call.
#pragma once

#include "magic/MagicEdit.h"
#include "model/Project.h"

#include <QColor>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class EditorModel;
class MCPDraft;

namespace MCPTools {

// Times an agent gives are refused beyond a day of timeline (seconds).
constexpr double maxAgentSeconds = 86400;

// The project a call works on: a copy of the draft's, else the tab's.
Project currentProject(const EditorModel *model, const MCPDraft *draft);

std::optional<double> number(const QJsonValue &value);
std::optional<double> number(const QString &key, const QJsonObject &arguments);
// A JSON number without a fraction that a 64-bit integer holds.
std::optional<qint64> wholeNumber(const QString &key, const QJsonObject &arguments);
std::optional<QString> string(const QString &key, const QJsonObject &arguments);
std::optional<bool> boolean(const QString &key, const QJsonObject &arguments);
// The number under `key`; "<key> is needed, in seconds." without one, "<key> is too large."
// beyond a day either way.
double seconds(const QString &key, const QJsonObject &arguments);
std::optional<double> clamped(std::optional<double> value, double low, double high);
std::optional<double> captionSize(std::optional<double> value);
// The nearest standard rate (a tie goes to the lower), 30 for 1 or less; none stays none.
std::optional<double> frameRate(std::optional<double> value);
double standardFrameRate(double fps);

QList<QUuid> clipIDs(const QJsonArray &texts);
QUuid existingClipID(const QString &text, const Project &project);
QList<double> numbers(const QJsonArray &values);
QList<QUuid> mapped(const QList<QUuid> &ids, const QHash<QUuid, QUuid> &table);
QStringList lookNames();

// A text that reads as a UUID in either case, with hyphens.
std::optional<QUuid> uuid(const QString &text);

Clip requireClip(const QJsonObject &arguments, const Project &project);
MediaAsset requireAsset(const QJsonObject &arguments, const Project &project);
QUuid trackID(const QString &label, TrackKind kind, const Project &project);

// The edit that appends a track of `kind` with `id` ("Add video track", "Add audio track").
MagicEdit addTrackEdit(TrackKind kind, const QUuid &id);
void appendTrack(Project &project, TrackKind kind, const QUuid &id);
// The sequence settings a set_sequence step writes; always locks the settings.
void applySequence(Project &project, std::optional<std::pair<qint64, qint64>> size,
                   std::optional<double> fps, std::optional<bool> hdr);

// The colour an agent's cursor and dot are drawn in: fixed for the known agents, else a hue
// from the name's 64-bit FNV-1a hash.
QColor agentColor(const QString &name);

} // namespace MCPTools
