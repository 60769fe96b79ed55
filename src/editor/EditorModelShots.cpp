// Shot data on the open project: the project's identity, shot writes straight to the document
// file (each only after the file on disk has been found to be this project and to hold no
// newer shot draft), the shot edits, and adopting a generated take into the timeline.
#include "editor/EditLease.h"
#include "editor/EditorModel.h"
#include "editor/ShotDrafts.h"

#include "media/MediaLibrary.h"
#include "media/MediaStore.h"
#include "model/JsonText.h"
#include "model/SavedDocument.h"
#include "platform/CanonicalPath.h"
#include "platform/Sha256.h"
#include "platform/WorkPool.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QThreadPool>

#include <qcoro/qcorotask.h>

#include <coroutine>

using namespace Qt::Literals::StringLiterals;

namespace {

// Stores why in problem when a pointer is given, then returns result, a default T unless one is
// passed. failed(problem, why, false) gives false.
template <class T> T failed(K5Problem *problem, K5Problem why, T result = {}) {
    if (problem)
        *problem = std::move(why);
    return result;
}

} // namespace

std::optional<Project> EditorModel::readProject(const QString &path, K5Problem *problem) {
    QString error;
    auto document = SavedDocument::read(path, &error);
    // The read's error text becomes the problem.
    if (!document)
        return failed<std::optional<Project>>(problem, {error});
    return std::move(document->project);
}

bool EditorModel::verifyDocumentProjectID(const QString &path, const QUuid &expected,
                                          K5Problem *problem) {
    const auto project = readProject(path, problem);
    if (!project)
        return false;
    // A file without an ID also fails here, because an empty optional never equals a real expected
    // ID.
    if (project->k5ProjectID != expected)
        return failed(problem, ::problem(K5EditError::wrongProject), false);
    return true;
}

bool EditorModel::verifyOwnK5Document(const QString &path, const QUuid &expected,
                                      K5Problem *problem) {
    // The file is left unread only when the tab's own project already carries the ID and the file
    // is as the tab last saw it. Otherwise the file itself is read and checked.
    if (m_project.k5ProjectID == expected && documentIsAsLastSeen(path))
        return true;
    return verifyDocumentProjectID(path, expected, problem);
}

// Works on the raw JSON, so fields the model doesn't read survive the rewrite. A valid existing ID
// is returned without writing, a malformed one is refused rather than replaced, and a missing one
// is created and written atomically.
std::optional<QUuid> EditorModel::stampK5ProjectID(const QString &path, K5Problem *problem) {
    using Result = std::optional<QUuid>;
    const QString name = QFileInfo(path).fileName();
    const auto bytes = SavedDocument::readBytes(path);
    if (!bytes)
        return failed<Result>(problem, {u"Couldn't open "_s + name + u'.'});
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(*bytes, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failed<Result>(problem, {u"Couldn't open "_s + name + u'.'});
    QJsonObject envelope = doc.object();
    const QJsonValue projectValue = envelope.value("project"_L1);
    // A top level that isn't an object, or a project member that isn't one, is taken as a wrong
    // project rather than an unreadable file.
    if (!doc.isObject() || !projectValue.isObject())
        return failed<Result>(problem, ::problem(K5EditError::wrongProject));
    QJsonObject project = projectValue.toObject();
    if (project.contains("k5ProjectID"_L1)) {
        const QJsonValue id = project.value("k5ProjectID"_L1);
        if (const auto parsed = id.isString() ? json::parseUuid(id.toString()) : std::nullopt)
            return parsed;
        return failed<Result>(problem, ::problem(K5EditError::wrongProject));
    }
    const QUuid id = QUuid::createUuid();
    project.insert("k5ProjectID"_L1, json::uuidString(id));
    envelope.insert("project"_L1, project);
    if (!writeAtomically(path, JsonText::write(envelope, JsonText::Layout::pretty)))
        return failed<Result>(problem, {u"Couldn't save to "_s + name + u'.'});
    return id;
}

std::optional<QUuid> EditorModel::ensureK5ProjectID(K5Problem *problem) {
    // A pending save and a running show are settled first, so the stamp lands on the file as they
    // leave it.
    settleSave();
    settleLease();
    if (!m_fileURL || m_needsRestore || m_isBackground)
        return failed<std::optional<QUuid>>(problem, ::problem(K5EditError::needsOpenProject));
    // A project that already has an ID is returned with no file access at all.
    if (m_project.k5ProjectID)
        return m_project.k5ProjectID;
    const QString path = *m_fileURL;
    std::optional<QUuid> id;
    K5Problem why;
    // The lambda writes id and why by reference, and both are read right after this call.
    changeDocumentOnQueue(path, [&] { id = stampK5ProjectID(path, &why); });
    if (!id)
        return failed<std::optional<QUuid>>(problem, why);
    Project p = m_project;
    p.k5ProjectID = id;
    // Only the in-memory ID changes here, because the file already holds it.
    assignProject(std::move(p));
    return id;
}

bool EditorModel::saveK5Document(const QString &path, const QUuid &projectID,
                                 const std::function<void(Project &)> &adjusting,
                                 const std::function<bool(const Project &)> &verify,
                                 K5Problem *problem) {
    // A running show settles before anything is read, so its edits are in what is written.
    settleLease();
    if (!verifyOwnK5Document(path, projectID, problem))
        return false;
    if (!save(path, adjusting))
        return failed(problem, ::problem(K5EditError::couldNotSave), false);
    const auto reread = readProject(path, problem);
    if (!reread)
        return false;
    if (reread->k5ProjectID != projectID || (verify && !verify(*reread)))
        return failed(problem, ::problem(K5EditError::couldNotSave), false);
    return true;
}

bool EditorModel::writeK5Shot(const QUuid &id, K5Problem *problem) {
    const auto projectID = ensureK5ProjectID(problem);
    if (!projectID)
        return false;
    const auto index = k5ShotIndex(m_project, id);
    if (!m_fileURL || !index)
        return failed(problem, ::problem(K5EditError::missingShot), false);
    // Copied before the save, so the check compares against the shot as it stood when the write
    // began.
    const K5Shot live = (*m_project.k5Shots)[*index];
    return saveK5Document(
        *m_fileURL, *projectID, {},
        [live](const Project &p) {
            // Passes when any shot in the re-read file equals the live one.
            return p.k5Shots && std::any_of(p.k5Shots->begin(), p.k5Shots->end(),
                                            [&](const K5Shot &s) { return s == live; });
        },
        problem);
}

bool EditorModel::replaceK5Shot(const K5Shot &shot, const K5Shot &previous, K5Problem *problem) {
    settleSave();
    // Before the comparison: a show still running would otherwise commit over this write.
    settleLease();
    // The live edit is committed before the comparison, so previous is matched against the project
    // as it really stands.
    commitLiveEdit();
    const K5Problem changed = ::problem(K5EditError::changedDuringImport);
    if (!m_fileURL || m_isBackground || m_needsRestore || !m_project.k5ProjectID)
        return failed(problem, changed, false);
    const auto index = k5ShotIndex(m_project, previous.id);
    // previous must equal the current shot exactly. A caller holding an older copy is refused
    // instead of overwriting newer edits.
    if (!index || !((*m_project.k5Shots)[*index] == previous))
        return failed(problem, changed, false);

    const QString path = *m_fileURL;
    // A file as this tab last read or wrote it holds the tab's identity and earlier states of
    // its shots: drafts are only appended, and undo keeps them. Any other file is read.
    bool asLastSeen = false;
    std::optional<Project> onDisk;
    K5Problem why;
    // Runs on the autosave queue, so no queued write lands between the check and the read.
    autosaveQueue().sync([&] {
        asLastSeen = documentIsAsLastSeen(path);
        if (!asLastSeen)
            onDisk = readProject(path, &why);
    });
    if (!asLastSeen) {
        if (!onDisk)
            return failed(problem, why, false);
        if (onDisk->k5ProjectID != m_project.k5ProjectID)
            return failed(problem, ::problem(K5EditError::wrongProject), false);
        // A shot missing on disk passes. A disk shot that previous doesn't descend from holds a
        // newer draft, and the write is refused.
        if (const auto disk = k5ShotIndex(*onDisk, previous.id))
            if (!previous.descends((*onDisk->k5Shots)[*disk]))
                return failed(problem, K5Problem{K5DraftText::diskDraftChanged}, false);
    }

    const qsizetype i = *index;
    // The index was found in the tab's project. The size guard keeps the replacement from reaching
    // past the list of the project being saved.
    const bool saved = save(path, [i, shot](Project &p) {
        if (p.k5Shots && i < p.k5Shots->size())
            p.k5Shots->replace(i, shot);
    });
    if (!saved)
        return failed(problem, ::problem(K5EditError::couldNotSave), false);
    return true;
}

// --- Shot edits ---------------------------------------------------------------------------

std::optional<K5Shot> EditorModel::addK5Shot(const QString &title, const QString &prompt,
                                             const std::optional<double> &plannedSeconds,
                                             K5Problem *problem) {
    using Result = std::optional<K5Shot>;
    // Checks come after the ID is ensured. A whitespace-only title counts as blank, and the list
    // of shots is created on the first append.
    if (!ensureK5ProjectID(problem))
        return std::nullopt;
    if (title.trimmed().isEmpty())
        return failed<Result>(problem, {K5DraftText::blankTitle});
    if (!isValidPlannedSeconds(plannedSeconds))
        return failed<Result>(problem, {K5DraftText::badPlannedSeconds});
    K5Shot shot;
    shot.id = QUuid::createUuid();
    shot.title = title;
    shot.prompt = prompt;
    shot.plannedSeconds = plannedSeconds;
    const bool applied = commitEdit([&shot](Project &p) {
        if (!p.k5Shots)
            p.k5Shots = SharedList<K5Shot>();
        p.k5Shots->append(shot);
    });
    if (!applied)
        return failed<Result>(problem, ::problem(K5EditError::couldNotSave));
    return shot;
}

std::optional<QString> EditorModel::saveK5Draft(const K5Shot &shot, const QString &title,
                                                const QString &prompt,
                                                const std::optional<double> &plannedSeconds,
                                                const QString &expectedRevision,
                                                const std::optional<QUuid> &restoredFrom,
                                                K5Problem *problem) {
    // Works on a copy, and saveDraft refuses a stale expectedRevision through problem. A draft
    // identical to the shot writes nothing and returns the current revision.
    K5Shot copy = shot;
    if (!copy.saveDraft(title, prompt, plannedSeconds, expectedRevision, restoredFrom, problem))
        return std::nullopt;
    if (!(copy == shot) && !replaceK5Shot(copy, shot, problem))
        return std::nullopt;
    return copy.draftRevision();
}

std::optional<QString> EditorModel::editK5Shot(const QUuid &id, const QString &title,
                                               const QString &prompt,
                                               const QString &expectedRevision,
                                               K5Problem *problem) {
    // The shot is checked before ensureK5ProjectID, so a missing shot stamps no ID into the file.
    // It is then looked up again, because the ensure may replace the project, and its planned
    // seconds are kept.
    const auto before = k5Shot(m_project, id, problem);
    if (!before || !ensureK5ProjectID(problem))
        return std::nullopt;
    const auto shot = k5Shot(m_project, id, problem);
    if (!shot)
        return std::nullopt;
    return saveK5Draft(*shot, title, prompt, before->plannedSeconds, expectedRevision, std::nullopt,
                       problem);
}

std::optional<QString> EditorModel::editK5Shot(const QUuid &id, const QString &title,
                                               const QString &prompt,
                                               const std::optional<double> &plannedSeconds,
                                               const QString &expectedRevision,
                                               K5Problem *problem) {
    // Unlike the overload above, this one ensures the ID before it looks up the shot.
    if (!ensureK5ProjectID(problem))
        return std::nullopt;
    const auto shot = k5Shot(m_project, id, problem);
    if (!shot)
        return std::nullopt;
    return saveK5Draft(*shot, title, prompt, plannedSeconds, expectedRevision, std::nullopt,
                       problem);
}

std::optional<QString> EditorModel::restoreK5Shot(const QUuid &id, const QUuid &versionID,
                                                  const QString &expectedRevision,
                                                  K5Problem *problem) {
    using Result = std::optional<QString>;
    if (!ensureK5ProjectID(problem))
        return std::nullopt;
    // A missing shot and a missing version both report noSuchVersion. The revision must match, and
    // restoring the current version is refused.
    const auto shot = k5Shot(m_project, id);
    if (!shot)
        return failed<Result>(problem, {K5DraftText::noSuchVersion});
    const QList<K5DraftVersion> versions = shot->draftVersions();
    const auto version = std::find_if(versions.cbegin(), versions.cend(),
                                      [&](const K5DraftVersion &v) { return v.id == versionID; });
    if (version == versions.cend())
        return failed<Result>(problem, {K5DraftText::noSuchVersion});
    if (shot->draftRevision() != expectedRevision)
        return failed<Result>(problem, {K5DraftText::restoreStale});
    if (version->id == shot->currentVersionID())
        return failed<Result>(problem, {K5DraftText::alreadyCurrent});
    // The chosen version's id is passed as restoredFrom.
    return saveK5Draft(*shot, version->title, version->prompt, version->plannedSeconds,
                       expectedRevision, version->id, problem);
}

bool EditorModel::bindK5Shot(const QUuid &id, const QUuid &clipID, K5Problem *problem) {
    if (!ensureK5ProjectID(problem))
        return false;
    const auto shot = k5Shot(m_project, id, problem);
    if (!shot || !k5BindableClip(m_project, clipID, problem))
        return false;
    // Binding to the clip it already has succeeds with no edit.
    if (shot->clipID == clipID)
        return true;
    // The list exists, because the shot was found in it. A clip bound to any other shot is
    // refused.
    for (const K5Shot &s : *m_project.k5Shots)
        if (s.clipID == clipID)
            return failed(problem, ::problem(K5EditError::clipInUse), false);
    const auto index = k5ShotIndex(m_project, id);
    if (!index)
        return failed(problem, ::problem(K5EditError::missingShot), false);
    const qsizetype i = *index;
    const bool applied = commitEdit([i, clipID](Project &p) {
        K5Shot &s = p.k5Shots->edit(i);
        s.clipID = clipID;
        // The old adoption mark is dropped, so existingK5Adoption won't treat this clip as a
        // candidate's earlier adoption.
        s.adoptedCandidateID.reset();
    });
    if (!applied)
        return failed(problem, ::problem(K5EditError::couldNotSave), false);
    return true;
}

// --- Adopting a take ----------------------------------------------------------------------
// The road runs on the main thread and suspends only while the file is read into an asset and
// while it is digested; whatever changed meanwhile is checked again before the one edit, and
// from the re-check to the commit nothing suspends, so the copy that is committed is the
// project it replaces.

namespace {

// Awaits a completion handed to `start`: one that comes at once does not suspend.
template <class T> struct K5CompletionWait {
    // A wait's state holds its coroutine, whether it has suspended, and its value. The value is
    // set once, either by the completion or by the drop.
    struct State {
        std::coroutine_handle<> handle;
        bool suspended = false;
        std::optional<T> value;
    };
    // Shared by the copies of one completion; when the last goes uncalled (its source went
    // away, as a closed tab's store drops its reads), the wait ends on `loop` with `dropped`:
    // a wait that never ends keeps its coroutine frame for good.
    struct Completion {
        std::shared_ptr<State> state;
        MainLoop *loop = nullptr;
        std::optional<T> dropped;
        bool called = false;
        // Runs when the last copy of the completion callback is destroyed. If it was never called,
        // the dropped value is posted, and that resumes the wait only when no value came first and
        // the coroutine is suspended.
        ~Completion() {
            if (called || !loop || !dropped)
                return;
            loop->post([s = state, value = std::move(*dropped)]() mutable {
                if (s->value)
                    return;
                s->value = std::move(value);
                if (s->suspended)
                    s->handle.resume();
            });
        }
    };
    std::function<void(std::function<void(T)>)> start;
    std::shared_ptr<State> state = std::make_shared<State>();
    MainLoop *loop = nullptr;
    std::optional<T> dropped = std::nullopt;

    // The wait ends with `value` on `onLoop` should its completion be dropped uncalled.
    K5CompletionWait endingOnDrop(MainLoop *onLoop, T value) && {
        // The rvalue builder gives a wait an end when its completion is dropped. A wait built
        // without it has no dropped value.
        loop = onLoop;
        dropped.emplace(std::move(value));
        return std::move(*this);
    }

    // The wait always reaches await_suspend, so start runs from there.
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) {
        state->handle = handle;
        auto completion = std::make_shared<Completion>();
        completion->state = state;
        completion->loop = loop;
        completion->dropped = std::move(dropped);
        start([completion](T value) {
            completion->called = true;
            const std::shared_ptr<State> &s = completion->state;
            s->value = std::move(value);
            if (s->suspended)
                s->handle.resume();
        });
        // A completion called inside start has already set the value. The coroutine then goes on
        // without suspending, and the resume is skipped because suspended is still false.
        if (state->value)
            return false;
        state->suspended = true;
        return true;
    }
    // Valid only once a value has been set.
    T await_resume() { return std::move(*state->value); }
};

// The file's digest, computed on the work pool behind other work and handed back on `loop`.
K5CompletionWait<NativeMediaDigest::Result> k5DigestOf(MainLoop *loop, const QString &file) {
    // Queued at priority -1, and the result is posted to loop, so the completion runs on the main
    // thread.
    return {[loop, file](std::function<void(NativeMediaDigest::Result)> done) {
        workPool().start(
            [loop, file, done = std::move(done)] {
                NativeMediaDigest::Result result = NativeMediaDigest::file(file);
                loop->post([done, result] { done(result); });
            },
            -1);
    }};
}

// None when the file's digest is `expected` (a well-formed recorded digest); else why not.
QCoro::Task<std::optional<K5Problem>> k5VerifyDigest(MainLoop *loop, QString file,
                                                     std::optional<QString> expected) {
    // A missing expected digest refuses without hashing. A failed digest reports its own error,
    // and any other difference is a mismatch.
    if (!expected)
        co_return K5Problem{k5MissingDigestText};
    // Named, not a temporary of the co_await: the compiler must keep it for the suspension.
    K5CompletionWait<NativeMediaDigest::Result> hashing = k5DigestOf(loop, file);
    const NativeMediaDigest::Result digest = co_await hashing;
    if (!digest.ok())
        co_return K5Problem{digest.error};
    if (digest.digest != *expected)
        co_return K5Problem{k5DigestMismatchText};
    co_return std::nullopt;
}

// An adoption holds a clip, a problem and a cancelled flag. A refusal carries a problem with no
// clip, and a cancellation carries only the flag.
K5Adoption k5Refused(K5Problem why) { return {std::nullopt, std::move(why), false}; }
K5Adoption k5Refused(K5EditError error) { return k5Refused(problem(error)); }
K5Adoption k5Cancelled() { return {std::nullopt, {}, true}; }

} // namespace

QCoro::Task<K5Adoption>
EditorModel::adoptK5Candidate(K5Candidate candidate, std::optional<K5AdoptionExpectation> expecting,
                              K5CancelToken cancel) {
    // Adopt means insert is false: the shot must already have a bindable clip.
    return placeK5Candidate(std::move(candidate), std::move(expecting), false, false,
                            std::move(cancel));
}

QCoro::Task<K5Adoption>
EditorModel::insertK5Candidate(K5Candidate candidate,
                               std::optional<K5AdoptionExpectation> expecting, bool includeAudio,
                               K5CancelToken cancel) {
    // Insert means the shot must not be bound yet. includeAudio is passed along.
    return placeK5Candidate(std::move(candidate), std::move(expecting), true, includeAudio,
                            std::move(cancel));
}

QCoro::Task<K5Adoption>
EditorModel::placeK5Candidate(K5Candidate candidate, std::optional<K5AdoptionExpectation> expecting,
                              bool insert, bool includeAudio, K5CancelToken cancel) {
    // `this` is touched after a suspension only once `self` says the tab is still there.
    QPointer<EditorModel> self(this);
    // The loop pointer stays with the coroutine, because after a suspension the model may be gone.
    MainLoop *loop = &mainLoop();
    // A null token is never cancelled.
    const auto cancelled = [cancel] { return cancel && cancel->load(); };
    K5Problem why;

    if (!m_fileURL || m_needsRestore || m_isBackground ||
        m_project.k5ProjectID != candidate.projectID)
        co_return k5Refused(K5EditError::wrongProject);
    if (!candidate.file.isLocalFile() || candidate.file.toLocalFile().isEmpty())
        co_return k5Refused(K5EditError::invalidVideo);
    // Canonical forms let asset paths and the recheck match however the paths were spelled.
    const QString document = CanonicalPath::of(*m_fileURL);
    const QString file = CanonicalPath::of(candidate.file.toLocalFile());
    if (!verifyOwnK5Document(document, candidate.projectID, &why))
        co_return k5Refused(why);
    const auto shotAtStart = k5Shot(m_project, candidate.shotID, &why);
    if (!shotAtStart)
        co_return k5Refused(why);
    const auto clipOf = [](const Project &p, const K5Shot &shot) {
        return shot.clipID ? p.clip(*shot.clipID) : std::nullopt;
    };
    const std::optional<Clip> clipAtStart = clipOf(m_project, *shotAtStart);
    // The caller's expected shot and clip must match those at the start, or the adoption is
    // refused before any work.
    if (expecting && (!(expecting->shot == *shotAtStart) || expecting->clip != clipAtStart))
        co_return k5Refused(K5EditError::changedDuringImport);

    std::optional<QUuid> existing;
    if (!existingK5Adoption(*shotAtStart, candidate.candidateID, file, includeAudio, &existing,
                            &why))
        co_return k5Refused(why);
    // The same candidate from the same file is already adopted. After its digest is verified, and
    // the document and shot are rechecked across that suspension, its clip is returned without
    // placing anything.
    if (existing) {
        if (expecting) {
            const auto mismatch =
                co_await k5VerifyDigest(loop, file, expecting->normalizedChecksum());
            if (!self || cancelled())
                co_return k5Cancelled();
            if (mismatch)
                co_return k5Refused(*mismatch);
        }
        settleLease();
        if (!recheckK5Document(candidate.projectID, document, &why))
            co_return k5Refused(why);
        const auto shotNow = k5Shot(m_project, candidate.shotID);
        if (!shotNow || !(*shotNow == *shotAtStart) || clipOf(m_project, *shotNow) != clipAtStart)
            co_return k5Refused(K5EditError::changedDuringImport);
        co_return K5Adoption{existing, {}, false};
    }

    // Adopting keeps the shot's bindable clip for the final comparison. Inserting leaves it empty,
    // which matches the unbound shot.
    std::optional<Clip> clipToKeep;
    if (insert) {
        if (shotAtStart->clipID)
            co_return k5Refused(K5EditError::boundShot);
    } else {
        clipToKeep = k5BindableClip(m_project, shotAtStart->clipID, &why);
        if (!clipToKeep)
            co_return k5Refused(why);
    }
    // The shot names this candidate but no matching clip was found for it, so the adoption is
    // refused rather than repeated.
    if (shotAtStart->adoptedCandidateID == candidate.candidateID)
        co_return k5Refused(K5EditError::changedDuringImport);

    // The first asset whose canonical path is this file.
    const auto recordOf = [&file](const Project &p) -> std::optional<MediaAsset> {
        for (const MediaAsset &a : p.assets)
            if (CanonicalPath::of(a.path) == file)
                return a;
        return std::nullopt;
    };
    const std::optional<MediaAsset> found = recordOf(m_project);
    MediaAsset read;
    // A record that is present and loaded is used as it is. Otherwise the store makes one, and
    // that can suspend.
    if (found && !media().isUnloaded(*found)) {
        read = *found;
    } else {
        MediaStore *store = &media();
        // A closed tab's store drops the read uncalled: the wait then ends with no asset, and
        // the check of `self` below ends the adoption.
        K5CompletionWait<std::optional<MediaAsset>> reading =
            K5CompletionWait<std::optional<MediaAsset>>{
                [store, file, found](std::function<void(std::optional<MediaAsset>)> done) {
                    store->makeAsset(file, found, std::move(done));
                }}
                .endingOnDrop(loop, std::nullopt);
        std::optional<MediaAsset> made = co_await reading;
        if (!self)
            co_return k5Cancelled();
        if (!made)
            co_return k5Refused(K5EditError::invalidVideo);
        made->bookmark = Bookmark::make(file);
        // The candidate's name goes only to a new record, never to an existing one.
        if (!found && !candidate.name.isEmpty())
            made->name = candidate.name;
        read = *made;
        // Late work of a cancelled adoption only lets go of what it read.
        if (cancelled()) {
            releaseK5AssetIfOrphaned(read.id);
            co_return k5Cancelled();
        }
    }
    // Each later refusal first lets go of the read asset, unless the project holds it.
    const auto refuseReleasing = [&](K5Problem problem) {
        releaseK5AssetIfOrphaned(read.id);
        return k5Refused(std::move(problem));
    };

    if (expecting) {
        const auto mismatch = co_await k5VerifyDigest(loop, file, expecting->normalizedChecksum());
        // With the tab gone, nothing of it is touched, not even the release.
        if (!self)
            co_return k5Cancelled();
        if (mismatch)
            co_return refuseReleasing(*mismatch);
    }
    if (cancelled()) {
        releaseK5AssetIfOrphaned(read.id);
        co_return k5Cancelled();
    }

    // From here to the commit nothing suspends. A running show settles first, so the copy
    // below already holds its edits.
    settleLease();
    // The live edit is committed before the recheck, so the comparison and the copy both see it.
    commitLiveEdit();
    if (!recheckK5Document(candidate.projectID, document, &why))
        co_return refuseReleasing(why);
    const auto shotNow = k5Shot(m_project, candidate.shotID, &why);
    if (!shotNow)
        co_return refuseReleasing(why);
    // Another adoption may have landed while the coroutine was suspended. In that case its clip is
    // returned and the read asset is released.
    std::optional<QUuid> already;
    if (!existingK5Adoption(*shotNow, candidate.candidateID, file, includeAudio, &already, &why))
        co_return refuseReleasing(why);
    if (already) {
        releaseK5AssetIfOrphaned(read.id);
        co_return K5Adoption{already, {}, false};
    }
    // The shot and its clip must be what they were at the start: the kept clip when adopting, none
    // when inserting.
    if (!(*shotNow == *shotAtStart) || clipOf(m_project, *shotNow) != clipToKeep)
        co_return refuseReleasing(problem(K5EditError::changedDuringImport));

    // Uses the project's own record for the file when it now has one, and the read one otherwise.
    const MediaAsset placing = recordOf(m_project).value_or(read);
    // Applied to a copy and committed whole, so a failed application leaves the project untouched.
    Project copy = m_project;
    const auto clip =
        applyK5Adoption(copy, placing, *shotNow, candidate.candidateID, insert, includeAudio, &why);
    if (!clip)
        co_return refuseReleasing(why);
    // An edit that did not land (a pending restore, an unsavable result) is no adoption.
    if (!commitEdit([&copy](Project &p) { p = copy; }))
        co_return refuseReleasing(problem(K5EditError::invalidVideo));
    // A read asset that made it into the project stays. One that was read but not placed is
    // forgotten.
    releaseK5AssetIfOrphaned(read.id);
    co_return K5Adoption{clip, {}, false};
}

bool EditorModel::existingK5Adoption(const K5Shot &shot, const QUuid &candidateID,
                                     const QString &file, bool includeAudio,
                                     std::optional<QUuid> *clip, K5Problem *problem) {
    // Returns false only for audio that was detached. true with a clip means this candidate's
    // clip, on this file, is already bound. Any break in that chain returns true with no clip.
    clip->reset();
    if (shot.adoptedCandidateID != candidateID || !shot.clipID)
        return true;
    const Clip *bound = m_project.findClip(*shot.clipID);
    if (!bound)
        return true;
    const MediaAsset *asset = m_project.findAsset(bound->assetID);
    if (!asset || CanonicalPath::of(asset->path) != file)
        return true;
    // Audio was asked for, but the earlier clip no longer has its audio linked, so it is refused
    // rather than reported as done.
    if (includeAudio && !k5LinkedAudio(m_project, *bound)) {
        if (problem)
            *problem = ::problem(K5EditError::previouslyDetachedAudio);
        return false;
    }
    *clip = bound->id;
    return true;
}

bool EditorModel::recheckK5Document(const QUuid &projectID, const QString &file,
                                    K5Problem *problem) {
    // The tab must still be foreground, not restoring, and on the same file and ID as at the
    // start, before the file itself is checked again.
    if (m_needsRestore || m_isBackground || m_project.k5ProjectID != projectID || !m_fileURL ||
        CanonicalPath::of(*m_fileURL) != file) {
        if (problem)
            *problem = ::problem(K5EditError::wrongProject);
        return false;
    }
    return verifyOwnK5Document(file, projectID, problem);
}

void EditorModel::releaseK5AssetIfOrphaned(const QUuid &id) {
    // The store forgets the asset only when the project has no asset with that ID.
    if (!m_project.findAsset(id))
        media().forget(id);
}
