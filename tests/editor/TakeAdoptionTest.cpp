/*
 * Tests how the editor model adopts a generated take for a shot, and how it inserts one for an
 * unbound shot. Each test builds a saved tab holding a bound shot and an unbound shot. It then
 * starts adoptK5Candidate or insertK5Candidate as a coroutine and pumps the fixture loop until a
 * K5Adoption arrives. An expectation records the shot, the project and the file's digest at the
 * moment it is built, so edits made after that point come back as changedDuringImport. The cases
 * cover a swap made as one undo step, each refusal, edits and tab switches during the read,
 * cancelling, closing the tab, symlinks, overlapping calls and a playing show.
 */
#include "EditorFixtures.h"
#include "PlayingShowLease.h"

#include "../platform/MediaFixtures.h"
#include "editor/EditLease.h"
#include "media/MediaStore.h"
#include "platform/Sha256.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace takeadoption {

// Renders an H.264 video with an AAC sine tone of the given length through makeMedia, using
// ffmpeg's lavfi test sources. The length goes into the file name, so each length gets its own
// file. Callers treat an empty path as a failed render.
QString testTake(double seconds) {
    return makeMedia(u"take-%1.mp4"_s.arg(seconds),
                     {"-f", "lavfi", "-i",
                      u"testsrc2=size=320x240:rate=30:duration=%1"_s.arg(seconds), "-f", "lavfi",
                      "-i", u"sine=frequency=440:duration=%1"_s.arg(seconds), "-c:v", "libx264",
                      "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

// A single 320×240 PNG frame, used where a still picture must be refused as a take.
QString stillPicture() {
    return makeMedia(u"still.png"_s,
                     {"-f", "lavfi", "-i", "testsrc2=size=320x240", "-frames:v", "1"});
}

// An audio file whose only video stream is the still, marked attached_pic. The file has a picture
// stream but no motion video, and the test expects it to be refused.
QString soundWithCover() {
    const QString cover = stillPicture();
    return makeMedia(u"cover.m4a"_s, {"-f", "lavfi", "-i", "sine=frequency=440:duration=3", "-i",
                                      cover, "-map", "0:a", "-map", "1:v", "-c:a", "aac", "-c:v",
                                      "png", "-disposition:v", "attached_pic"});
}

// Keeps only the digest string, the form in which expectations carry a checksum.
QString digestOf(const QString &path) { return NativeMediaDigest::file(path).digest; }

// One adoption running on the fixture's loop.
struct Running {
    QCoro::Task<K5Adoption> task;
    std::optional<K5Adoption> result;
    QCoro::Task<void> watcher;
    // The continuation captures this, so a Running must stay at one address until the task ends;
    // tests build it in place or on the heap. result stays empty until then, and the tests poll
    // it.
    explicit Running(QCoro::Task<K5Adoption> t) : task(std::move(t)) {
        watcher = task.then([this](K5Adoption a) { result = std::move(a); });
    }
};

// Processes Qt events on each turn of the fixture loop, so that queued completions reach the
// coroutine, until done() holds. It returns what pumpUntil reports, and callers assert that this
// is true.
bool settle(EditorFixture &f, const std::function<bool()> &done) {
    return pumpUntil(f.loop, [&] {
        QCoreApplication::processEvents();
        return done();
    });
}

// A saved tab holding a shot bound to an image clip 0-4 s, and an unbound shot.
struct AdoptionTab {
    EditorFixture f;
    std::unique_ptr<EditorModel> m;
    QString path = f.dir.filePath(u"Board.wick"_s);
    K5Shot bound, unbound;
    QUuid image;
    QUuid candidateID = QUuid::createUuid();

    // Runs the loop's pending work from model creation before installing the project. It then
    // saves, so that the tab has a file; the unsaved-tab case clears that file to provoke
    // wrongProject.
    AdoptionTab() {
        m = f.makeModel();
        m->setNeedsRestore(false);
        f.loop.runPending();
        Project p;
        // The image clip spans 0–4 s on the first video track, so a 4 s take fills it and a 0.02 s
        // take is too short.
        Clip clip(p.videoTracks[0].id, ClipKind::image, 0, 4);
        image = clip.id;
        p.clips.append(clip);
        bound.id = QUuid::createUuid();
        bound.title = u"Bound"_s;
        bound.prompt = u"p"_s;
        bound.clipID = image;
        unbound.id = QUuid::createUuid();
        unbound.title = u"Unbound"_s;
        unbound.prompt = u"p"_s;
        p.k5Shots = SharedList<K5Shot>{bound, unbound};
        m->setProject(p);
        EXPECT_TRUE(m->save(path));
    }
    // Dereferences k5ProjectID without a check; candidates carry this id so the model can match
    // them to the tab.
    QUuid projectID() const { return *m->project().k5ProjectID; }
    K5Candidate candidate(const K5Shot &shot, const QString &file) const {
        return {projectID(), shot.id, candidateID, QUrl::fromLocalFile(file)};
    }
    // Snapshots the shot and project as they are now, together with the file's digest. An edit
    // made after this call makes the adoption fail, as the trim case shows.
    std::optional<K5AdoptionExpectation> expecting(const K5Shot &shot, const QString &file) {
        return K5AdoptionExpectation(*k5Shot(m->project(), shot.id), m->project(), digestOf(file));
    }
    // Drives one task to its end. If the loop gives up, the test fails and a default K5Adoption,
    // with no clipID, is returned.
    K5Adoption run(QCoro::Task<K5Adoption> task) {
        Running r(std::move(task));
        EXPECT_TRUE(settle(f, [&] { return r.result.has_value(); }));
        return r.result.value_or(K5Adoption{});
    }
    // withExpectation false skips digesting the file, which the FIFO case relies on.
    K5Adoption adopt(const K5Shot &shot, const QString &file, bool withExpectation = true) {
        return run(m->adoptK5Candidate(candidate(shot, file),
                                       withExpectation ? expecting(shot, file) : std::nullopt));
    }
    // Each insert targets the unbound shot; audio asks for a linked sound clip as well.
    K5Adoption insert(const QString &file, bool audio) {
        return run(m->insertK5Candidate(candidate(unbound, file), expecting(unbound, file), audio));
    }
    // The store holds nothing for an asset the project does not hold.
    bool storeHoldsOnlyProjectMedia() {
        // Checks both the runtime and the still caches, so a refused or cancelled adoption that
        // loaded the file must also have dropped it.
        for (const QUuid &id : m->media().runtimes.keys())
            if (!m->project().findAsset(id))
                return false;
        for (const QUuid &id : m->media().stills.keys())
            if (!m->project().findAsset(id))
                return false;
        return true;
    }
};

// Failures then show what differs.
std::string jsonText(const Project &p) { return QJsonDocument(p.toJson()).toJson().toStdString(); }

QString refusal(const K5Adoption &a) { return a.problem.errorDescription; }

} // namespace takeadoption

using namespace takeadoption;

TEST(TakeAdoption, ARecordedTakeReplacesTheBoundPictureAsOneStep) {
    const QString take = testTake(4);
    ASSERT_FALSE(take.isEmpty());
    AdoptionTab t;
    const Project before = t.m->project();
    const auto steps = t.m->undoStack().size();

    const K5Adoption done = t.adopt(t.bound, take);
    ASSERT_TRUE(done.clipID) << refusal(done).toStdString();
    EXPECT_EQ(*done.clipID, t.image);
    // The clip keeps its id; only its kind and its asset change.
    const Clip &clip = *t.m->project().findClip(t.image);
    EXPECT_EQ(clip.kind, ClipKind::video);
    const MediaAsset *asset = t.m->project().findAsset(clip.assetID);
    ASSERT_TRUE(asset);
    EXPECT_EQ(asset->path, take);
    EXPECT_TRUE(asset->bookmark);
    const K5Shot shot = *k5Shot(t.m->project(), t.bound.id);
    EXPECT_EQ(shot.adoptedCandidateID, t.candidateID);
    EXPECT_EQ(t.m->undoStack().size(), steps + 1);

    // Saved and read back, the document is the project; undo takes back exactly this.
    ASSERT_TRUE(t.m->save(t.path));
    // Relative paths are written to the file but not held in the model, so the loop clears them
    // before the comparison.
    Project reopened = *readDocument(t.path);
    for (qsizetype i = 0; i < reopened.assets.size(); ++i)
        reopened.assets.edit(i).relativePath.reset(); // kept in the file only
    EXPECT_EQ(jsonText(reopened), jsonText(t.m->project()));
    t.m->undo();
    // The library keeps what was read, as it keeps every import across an undo.
    Project undone = t.m->project();
    // Exactly one asset, the take; removing it lets the rest match the project from before the
    // adoption.
    ASSERT_EQ(undone.assets.size(), 1);
    undone.assets.clear();
    EXPECT_EQ(jsonText(undone), jsonText(before));
    // Redo restores the adoption, so adopting the same candidate again returns the same clip and
    // adds no undo step.
    t.m->redo();

    const K5Adoption again = t.adopt(t.bound, take);
    EXPECT_EQ(again.clipID, done.clipID);
    EXPECT_EQ(t.m->undoStack().size(), steps + 1) << "adopting again adds no step";
}

TEST(TakeAdoption, RefusalsBeforeAndAfterReading) {
    const QString take = testTake(4), shortTake = testTake(0.02), picture = stillPicture(),
                  sound = soundWithCover();
    ASSERT_FALSE(take.isEmpty() || shortTake.isEmpty() || picture.isEmpty() || sound.isEmpty());
    struct Case {
        const char *name;
        std::function<K5Adoption(AdoptionTab &)> run;
        QString refusal;
    };
    const QString fifoName = u"take.mp4"_s;
    // Each case runs in a fresh tab and is paired with the refusal text it must produce.
    const Case cases[] = {
        {"web address",
         [&](AdoptionTab &t) {
             K5Candidate c = t.candidate(t.bound, take);
             // Swaps the local file URL for a web address, which the test expects to be refused as
             // invalid video.
             c.file = QUrl(u"http://example.invalid/take.mp4"_s);
             return t.run(t.m->adoptK5Candidate(c, std::nullopt));
         },
         message(K5EditError::invalidVideo)},
        {"unsaved tab",
         [&](AdoptionTab &t) {
             const K5Candidate c = t.candidate(t.bound, take);
             // The candidate is built while the tab still has its file; the file is cleared
             // afterwards.
             t.m->setFileURL(std::nullopt);
             return t.run(t.m->adoptK5Candidate(c, std::nullopt));
         },
         message(K5EditError::wrongProject)},
        {"another project id",
         [&](AdoptionTab &t) {
             K5Candidate c = t.candidate(t.bound, take);
             c.projectID = QUuid::createUuid();
             return t.run(t.m->adoptK5Candidate(c, std::nullopt));
         },
         message(K5EditError::wrongProject)},
        {"a FIFO named take.mp4",
         [&](AdoptionTab &t) {
             const QString fifo = t.f.dir.filePath(fifoName);
             // A named pipe with a video file name, so only the file's type, not its extension,
             // can lead to the refusal.
             EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
             return t.adopt(t.bound, fifo, false);
         },
         message(K5EditError::invalidVideo)},
        {"a picture", [&](AdoptionTab &t) { return t.adopt(t.bound, picture); },
         message(K5EditError::invalidVideo)},
        {"sound with cover art", [&](AdoptionTab &t) { return t.adopt(t.bound, sound); },
         message(K5EditError::invalidVideo)},
        {"too short for the clip", [&](AdoptionTab &t) { return t.adopt(t.bound, shortTake); },
         message(K5EditError::shortVideo)},
        {"digest differs",
         [&](AdoptionTab &t) {
             auto e = t.expecting(t.bound, take);
             // The expectation claims the picture's digest while the candidate still names the
             // take.
             e->checksum = digestOf(picture);
             return t.run(t.m->adoptK5Candidate(t.candidate(t.bound, take), e));
         },
         k5DigestMismatchText},
        {"malformed digest",
         [&](AdoptionTab &t) {
             auto e = t.expecting(t.bound, take);
             // Drops the last character of the checksum; the test expects a missing-digest refusal
             // rather than a mismatch.
             e->checksum = e->checksum.left(63);
             return t.run(t.m->adoptK5Candidate(t.candidate(t.bound, take), e));
         },
         k5MissingDigestText},
        {"expectation read before a trim",
         [&](AdoptionTab &t) {
             auto e = t.expecting(t.bound, take);
             // Trims the bound clip to 3 s after the expectation was taken.
             t.m->commitEdit([&](Project &p) { p.clips.edit(0).duration = 3; });
             return t.run(t.m->adoptK5Candidate(t.candidate(t.bound, take), e));
         },
         message(K5EditError::changedDuringImport)},
        {"inserting for a bound shot",
         [&](AdoptionTab &t) {
             // Inserting is only for unbound shots.
             return t.run(t.m->insertK5Candidate(t.candidate(t.bound, take), std::nullopt, false));
         },
         message(K5EditError::boundShot)},
    };
    for (const Case &c : cases) {
        AdoptionTab t;
        const Project before = t.m->project();
        const K5Adoption a = c.run(t);
        EXPECT_FALSE(a.clipID) << c.name;
        EXPECT_EQ(refusal(a), c.refusal) << c.name;
        // The trim case changes the project itself, so only the other cases require the project to
        // be unchanged.
        if (c.refusal != message(K5EditError::changedDuringImport))
            EXPECT_EQ(t.m->project(), before) << c.name;
        EXPECT_TRUE(t.storeHoldsOnlyProjectMedia()) << c.name;
    }
}

TEST(TakeAdoption, InsertedSoundThatWasDeletedIsNotAddedBack) {
    const QString take = testTake(4);
    AdoptionTab t;
    const K5Adoption first = t.insert(take, true);
    ASSERT_TRUE(first.clipID) << refusal(first).toStdString();
    const Clip picture = *t.m->project().findClip(*first.clipID);
    const auto sound = k5LinkedAudio(t.m->project(), picture);
    ASSERT_TRUE(sound);
    // Removing the linked sound is its own committed edit.
    t.m->commitEdit([&](Project &p) { p.clips.removeAt(*p.clipIndex(sound->id)); });

    // Asking for sound again is refused once its clip was removed. Inserting without sound returns
    // the clip from the first insert instead of making a new one.
    EXPECT_EQ(refusal(t.insert(take, true)), message(K5EditError::previouslyDetachedAudio));
    EXPECT_EQ(t.insert(take, false).clipID, first.clipID);
}

TEST(TakeAdoption, ChangesWhileTheTakeIsReadAreFound) {
    const QString take = testTake(4);
    {
        // The shot's title is edited while the file is read.
        AdoptionTab t;
        // The task has not finished yet, so the edit below lands in the middle of the adoption.
        Running r(t.m->adoptK5Candidate(t.candidate(t.bound, take), t.expecting(t.bound, take)));
        ASSERT_FALSE(r.result);
        t.m->commitEdit([&](Project &p) { p.k5Shots->edit(0).title = u"Renamed"_s; });
        const Project edited = t.m->project();
        ASSERT_TRUE(settle(t.f, [&] { return r.result.has_value(); }));
        EXPECT_EQ(refusal(*r.result), message(K5EditError::changedDuringImport));
        // The refused adoption leaves the user's edit in place.
        EXPECT_EQ(t.m->project(), edited);
        EXPECT_TRUE(t.storeHoldsOnlyProjectMedia());
    }
    {
        // The tab shows another document while the digest is computed: the take is held and
        // loaded already, so the digest is the only wait.
        AdoptionTab t;
        // Inserting first makes the take an asset already loaded in the store.
        ASSERT_TRUE(t.insert(take, false).clipID);
        const QUuid held = t.m->project().assets.back().id;
        ASSERT_FALSE(t.m->media().isUnloaded(t.m->project().assets.back()));
        Running r(t.m->adoptK5Candidate(t.candidate(t.bound, take), t.expecting(t.bound, take)));
        const QString other = t.f.dir.filePath(u"Other.wick"_s);
        ASSERT_TRUE(QFile::copy(t.path, other));
        // Pointing the tab at a copy of its file while the digest runs makes the project check
        // fail.
        t.m->setFileURL(other);
        ASSERT_TRUE(settle(t.f, [&] { return r.result.has_value(); }));
        EXPECT_EQ(refusal(*r.result), message(K5EditError::wrongProject));
        EXPECT_FALSE(k5Shot(t.m->project(), t.bound.id)->adoptedCandidateID);
        EXPECT_TRUE(t.m->media().runtimes.contains(held)) << "the held take stays loaded";
    }
}

TEST(TakeAdoption, CancelledOrClosedAdoptionsLeaveNoTrace) {
    const QString take = testTake(4);
    {
        AdoptionTab t;
        const Project before = t.m->project();
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        Running r(
            t.m->adoptK5Candidate(t.candidate(t.bound, take), t.expecting(t.bound, take), cancel));
        // Cancels right after the start, before the loop has run.
        cancel->store(true);
        ASSERT_TRUE(settle(t.f, [&] { return r.result.has_value(); }));
        EXPECT_TRUE(r.result->cancelled);
        EXPECT_FALSE(r.result->clipID);
        EXPECT_EQ(t.m->project(), before);
        EXPECT_TRUE(t.storeHoldsOnlyProjectMedia());
    }
    {
        AdoptionTab t;
        auto r = std::make_unique<Running>(
            t.m->adoptK5Candidate(t.candidate(t.bound, take), t.expecting(t.bound, take)));
        // The Running lives on the heap, so its continuation still has somewhere to write after
        // the model is gone.
        t.m.reset(); // the tab closes while the take is read
        // The read finishes on the store's pool; its late completion must find nothing to do.
        EXPECT_TRUE(settle(t.f, [&] {
            // Waits until no store thread is busy and nothing is queued on the loop, so any late
            // completion has already run.
            return MediaStore::backgroundThreadsBusy() == 0 && t.f.loop.pendingCount() == 0;
        }));
        // A result may or may not arrive, but none may carry a clip.
        EXPECT_FALSE(r->result && r->result->clipID);
    }
}

TEST(TakeAdoption, ALinkToAHeldTakeReusesItsAsset) {
    const QString take = testTake(4);
    AdoptionTab t;
    ASSERT_TRUE(t.insert(take, false).clipID);
    const auto assets = t.m->project().assets.size();
    const QString link = t.f.dir.filePath(u"linked.mp4"_s);
    // On Unix QFile::link makes a symbolic link, so the adopted path differs from the held take's
    // path.
    ASSERT_TRUE(QFile::link(take, link));
    const K5Adoption a = t.adopt(t.bound, link);
    ASSERT_TRUE(a.clipID) << refusal(a).toStdString();
    EXPECT_EQ(t.m->project().assets.size(), assets);
    // The bound clip now uses the same asset as the last clip in the list.
    EXPECT_EQ(t.m->project().findClip(t.image)->assetID, t.m->project().clips.back().assetID);
}

TEST(TakeAdoption, OverlappingAdoptionsOfOneTakeMakeOneEdit) {
    const QString take = testTake(4);
    AdoptionTab t;
    const auto steps = t.m->undoStack().size();
    // Both adoptions start before the loop runs, so their reads overlap; the test requires one
    // clip, one undo step and one asset.
    Running a(t.m->adoptK5Candidate(t.candidate(t.bound, take), t.expecting(t.bound, take)));
    Running b(t.m->adoptK5Candidate(t.candidate(t.bound, take), t.expecting(t.bound, take)));
    ASSERT_TRUE(settle(t.f, [&] { return a.result && b.result; }));
    ASSERT_TRUE(a.result->clipID) << refusal(*a.result).toStdString();
    EXPECT_EQ(a.result->clipID, b.result->clipID);
    EXPECT_EQ(t.m->undoStack().size(), steps + 1);
    EXPECT_EQ(t.m->project().assets.size(), 1);
}

TEST(TakeAdoption, AShowStillPlayingLandsBeforeTheCopyIsTaken) {
    const QString take = testTake(4);
    AdoptionTab t;
    Running r(t.m->adoptK5Candidate(t.candidate(t.bound, take), t.expecting(t.bound, take)));
    PlayingShow show(*t.m); // starts while the take is read
    ASSERT_TRUE(settle(t.f, [&] { return r.result.has_value(); }));
    ASSERT_TRUE(r.result->clipID) << refusal(*r.result).toStdString();
    // The show's work settled once, and its exportName edit survives the adoption's commit.
    EXPECT_EQ(show.settled, 1);
    EXPECT_EQ(t.m->project().exportName, u"Show"_s) << "the show's edits are kept";
    EXPECT_EQ(t.m->project().findClip(t.image)->kind, ClipKind::video);
    // Undo reverts the bound clip to an image while keeping the show's edit.
    t.m->undo();
    EXPECT_EQ(t.m->project().exportName, u"Show"_s) << "the adoption is its own step";
    EXPECT_EQ(t.m->project().findClip(t.image)->kind, ClipKind::image);
}
