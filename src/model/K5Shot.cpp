/*
 * Shot records with their draft history, the frame arithmetic for cutting a candidate into the
 * timeline, and the project edits that find, bind and adopt shots. Each saveDraft appends a
 * numbered version, moves draftHead to it and stamps a new draftWriteID. draftRevision hashes
 * those ids together with the texts, so callers pass back the revision they read and a stale one
 * is refused. preserveK5DraftHistory uses mergeDraftHistory to unite the histories of shots
 * present in both projects, and descends tests whether one history contains another.
 * applyK5Adoption either retargets a bound clip to the candidate asset or appends new clips at the
 * project end, then records the clip and the candidate on the shot.
 */
#include "K5Shot.h"
#include "K5ShotProject.h"

#include "SavedDocument.h"
#include "platform/Sha256.h"

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>

using namespace Qt::Literals::StringLiterals;

// Each edit error maps to one sentence. The empty string after the switch is reached only by a
// value outside the enum.
QString message(K5EditError error) {
    switch (error) {
    case K5EditError::needsOpenProject:
        return u"请先打开并保存目标工程。"_s;
    case K5EditError::wrongProject:
        return u"候选所属工程与当前工程不匹配。"_s;
    case K5EditError::missingShot:
        return u"目标镜头不存在。"_s;
    case K5EditError::missingClip:
        return u"请将镜头绑定到一个仍存在的视频或图片片段。"_s;
    case K5EditError::boundShot:
        return u"镜头已有片段绑定，请替换或重新绑定。"_s;
    case K5EditError::clipInUse:
        return u"此片段已绑定到其他镜头。"_s;
    case K5EditError::lockedTrack:
        return u"目标视频轨已锁定。"_s;
    case K5EditError::missingSourceAudio:
        return u"候选原片没有音轨。请改选「仅插入画面」。"_s;
    case K5EditError::lockedAudioTrack:
        return u"没有可写入的音轨。请添加或解锁音轨，或改选「仅插入画面」。"_s;
    case K5EditError::previouslyDetachedAudio:
        return u"该候选画面已采用，当前未链接候选原声。请在时间线中编辑音频。"_s;
    case K5EditError::changedDuringImport:
        return u"读取候选期间，目标镜头或片段已更改；请核对后再采用。"_s;
    case K5EditError::invalidVideo:
        return u"无法读取候选视频的有效画面或时长。"_s;
    case K5EditError::shortVideo:
        return u"候选的可用画面不足以保留片段的源入点、速度和时长。"_s;
    case K5EditError::insufficientTransition:
        return u"采用此候选会改变已有转场的画面或声音长度。"_s;
    case K5EditError::legacyReverse:
        return u"此片段使用旧版烘焙倒放媒体，请先解除旧倒放再替换。"_s;
    case K5EditError::couldNotSave:
        return u"镜头未成功保存到目标工程。"_s;
    }
    return {};
}

QString code(K5SemanticMode mode) {
    switch (mode) {
    case K5SemanticMode::text:
        return u"T2VA"_s;
    case K5SemanticMode::first:
        return u"I2VA"_s;
    case K5SemanticMode::last:
        return u"L2VA"_s;
    case K5SemanticMode::frames:
        return u"FL2VA"_s;
    case K5SemanticMode::references:
        return u"Ref2VA"_s;
    }
    return {};
}

QString label(K5SemanticMode mode) {
    switch (mode) {
    case K5SemanticMode::text:
        return u"纯文字"_s;
    case K5SemanticMode::first:
        return u"首帧"_s;
    case K5SemanticMode::last:
        return u"尾帧"_s;
    case K5SemanticMode::frames:
        return u"首尾帧"_s;
    case K5SemanticMode::references:
        return u"多模态参考"_s;
    }
    return {};
}

// Matches the raw text against code() of each listed mode, so code() and this function invert each
// other. Unknown text gives none.
std::optional<K5SemanticMode> semanticModeFromRaw(const QString &raw) {
    for (const K5SemanticMode mode : allK5SemanticModes)
        if (code(mode) == raw)
            return mode;
    return std::nullopt;
}

// --- Records ------------------------------------------------------------------------------

K5DraftVersion K5DraftVersion::fromJson(const json::Reader &in) {
    K5DraftVersion v;
    v.id = in.uuid("id"_L1);
    v.number = in.integer("number"_L1);
    v.title = in.string("title"_L1);
    v.prompt = in.string("prompt"_L1);
    v.plannedSeconds = in.optNumber("plannedSeconds"_L1);
    v.savedAt = in.optNumber("savedAt"_L1);
    v.restoredFrom = in.optUuid("restoredFrom"_L1);
    return v;
}

QJsonObject K5DraftVersion::toJson() const {
    json::Writer out;
    out.uuid("id"_L1, id);
    out.integer("number"_L1, number);
    out.string("title"_L1, title);
    out.string("prompt"_L1, prompt);
    out.optNumber("plannedSeconds"_L1, plannedSeconds);
    out.optNumber("savedAt"_L1, savedAt);
    out.optUuid("restoredFrom"_L1, restoredFrom);
    return out.result();
}

K5Shot K5Shot::fromJson(const json::Reader &in) {
    K5Shot s;
    s.id = in.uuid("id"_L1);
    s.title = in.string("title"_L1);
    s.prompt = in.string("prompt"_L1);
    s.clipID = in.optUuid("clipID"_L1);
    s.adoptedCandidateID = in.optUuid("adoptedCandidateID"_L1);
    // A review the reader cannot decode is kept as its raw object, so toJson can write it back
    // instead of dropping it.
    if (const auto review = in.optObject("referenceReview"_L1)) {
        try {
            s.referenceReview = K5ReferenceOrigin::fromJson(*review);
        } catch (const json::CodingError &) {
            s.unreadReferenceReview = review->object();
        }
    }
    s.plannedSeconds = in.optNumber("plannedSeconds"_L1);
    if (const auto archive = in.optArray("draftArchive"_L1)) {
        QList<K5DraftVersion> versions;
        versions.reserve(archive->size());
        for (const QJsonValue &v : *archive)
            versions.append(K5DraftVersion::fromJson(json::Reader(v, "draftArchive"_L1)));
        s.draftArchive = std::move(versions);
    }
    s.draftHead = in.optUuid("draftHead"_L1);
    s.draftWriteID = in.optUuid("draftWriteID"_L1);
    return s;
}

QJsonObject K5Shot::toJson() const {
    json::Writer out;
    out.uuid("id"_L1, id);
    out.string("title"_L1, title);
    out.string("prompt"_L1, prompt);
    out.optUuid("clipID"_L1, clipID);
    out.optUuid("adoptedCandidateID"_L1, adoptedCandidateID);
    // A decoded review takes precedence over a raw one, and only one of them is written under the
    // key.
    if (referenceReview)
        out.value("referenceReview"_L1, referenceReview->toJson());
    else if (unreadReferenceReview)
        out.value("referenceReview"_L1, *unreadReferenceReview);
    out.optNumber("plannedSeconds"_L1, plannedSeconds);
    if (draftArchive) {
        QJsonArray archive;
        for (const K5DraftVersion &v : *draftArchive)
            archive.append(v.toJson());
        out.value("draftArchive"_L1, archive);
    }
    out.optUuid("draftHead"_L1, draftHead);
    out.optUuid("draftWriteID"_L1, draftWriteID);
    return out.result();
}

// --- Drafts -------------------------------------------------------------------------------

namespace {

bool sameContent(const K5DraftVersion &v, const QString &title, const QString &prompt,
                 const std::optional<double> &planned) {
    // plannedSeconds is compared as an optional, so an unset value equals only another unset
    // value.
    return v.title == title && v.prompt == prompt && v.plannedSeconds == planned;
}

double nowSince2001() {
    // Converts milliseconds since 1970 to seconds, then shifts them to the 2001 reference the
    // records use.
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - json::referenceDateOffset;
}

// The revision's framing: the UTF-8 length in decimal, a colon, the bytes.
void appendRevisionField(QByteArray &to, QByteArrayView bytes) {
    // Twenty-four characters hold any 64-bit decimal. Example: "abc" appends "3:abc". The length
    // prefix keeps "a"+"bc" apart from "ab"+"c".
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, bytes.size()).ptr;
    to.append(digits, end - digits).append(':').append(bytes);
}

void appendRevisionUuid(QByteArray &to, const QUuid &id) {
    appendRevisionField(to, json::uuidString(id).toLatin1());
}

// "2025-03-01T08:05:09Z" for seconds since 2001 in UTC, whole seconds. Formatted by hand: a
// history of hundreds of versions would spend most of its time in QDateTime.
QString isoUtcText(double since2001) {
    // The value is floored before days are split off, so times before 1970 round down. For unix
    // -1, days is (-1 - 86399) / 86400 = -1 and second is 86399, the last second of the previous
    // day.
    const qint64 unix = qint64(std::floor(since2001 + json::referenceDateOffset));
    qint64 days = unix >= 0 ? unix / 86400 : (unix - 86399) / 86400;
    const qint64 second = unix - days * 86400;
    // Civil date from days since 1970-01-01 (proleptic Gregorian).
    days += 719468;
    // The 719468 shift counts days from a March-based start, so the leap day falls at the end of
    // each counted year. An era is a 400-year cycle of 146097 days.
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    const qint64 yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // mp counts months from March (0 is March, 11 is February). Values 0–9 map to months 3–12 and
    // 10–11 to months 1–2 of the next year, hence the +1 on the year.
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    const qint64 day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const qint64 month = mp < 10 ? mp + 3 : mp - 9;
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[40];
    const int n =
        std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                      (long long)year, (long long)month, (long long)day, (long long)(second / 3600),
                      (long long)(second / 60 % 60), (long long)(second % 60));
    return QString::fromLatin1(text, n);
}

} // namespace

// A shot with no stored history, or an empty one, reports one synthetic version 1 built from its
// live texts under currentVersionID(), with no save time.
QList<K5DraftVersion> K5Shot::draftVersions() const {
    if (draftArchive && !draftArchive->isEmpty())
        return *draftArchive;
    return {K5DraftVersion{currentVersionID(), 1, title, prompt, plannedSeconds, std::nullopt,
                           std::nullopt}};
}

QString K5Shot::draftRevision() const {
    QByteArray bytes;
    bytes.reserve(3 * 40 + title.size() * 3 + prompt.size() * 3 + 40);
    appendRevisionUuid(bytes, id);
    // A missing head or write id falls back to the shot id, so a shot that was never saved still
    // has a fixed revision.
    appendRevisionUuid(bytes, draftHead.value_or(id));
    appendRevisionUuid(bytes, draftWriteID.value_or(id));
    appendRevisionField(bytes, title.toUtf8());
    appendRevisionField(bytes, prompt.toUtf8());
    // The planned length enters as the decimal of its bit pattern, so only bit-identical doubles
    // give equal text. An unset length gives the empty field "0:", which differs from every value.
    if (plannedSeconds) {
        char digits[24];
        const auto end =
            std::to_chars(digits, digits + sizeof digits, std::bit_cast<quint64>(*plannedSeconds))
                .ptr;
        appendRevisionField(bytes, QByteArrayView(digits, end - digits));
    } else {
        appendRevisionField(bytes, {});
    }
    // Hex SHA-256 of the six framed fields, taken in this order.
    return Sha256::hex(bytes);
}

bool K5Shot::saveDraft(const QString &newTitle, const QString &newPrompt,
                       const std::optional<double> &newPlanned, const QString &expectedRevision,
                       const std::optional<QUuid> &restoredFrom, K5Problem *problem) {
    const auto refuse = [problem](const QString &why) {
        if (problem)
            *problem = {why};
        return false;
    };
    // The stale-revision check runs first, so a caller holding an old read gets that sentence even
    // when its input is also invalid.
    if (draftRevision() != expectedRevision)
        return refuse(K5DraftText::staleRevision);
    if (newTitle.trimmed().isEmpty())
        return refuse(K5DraftText::blankTitle);
    if (!isValidPlannedSeconds(newPlanned))
        return refuse(K5DraftText::badPlannedSeconds);
    // An unchanged save without restoredFrom succeeds without adding a version. A restore always
    // adds one, even when the texts are identical.
    if (!restoredFrom && newTitle == title && newPrompt == prompt && newPlanned == plannedSeconds)
        return true;
    QList<K5DraftVersion> versions = draftVersions();
    const QUuid head = currentVersionID();
    const auto current = std::find_if(versions.cbegin(), versions.cend(),
                                      [&](const K5DraftVersion &v) { return v.id == head; });
    // The head version must exist and match the shot's live texts; otherwise the archive and the
    // live texts disagree, and nothing is saved.
    if (current == versions.cend() || !sameContent(*current, title, prompt, plannedSeconds))
        return refuse(K5DraftText::archiveMismatch);
    // Numbering continues from the largest number present, not from the count: versions 1, 2 and 5
    // give 6.
    qint64 largest = 0;
    for (const K5DraftVersion &v : versions)
        largest = std::max(largest, v.number);
    K5DraftVersion added{QUuid::createUuid(), largest + 1,    newTitle,    newPrompt,
                         newPlanned,          nowSince2001(), restoredFrom};
    versions.append(added);
    draftArchive = std::move(versions);
    draftHead = added.id;
    // A new write id changes the revision even when a later save returns to earlier texts.
    draftWriteID = QUuid::createUuid();
    title = newTitle;
    prompt = newPrompt;
    plannedSeconds = newPlanned;
    return true;
}

void K5Shot::mergeDraftHistory(const K5Shot &other) {
    // When neither shot stores an archive, this shot is left as it is.
    if (!draftArchive && !other.draftArchive)
        return;
    const QUuid head = currentVersionID();
    QList<K5DraftVersion> merged = draftVersions();
    QSet<QUuid> ids;
    ids.reserve(merged.size());
    for (const K5DraftVersion &v : merged)
        ids.insert(v.id);
    // Versions are united by id, and for a shared id this shot's copy is kept.
    for (const K5DraftVersion &v : other.draftVersions())
        if (!ids.contains(v.id)) {
            merged.append(v);
            ids.insert(v.id);
        }
    // stable_sort keeps ties in their current order, so when both sides hold the same number, this
    // shot's version stays first.
    std::stable_sort(
        merged.begin(), merged.end(),
        [](const K5DraftVersion &a, const K5DraftVersion &b) { return a.number < b.number; });
    draftArchive = std::move(merged);
    draftHead = head;
    // The head stays this shot's. The write id is taken from `other` only when both heads agree;
    // otherwise a new one is stamped, which changes draftRevision.
    draftWriteID =
        head == other.currentVersionID() ? other.draftWriteID : std::optional(QUuid::createUuid());
}

// True when every version of `other` is in this history and this history's copy of other's head
// still has other's live texts. Example: history [1, 2, 3] descends from other [1, 2] with head 2
// if version 2 matches other's title, prompt and length.
bool K5Shot::descends(const K5Shot &other) const {
    const QList<K5DraftVersion> mine = draftVersions();
    QSet<QUuid> known;
    known.reserve(mine.size());
    for (const K5DraftVersion &v : mine)
        known.insert(v.id);
    for (const K5DraftVersion &v : other.draftVersions())
        if (!known.contains(v.id))
            return false;
    const QUuid theirHead = other.currentVersionID();
    return std::any_of(mine.cbegin(), mine.cend(), [&](const K5DraftVersion &v) {
        return v.id == theirHead && sameContent(v, other.title, other.prompt, other.plannedSeconds);
    });
}

QJsonObject K5Shot::historyJSON() const {
    // Objects are made first and appended after: appended one by one as they are filled, the
    // array copies every prompt into its own storage again as it grows.
    QList<QJsonValue> made;
    const QList<K5DraftVersion> all = draftVersions();
    made.reserve(all.size());
    for (const K5DraftVersion &v : all) {
        QJsonObject o{{"id"_L1, json::uuidString(v.id)},
                      {"version"_L1, v.number},
                      {"title"_L1, v.title},
                      {"prompt"_L1, v.prompt}};
        if (v.plannedSeconds)
            o.insert("planned_seconds"_L1, *v.plannedSeconds);
        if (v.restoredFrom)
            o.insert("restored_from"_L1, json::uuidString(*v.restoredFrom));
        // Only finite save times are formatted; the others are left out of the entry.
        if (v.savedAt && std::isfinite(*v.savedAt))
            o.insert("saved_at"_L1, isoUtcText(*v.savedAt));
        made.append(o);
    }
    QJsonArray versions;
    for (const QJsonValue &v : made)
        versions.append(v);
    return {{"shot_id"_L1, json::uuidString(id)},
            {"draft_revision"_L1, draftRevision()},
            {"current_version_id"_L1, json::uuidString(currentVersionID())},
            {"versions"_L1, versions}};
}

// --- Cut-in -------------------------------------------------------------------------------

std::optional<double> K5Shot::plannedCutInSeconds() const {
    // An explicit plan takes precedence; otherwise the length of the reviewed segment is used, so
    // start 2.5 and end 6.0 give 3.5 s. Without either there is none.
    if (plannedSeconds)
        return plannedSeconds;
    if (referenceReview)
        return referenceReview->end - referenceReview->start;
    return std::nullopt;
}

// Available frames are floor(d·f) with a 1e-7 tolerance, so 2.9999999 counts as 3. Without a plan,
// all of them are used. A plan is rounded to whole frames, at least one: f 24 and plan 3.51 give
// round(84.24) = 84, which is 3.5 s. A plan needing more frames than are available is refused.
std::optional<double> K5Shot::cutInSeconds(double d, double f, K5Problem *problem) const {
    const auto refuse = [problem](K5Problem why) -> std::optional<double> {
        if (problem)
            *problem = std::move(why);
        return std::nullopt;
    };
    if (!(std::isfinite(f) && f > 0) || !(std::isfinite(d) && d > 0))
        return refuse(::problem(K5EditError::invalidVideo));
    const double available = std::floor(d * f + 1e-7);
    if (available < 1)
        return refuse(::problem(K5EditError::shortVideo));
    const auto planned = plannedCutInSeconds();
    if (!planned)
        return available / f;
    if (!(std::isfinite(*planned) && *planned > 0))
        return refuse({u"镜头计划时长无效，请核对后再采用。"_s});
    const double frames = std::max(std::round(f * *planned), 1.0);
    if (!std::isfinite(frames) || frames > available)
        return refuse({u"候选可用画面短于计划剪入时长；请换原片或明确修改计划。"_s});
    return frames / f;
}

// --- Submission check ---------------------------------------------------------------------

std::optional<K5SubmittedDraft>
K5SubmittedDraft::verified(const QString &documentPath, const QUuid &projectID, const QUuid &shotID,
                           const QString &prompt, const std::optional<QString> &expectedRevision,
                           K5Problem *problem) {
    QString error, detail;
    // Reads the saved document from disk; the error and a non-empty detail are joined with a
    // space.
    const auto document = SavedDocument::read(documentPath, &error, &detail);
    if (!document) {
        if (problem)
            *problem = {detail.isEmpty() ? error : error + u' ' + detail};
        return std::nullopt;
    }
    const Project &p = document->project;
    const K5Shot *shot = nullptr;
    if (p.k5Shots)
        for (const K5Shot &s : *p.k5Shots)
            if (s.id == shotID) {
                shot = &s;
                break;
            }
    // Checks the file, not memory. A wrong project id, a missing shot, a changed prompt or a
    // revision differing from the expected one all give the same sentence. Without
    // expectedRevision, the revision is not compared.
    if (p.k5ProjectID != projectID || !shot || shot->prompt != prompt ||
        (expectedRevision && shot->draftRevision() != *expectedRevision)) {
        if (problem)
            *problem = {K5DraftText::submittedMismatch};
        return std::nullopt;
    }
    // The file's current version id and revision, as a later check will expect them.
    return K5SubmittedDraft{shot->currentVersionID(), shot->draftRevision()};
}

// --- Shots in a project -------------------------------------------------------------------

namespace {

template <class T> std::optional<T> refusedWith(K5Problem *problem, K5Problem why) {
    if (problem)
        *problem = std::move(why);
    return std::nullopt;
}

} // namespace

// Returns the first match in list order, and none when the project has no shot list.
std::optional<qsizetype> k5ShotIndex(const Project &project, const QUuid &id) {
    if (!project.k5Shots)
        return std::nullopt;
    for (qsizetype i = 0; i < project.k5Shots->size(); ++i)
        if ((*project.k5Shots)[i].id == id)
            return i;
    return std::nullopt;
}

std::optional<K5Shot> k5Shot(const Project &project, const QUuid &id, K5Problem *problem) {
    if (const auto i = k5ShotIndex(project, id))
        return (*project.k5Shots)[*i];
    return refusedWith<K5Shot>(problem, ::problem(K5EditError::missingShot));
}

std::optional<Clip> k5BindableClip(const Project &project, const std::optional<QUuid> &id,
                                   K5Problem *problem) {
    if (!id)
        return refusedWith<Clip>(problem, ::problem(K5EditError::missingClip));
    const Clip *clip = project.findClip(*id);
    // The clip must exist, be a video or image clip, sit on a video track, and that track must be
    // unlocked. The first three failures share missingClip.
    if (!clip || (clip->kind != ClipKind::video && clip->kind != ClipKind::image))
        return refusedWith<Clip>(problem, ::problem(K5EditError::missingClip));
    const bool onVideoTrack = std::any_of(project.videoTracks.begin(), project.videoTracks.end(),
                                          [&](const Track &t) { return t.id == clip->trackID; });
    if (!onVideoTrack)
        return refusedWith<Clip>(problem, ::problem(K5EditError::missingClip));
    if (project.isTrackLocked(clip->trackID))
        return refusedWith<Clip>(problem, ::problem(K5EditError::lockedTrack));
    return *clip;
}

// The audio partner must share both the link id and the asset; the first one in clip order is
// returned.
std::optional<Clip> k5LinkedAudio(const Project &project, const Clip &picture) {
    if (!picture.linkID)
        return std::nullopt;
    for (const Clip &c : project.clips)
        if (c.kind == ClipKind::audio && c.linkID == picture.linkID && c.assetID == picture.assetID)
            return c;
    return std::nullopt;
}

void preserveK5DraftHistory(Project &project, const Project &replaced) {
    if (!project.k5Shots || !replaced.k5Shots)
        return;
    QHash<QUuid, qsizetype> theirs;
    // Filled from the end, so for a repeated id each later insert replaces the higher index.
    for (qsizetype i = replaced.k5Shots->size() - 1; i >= 0; --i)
        theirs.insert((*replaced.k5Shots)[i].id, i); // the first of a repeated id wins
    for (qsizetype i = 0; i < project.k5Shots->size(); ++i) {
        const auto it = theirs.constFind((*project.k5Shots)[i].id);
        if (it == theirs.constEnd())
            continue;
        K5Shot merged = (*project.k5Shots)[i];
        merged.mergeDraftHistory((*replaced.k5Shots)[*it]);
        // Only shots that changed are detached from the copies that share them.
        if (!(merged == (*project.k5Shots)[i]))
            project.k5Shots->replace(i, std::move(merged));
    }
}

QString cutInSummary(const K5Shot &shot, const Project &project) {
    // A bound shot reports the clip's current duration, or says the bound clip is gone.
    if (shot.clipID) {
        if (const Clip *clip = project.findClip(*shot.clipID))
            return u"剪入 %1 秒（保留现有裁点）"_s.arg(clip->duration, 0, 'f', 2);
        return u"原绑定片段已移除"_s;
    }
    const auto seconds = shot.plannedCutInSeconds();
    if (!seconds)
        return u"剪入整条候选"_s;
    const double fps = project.fps;
    if (!(std::isfinite(*seconds) && *seconds > 0) || !(std::isfinite(fps) && fps > 0))
        return u"剪入计划待核对"_s;
    // Uses the same rounding as cutInSeconds: 3.51 s at 24 fps shows 3.50. The tag tells an
    // explicit plan from a reviewed segment length.
    const double frames = std::max(std::round(*seconds * fps), 1.0);
    return u"剪入 %1 秒（%2）"_s.arg(frames / fps, 0, 'f', 2)
        .arg(shot.plannedSeconds ? u"导演计划"_s : u"参考切点"_s);
}

K5AdoptionExpectation::K5AdoptionExpectation(K5Shot s, const Project &project, QString sum)
    : shot(std::move(s)), checksum(std::move(sum)) {
    // The bound clip is captured when the expectation is built and stays unset for an unbound
    // shot.
    if (shot.clipID)
        clip = project.clip(*shot.clipID);
}

std::optional<QString> K5AdoptionExpectation::normalizedChecksum() const {
    // Upper-case input is accepted by lowering it first; anything but 64 hexadecimal digits gives
    // none.
    const QString c = checksum.toLower();
    if (c.size() != 64)
        return std::nullopt;
    for (const QChar ch : c)
        if (!((ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f')))
            return std::nullopt;
    return c;
}

std::optional<QUuid> applyK5Adoption(Project &project, const MediaAsset &asset, const K5Shot &shot,
                                     const QUuid &candidateID, bool insert, bool includeAudio,
                                     K5Problem *problem) {
    using Result = std::optional<QUuid>;
    const auto refuse = [problem](K5EditError e) {
        return refusedWith<QUuid>(problem, ::problem(e));
    };
    const auto shotAt = k5ShotIndex(project, shot.id);
    if (!shotAt)
        return refuse(K5EditError::missingShot);
    const double fps = project.fps;
    // The asset and the frame rate are checked before anything is added to the project.
    if (asset.kind != MediaKind::video || !(std::isfinite(asset.duration) && asset.duration > 0) ||
        asset.width < 1 || asset.height < 1 || !(std::isfinite(fps) && fps > 0))
        return refuse(K5EditError::invalidVideo);
    // The asset is appended only when its id is not yet in the project.
    if (!project.findAsset(asset.id))
        project.assets.append(asset);

    QUuid result;
    if (!insert) {
        const auto clip = k5BindableClip(project, shot.clipID, problem);
        if (!clip)
            return std::nullopt;
        if (clip->reversedFrom)
            return refuse(K5EditError::legacyReverse);
        const double s = clip->sourceStart;
        // A frozen clip uses only its start frame, so only sourceStart has to fall inside the new
        // asset.
        const double length = clip->isFrozen() ? 0.0 : clip->sourceLength();
        // The clip's source range must fit in the candidate within 1e-7 s: start 2 and length 3
        // need a duration of at least 5.
        if (!(s >= 0 && s < asset.duration && std::isfinite(s + length) &&
              s + length <= asset.duration + 1e-7))
            return refuse(K5EditError::shortVideo);
        // The transition plan is taken before the clip changes and compared afterwards, so a swap
        // that alters any transition is refused.
        const TransitionPlan before = project.transitionPlan(*clip);
        const auto index = project.clipIndex(clip->id);
        if (!index)
            return refuse(K5EditError::missingClip);
        Clip &changed = project.clips.edit(*index);
        changed.kind = ClipKind::video;
        changed.assetID = asset.id;
        if (!(project.transitionPlan(project.clips[*index]) == before))
            return refuse(K5EditError::insufficientTransition);
        // Replacing keeps the clip's id, timing and trims; only its kind and asset change.
        result = clip->id;
    } else {
        if (shot.clipID)
            return refuse(K5EditError::boundShot);
        const Track *picture = nullptr;
        for (const Track &t : project.videoTracks)
            if (!t.locked) {
                picture = &t;
                break;
            }
        if (!picture)
            return refuse(K5EditError::lockedTrack);
        const auto length = shot.cutInSeconds(asset.duration, fps, problem);
        if (!length)
            return std::nullopt;
        // The start is the project end rounded up to a whole frame. A 10.02 s project at 24 fps
        // gives ceil(240.48) = 241 frames, about 10.0417 s. The 1e-7 stops an end already on a
        // frame from moving on by one.
        const double start = std::ceil(project.duration() * fps - 1e-7) / fps;
        Clip clip(picture->id, ClipKind::video, start, *length);
        clip.assetID = asset.id;
        if (!includeAudio) {
            project.clips.append(clip);
        } else {
            if (!asset.hasAudio)
                return refuse(K5EditError::missingSourceAudio);
            const Track *heard = nullptr;
            const Track *firstUsable = nullptr;
            // Prefers the first unlocked track that isAudible accepts and falls back to the first
            // unlocked track.
            for (const Track &t : project.audioTracks) {
                if (t.locked)
                    continue;
                if (!firstUsable)
                    firstUsable = &t;
                if (project.isAudible(t)) {
                    heard = &t;
                    break;
                }
            }
            const Track *sound = heard ? heard : firstUsable;
            if (!sound)
                return refuse(K5EditError::lockedAudioTrack);
            // Picture and sound share one new link id, which is the pairing k5LinkedAudio looks
            // for.
            clip.linkID = QUuid::createUuid();
            Clip audio(sound->id, ClipKind::audio, start, *length);
            audio.assetID = asset.id;
            audio.linkID = clip.linkID;
            project.clips.append(clip);
            project.clips.append(audio);
        }
        result = clip.id;
    }
    // The shot is reached again through its earlier index, then bound to the resulting clip and
    // tagged with the candidate.
    K5Shot &bound = project.k5Shots->edit(*shotAt);
    bound.clipID = result;
    bound.adoptedCandidateID = candidateID;
    return Result(result);
}
