// The local command that puts more library media onto the current edit ("add 3 clips at the
// end", "add a clip before the second clip"): reading the request (whether it applies, how
// many, which media, where) and planning the ripple insert. Pure; main thread.
#pragma once

#include "magic/LocalOutcome.h"
#include "magic/MagicMention.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>

namespace LocalAdd {

struct Spot {
    double time = 0; // before frame snapping
    QString label;
};

// The most clips one request adds.
inline constexpr int maxCount = 20;

bool handles(const QString &request, const Project &project);
int count(const QString &request);
Spot spot(const QString &request, const QString &typed, const MagicPointers &pointers,
          const Project &project);
QList<QUuid> mediaAsked(const MagicMention::Found &mention, const QString &typed,
                        const QList<MagicMention::FolderLabel> &folders);
// Lower-cased, cut at every character that is neither a letter nor a number.
QStringList words(const QString &text);
std::optional<Spot> spotAround(const QList<Clip> &clips, const QString &label, bool before);
bool isOnFirstVideoTrack(const Clip &clip, const Project &project);
bool trackIsFree(const QUuid &track, const Project &project, double from, double to);
void addAudioTrack(Project &project, const QUuid &id);

LocalPointed::Outcome plan(const QString &request, const QString &typed,
                           const MagicPointers &pointers, const Project &project);

} // namespace LocalAdd
