// A planned shot of the project's storyboard with its numbered, append-only draft history,
// the draft revision every revising writer must present, the errors of shot edits and take
// adoption, and the generation modes a shot is generated in. Pure values; any thread.
#pragma once

#include "JsonCoding.h"
#include "K5Problem.h"
#include "K5Reference.h"

#include <QJsonObject>
#include <QList>
#include <QUuid>

#include <array>
#include <cmath>
#include <optional>

// The errors of shot edits and take adoption, each with one fixed message.
enum class K5EditError {
    needsOpenProject,
    wrongProject,
    missingShot,
    missingClip,
    boundShot,
    clipInUse,
    lockedTrack,
    missingSourceAudio,
    lockedAudioTrack,
    previouslyDetachedAudio,
    changedDuringImport,
    invalidVideo,
    shortVideo,
    insufficientTransition,
    legacyReverse,
    couldNotSave,
};

inline constexpr std::array<K5EditError, 16> allK5EditErrors{
    K5EditError::needsOpenProject,    K5EditError::wrongProject,
    K5EditError::missingShot,         K5EditError::missingClip,
    K5EditError::boundShot,           K5EditError::clipInUse,
    K5EditError::lockedTrack,         K5EditError::missingSourceAudio,
    K5EditError::lockedAudioTrack,    K5EditError::previouslyDetachedAudio,
    K5EditError::changedDuringImport, K5EditError::invalidVideo,
    K5EditError::shortVideo,          K5EditError::insufficientTransition,
    K5EditError::legacyReverse,       K5EditError::couldNotSave};

QString message(K5EditError error);
inline K5Problem problem(K5EditError error) { return {message(error)}; }

// The sentences of draft saves and shot edits that callers compare with.
namespace K5DraftText {
inline const QString staleRevision =
    QStringLiteral("镜头稿已被修改，请读取当前修订、比较内容后再保存。");
inline const QString blankTitle = QStringLiteral("镜头名称不能为空。");
inline const QString badPlannedSeconds = QStringLiteral("计划剪入时长必须是正数。");
inline const QString archiveMismatch =
    QStringLiteral("已存稿本与当前内容不匹配，请保留工程并核对。");
inline const QString submittedMismatch =
    QStringLiteral("投递文案与已保存的镜头稿不一致，请重新核对。");
inline const QString diskDraftChanged =
    QStringLiteral("磁盘上的镜头稿已更改，请重新打开工程核对。");
inline const QString noSuchVersion = QStringLiteral("此镜头中没有指定的历史稿本。");
inline const QString restoreStale = QStringLiteral("镜头稿已更新，请重新比较再恢复。");
inline const QString alreadyCurrent = QStringLiteral("该版本已是当前稿。");
} // namespace K5DraftText

// What a shot video is generated from. The code is the wire and JSON form (case-sensitive).
enum class K5SemanticMode { text, first, last, frames, references };

inline constexpr std::array<K5SemanticMode, 5> allK5SemanticModes{
    K5SemanticMode::text, K5SemanticMode::first, K5SemanticMode::last, K5SemanticMode::frames,
    K5SemanticMode::references};

QString code(K5SemanticMode mode);
QString label(K5SemanticMode mode);
// The mode whose code is exactly `raw`.
std::optional<K5SemanticMode> semanticModeFromRaw(const QString &raw);

// One saved draft of a shot.
struct K5DraftVersion {
    QUuid id;
    qint64 number = 1;
    QString title;
    QString prompt;
    std::optional<double> plannedSeconds;
    std::optional<double> savedAt; // seconds since 2001-01-01 UTC; none for a creation state
    std::optional<QUuid> restoredFrom;

    static K5DraftVersion fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const K5DraftVersion &, const K5DraftVersion &) = default;
};

// The draft a paid submission was made from.
struct K5SubmittedDraft {
    QUuid versionID;
    QString revision;
    friend bool operator==(const K5SubmittedDraft &, const K5SubmittedDraft &) = default;

    // Confirms against the document file (not the open project) that the shot's saved prompt
    // is `prompt` and, when given, that its revision is `expectedRevision`. Read and decoding
    // failures come back with their own sentence.
    static std::optional<K5SubmittedDraft> verified(const QString &documentPath,
                                                    const QUuid &projectID, const QUuid &shotID,
                                                    const QString &prompt,
                                                    const std::optional<QString> &expectedRevision,
                                                    K5Problem *problem = nullptr);
};

struct K5Shot {
    QUuid id;
    QString title;
    QString prompt;
    std::optional<QUuid> clipID;
    std::optional<QUuid> adoptedCandidateID;
    std::optional<K5ReferenceOrigin> referenceReview; // set when written from a reference review
    std::optional<double> plannedSeconds;
    std::optional<QList<K5DraftVersion>> draftArchive;
    std::optional<QUuid> draftHead;
    std::optional<QUuid> draftWriteID;
    // A stored "referenceReview" that is not a readable record (a required key missing or of
    // another type), carried as is so a save loses nothing; `referenceReview` is then absent.
    // A record set in `referenceReview` takes its place.
    std::optional<QJsonObject> unreadReferenceReview;

    // Keys that are not field names are dropped.
    static K5Shot fromJson(const json::Reader &in);
    QJsonObject toJson() const;
    friend bool operator==(const K5Shot &, const K5Shot &) = default;

    // `draftHead`, or the shot's own id.
    QUuid currentVersionID() const { return draftHead.value_or(id); }
    // The archive when it holds a version; otherwise the live fields as version 1, which
    // stands for the creation state (no save date).
    QList<K5DraftVersion> draftVersions() const;
    // SHA-256 over the length-prefixed id, head, write token, title, prompt and planned
    // seconds' bit pattern: 64 lower-case hexadecimal digits.
    QString draftRevision() const;

    // The guarded save: false with the sentence in `problem`, the shot unchanged.
    bool saveDraft(const QString &title, const QString &prompt,
                   const std::optional<double> &plannedSeconds, const QString &expectedRevision,
                   const std::optional<QUuid> &restoredFrom = std::nullopt,
                   K5Problem *problem = nullptr);
    // Joins the history of `other` (the state this one replaces) into this shot.
    void mergeDraftHistory(const K5Shot &other);
    // True when this state (the open project's) knows every draft of `other` (the disk's)
    // and holds its current draft with the same content.
    bool descends(const K5Shot &other) const;

    // The reply of the shot history tool.
    QJsonObject historyJSON() const;

    // The planned seconds, else the reference span; not validated.
    std::optional<double> plannedCutInSeconds() const;
    // The length of a clip cut in from a candidate of `candidateDuration` at `fps`.
    std::optional<double> cutInSeconds(double candidateDuration, double fps,
                                       K5Problem *problem = nullptr) const;
};

// The one way a writer makes a planned length acceptable: finite and above 0.
inline bool isValidPlannedSeconds(const std::optional<double> &seconds) {
    return !seconds || (std::isfinite(*seconds) && *seconds > 0);
}
