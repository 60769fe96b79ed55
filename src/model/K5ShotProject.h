// The shots of a project: lookups, the merge of draft histories that undo and redo use, the
// cut-in description, the expectation a caller offers a take under, and placing a take into
// the project. Pure functions of project values; any thread. Failures give none (false)
// with the sentence in `problem`.
#pragma once

#include "K5Shot.h"
#include "Project.h"

// The first shot with `id`; missingShot when the list is unset or lacks it.
std::optional<K5Shot> k5Shot(const Project &project, const QUuid &id, K5Problem *problem = nullptr);
// The position of the first shot with `id`.
std::optional<qsizetype> k5ShotIndex(const Project &project, const QUuid &id);
// The video or image clip on an unlocked video track a shot may be bound to; missingClip or
// lockedTrack otherwise.
std::optional<Clip> k5BindableClip(const Project &project, const std::optional<QUuid> &id,
                                   K5Problem *problem = nullptr);
// The first audio clip sharing the picture's link and asset.
std::optional<Clip> k5LinkedAudio(const Project &project, const Clip &picture);

// Keeps every draft version of `replaced`'s shots in `project`'s shots of the same id.
void preserveK5DraftHistory(Project &project, const Project &replaced);

// One line saying what adopting a take for `shot` will cut in.
QString cutInSummary(const K5Shot &shot, const Project &project);

// What a caller saw when it offered a candidate take: the shot, its bound clip then, and the
// file's digest recorded when it was received. Callers holding a recorded digest always
// pass one, so the adoption proves the file is still the one received.
struct K5AdoptionExpectation {
    K5Shot shot;
    std::optional<Clip> clip;
    QString checksum; // as recorded, case unchanged

    K5AdoptionExpectation(K5Shot shot, const Project &project, QString checksum);
    // The checksum in lower case when it is 64 hexadecimal digits (either case), else none.
    std::optional<QString> normalizedChecksum() const;
};

inline const QString k5MissingDigestText = QStringLiteral("候选原片缺少有效摘要。");
inline const QString k5DigestMismatchText =
    QStringLiteral("选中原片与收片时的摘要不符，请恢复原片。");

// Registers `asset`, switches the picture of the shot's bound clip to it (or, inserting, cuts
// it in at the end of the timeline, with its sound when asked) and binds the shot to the clip
// that now shows the take, whose id it returns. On refusal `project` may hold the registered
// asset: callers work on a copy and drop it.
std::optional<QUuid> applyK5Adoption(Project &project, const MediaAsset &asset, const K5Shot &shot,
                                     const QUuid &candidateID, bool insert, bool includeAudio,
                                     K5Problem *problem = nullptr);
