// The reference review on a real editor model and a saved .wick: cuts split, moved and removed,
// texts and targets, applying as one undoable edit, stale results of stopped tasks; the member
// writer and the shot writing against the loopback member service; the k5_prompt arguments.
#include "K5Fixtures.h"
#include "K5JobFixtures.h"
#include "K5ReferenceFixtures.h"

#include "../editor/EditorFixtures.h"

#include "k5/K5Credentials.h"
#include "k5/K5Jobs.h"
#include "k5/reference/K5ReferenceIdentity.h"
#include "k5/reference/K5ReferencePrompt.h"
#include "k5/reference/K5ReferenceReview.h"
#include "k5/reference/K5ReferenceWriter.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QSemaphore>
#include <QThreadPool>

#include <cmath>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace k5review {

// Stands in for the review's preview player. Each seek moves the tab's playhead and is logged, so
// tests can check where the review sent the preview. It only points at ReviewTab fields, so it
// must not outlive the tab that made it.
struct FakePreview : K5ReviewPreview {
    double *playhead;
    QList<double> *seeks;
    FakePreview(double *p, QList<double> *s) : playhead(p), seeks(s) {}
    void pause() override {}
    void seek(double seconds) override {
        *playhead = seconds;
        seeks->append(seconds);
    }
    double currentTime() const override { return *playhead; }
};

// Runs the event loop until `done` or 60 s.
template <class F> bool waitFor(F done) {
    // Each round runs up to 20 ms of queued events and then waits up to 5 ms for the global thread
    // pool, so both posted signals and pool work move forward. The final done() counts a condition
    // met right at the 60000 ms deadline.
    QDeadlineTimer deadline(60000);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThreadPool::globalInstance()->waitForDone(5);
    }
    return done();
}

// A scan of a real file with the given cuts, duration and rate (the identity is the file's).
K5ReferenceScan scanOf(const QString &path, QList<double> starts, double duration, double fps) {
    // If the identity read fails, EXPECT_TRUE records the failure but the test goes on, and the
    // scan keeps a default source. The given duration becomes the end of the last row;
    // RemovingTheLastCutKeepsTheTargetShot relies on this when it checks rowEnd against 12.
    K5ReferenceScan scan;
    K5ReferenceOutcome<K5ReferenceFile> file =
        K5ReferenceIdentity::read(QUrl::fromLocalFile(path), true);
    EXPECT_TRUE(file.ok()) << file.message().toStdString();
    if (file.ok())
        scan.source = file.value();
    scan.duration = duration;
    scan.fps = fps;
    scan.step = 0.5;
    scan.samples = 24;
    scan.starts = std::move(starts);
    return scan;
}

// A tab over a saved .wick with `shotCount` shots, and a review on it whose scan is given.
struct ReviewTab {
    // Members are destroyed in reverse order. The review goes before jobs and the model it was
    // built on, and the fixture f, which made the model, goes last.
    EditorFixture f;
    K5CredentialScope credentials;
    std::unique_ptr<EditorModel> m;
    std::unique_ptr<K5Jobs> jobs;
    std::unique_ptr<K5ReferenceReview> review;
    QString path = f.dir.filePath(u"雨夜.wick"_s);
    QString video;
    double playhead = 0;
    QList<double> seeks;
    QList<K5Shot> shots;

    // Each tab copies the reference video under a fresh UUID name, so a test that changes its copy
    // leaves the shared clip alone. shotCount shots with fresh ids go into the project and are
    // also kept in `shots` for later comparison. A count of zero leaves k5Shots unset. With saved
    // false there is no .wick file and no project id.
    explicit ReviewTab(int shotCount = 0, bool saved = true) {
        video = k5ReferenceCopy(k5FourShots(), u"review-%1.mp4"_s.arg(QUuid::createUuid().toString(
                                                   QUuid::WithoutBraces)));
        m = f.makeModel();
        m->setNeedsRestore(false);
        f.loop.runPending();
        Project p = withClips(2);
        SharedList<K5Shot> list;
        for (int i = 0; i < shotCount; ++i) {
            K5Shot shot;
            shot.id = QUuid::createUuid();
            shot.title = u"工程镜头 %1"_s.arg(i + 1);
            shot.prompt = u"雨夜街头"_s;
            shots.append(shot);
            list.append(shot);
        }
        if (shotCount)
            p.k5Shots = list;
        m->setProject(p);
        if (saved) {
            EXPECT_TRUE(m->save(path));
            EXPECT_TRUE(m->ensureK5ProjectID());
        }
        // The jobs are reloaded and waited on before the review is built over them.
        jobs = std::make_unique<K5Jobs>();
        k5Wait(jobs->reload());
        review = std::make_unique<K5ReferenceReview>(*m, *jobs);
        // The factory ignores the path. Every preview the review asks for writes to this tab's
        // playhead and seek log.
        review->setPreviewFactory(
            [this](const QString &) { return std::make_unique<FakePreview>(&playhead, &seeks); });
        review->appear();
    }

    // Scans `video` as if its cuts were `starts` within `duration` seconds.
    void scan(QList<double> starts, double duration = 12, double fps = 25) {
        // The scanner ignores the path and the cancel token and always returns the same prepared
        // scan. chooseSource starts the scan, and scan() must hold a result once the review is
        // idle; otherwise the notice is printed to explain why.
        const K5ReferenceScan made = scanOf(video, std::move(starts), duration, fps);
        review->setScanner([made](const QString &, const K5ReferenceCancelPtr &) {
            return K5ReferenceOutcome<K5ReferenceScan>(made);
        });
        review->chooseSource(video);
        ASSERT_TRUE(waitFor([this] { return !review->busy(); }));
        ASSERT_TRUE(review->scan()) << review->notice().toStdString();
    }
    const K5ReferenceDraft &row(qsizetype i) const { return review->rows()[i]; }
    // Row starts in row order, which is the cut list the tests compare against.
    QList<double> starts() const {
        QList<double> list;
        for (const K5ReferenceDraft &r : review->rows())
            list.append(r.start);
        return list;
    }
    QList<K5Shot> projectShots() const {
        QList<K5Shot> list;
        // With no shot list set on the project, this gives an empty list rather than failing.
        if (m->project().k5Shots)
            for (const K5Shot &s : *m->project().k5Shots)
                list.append(s);
        return list;
    }
    // Returns whether the review went idle within 60 s, not whether the apply succeeded.
    // ApplyRefusesAnotherProjectsDocument gets true here and reads the refusal from the notice.
    bool apply() {
        review->applyDrafts();
        return waitFor([this] { return !review->busy(); });
    }
};

} // namespace k5review

using namespace k5review;

TEST(K5ReferenceReviewModel, ReviewTimecode) {
    const struct {
        double seconds;
        const char *text;
    } rows[] = {{-3, "00:00.00"},      {90, "01:30.00"},   {59.999, "01:00.00"},
                {59.9995, "01:00.00"}, {3600, "60:00.00"}, {0.005, "00:00.01"},
                {12.344, "00:12.34"},  {NAN, "00:00.00"}};
    for (const auto &row : rows)
        EXPECT_EQ(K5ReferenceReview::reviewTimecode(row.seconds), QString::fromLatin1(row.text))
            << row.seconds;
}

// The scan gives cuts at 4 and 9 and ends at 12. A split must land clearly inside a segment:
// 4.0005 is too close to the cut at 4, 0.0005 is too close to the start, 11.9995 is too close to
// the end, and NaN is refused. 4.002 is accepted.
TEST(K5ReferenceReviewModel, SplitsAtThePlayheadOnlyInsideASegment) {
    ReviewTab t;
    t.scan({0, 4, 9});
    ASSERT_EQ(t.starts(), (QList<double>{0, 4, 9}));
    EXPECT_EQ(t.review->notice(), u"已在本机拆片，请核对候选切点。"_s);
    EXPECT_EQ(t.review->selected(), t.row(0).id);
    EXPECT_FALSE(t.review->localChanges());

    const struct {
        double playhead;
        bool accepted;
    } cases[] = {{4.0, false},     {4.0005, false}, {0.0005, false},
                 {11.9995, false}, {NAN, false},    {4.002, true}};
    for (const auto &c : cases) {
        t.playhead = c.playhead;
        const QList<double> before = t.starts();
        // Row 99 doesn't exist. This move only replaces the notice, so a refused split must set
        // splitRefused itself rather than leave an old notice behind.
        t.review->moveCut(99, 0); // any other notice first
        t.review->splitAtPlayhead();
        if (!c.accepted) {
            EXPECT_EQ(t.starts(), before) << c.playhead;
            EXPECT_EQ(t.review->notice(), K5ReferenceReview::splitRefused) << c.playhead;
        } else {
            EXPECT_EQ(t.starts(), (QList<double>{0, 4, 4.002, 9})) << c.playhead;
        }
    }
}

// A playhead at 6 falls in the row spanning 4–9. The new row starts at 6, takes row 1's title with
// a suffix, and gets a local prompt for 9 − 6 = 3 s. Row 1 shrinks to 6 − 4 = 2 s and its local
// prompt is rewritten. The new row is selected and the preview seeks to it.
TEST(K5ReferenceReviewModel, SplitAtSixMakesTheSecondHalfAndSelectsIt) {
    ReviewTab t;
    t.scan({0, 4, 9});
    t.playhead = 6;
    t.review->splitAtPlayhead();
    ASSERT_EQ(t.starts(), (QList<double>{0, 4, 6, 9}));
    EXPECT_EQ(t.row(2).title, t.row(1).title + u" · 后段"_s);
    EXPECT_EQ(t.row(2).method, K5ReferenceDraft::localMethod);
    EXPECT_EQ(t.row(2).prompt, K5ReferenceWriter::localPrompt(t.row(2).keep, t.row(2).replace, 3));
    EXPECT_EQ(t.row(1).prompt, K5ReferenceWriter::localPrompt(t.row(1).keep, t.row(1).replace, 2))
        << "the first half now ends at the playhead";
    EXPECT_EQ(t.review->selected(), t.row(2).id);
    EXPECT_EQ(t.seeks.last(), 6);
    EXPECT_TRUE(t.review->localChanges());
}

// The last cut can only move strictly between its neighbour at 4 and the scan end at 12. 4.0005 is
// too close, 12 lands on the end, and NaN and infinity are refused; 4.01 is accepted. The cases
// run in order, so every refusal is checked against the original cuts 0, 4, 9.
TEST(K5ReferenceReviewModel, CutMovesStayBetweenTheirNeighbours) {
    ReviewTab t;
    t.scan({0, 4, 9});
    const QUuid last = t.row(2).id;
    const struct {
        double to;
        bool accepted;
    } cases[] = {{4.0005, false}, {12, false}, {NAN, false}, {INFINITY, false}, {4.01, true}};
    for (const auto &c : cases) {
        t.review->moveCut(99, 0);
        t.review->setDraftStart(last, c.to);
        if (c.accepted) {
            EXPECT_EQ(t.starts(), (QList<double>{0, 4, 4.01})) << c.to;
        } else {
            EXPECT_EQ(t.starts(), (QList<double>{0, 4, 9})) << c.to;
            EXPECT_EQ(t.review->notice(), K5ReferenceReview::moveRefused) << c.to;
        }
    }
    // After the move, row 1 lasts 4.01 − 4 = 0.01 s and row 2 lasts 12 − 4.01 = 7.99 s. Both local
    // prompts are rebuilt from these new lengths.
    EXPECT_EQ(t.row(1).prompt,
              K5ReferenceWriter::localPrompt(t.row(1).keep, t.row(1).replace, 4.01 - 4));
    EXPECT_EQ(t.row(2).prompt,
              K5ReferenceWriter::localPrompt(t.row(2).keep, t.row(2).replace, 12 - 4.01));
    // Row 0 has no cut to move, so moving it leaves its start at 0.
    t.review->moveCut(0, 1);
    EXPECT_EQ(t.row(0).start, 0) << "the first row has no cut";
}

// One frame step at 25 fps is 1/25 = 0.04 s, so the cut at 4 goes back to 3.96 and the cut at 9
// goes forward to 9.04. Row 0 keeps a local prompt and follows its new 3.96 s length. The
// hand-written prompt on row 1 is left alone, both by cut moves and by a keep edit.
TEST(K5ReferenceReviewModel, FrameStepsAndAHandEditedPromptKept) {
    ReviewTab t;
    t.scan({0, 4, 9}, 12, 25);
    const QUuid middle = t.row(1).id;
    t.review->setDraftText(middle, K5ReferenceReview::Field::prompt, u"手写的镜头稿"_s);
    EXPECT_EQ(t.row(1).method, K5ReferenceReview::handMethod);
    t.review->stepCut(1, -1);
    EXPECT_NEAR(t.row(1).start, 3.96, 1e-9) << "−1 帧 at 25 fps";
    t.review->stepCut(2, +1);
    EXPECT_NEAR(t.row(2).start, 9.04, 1e-9);
    EXPECT_EQ(t.row(1).prompt, u"手写的镜头稿"_s) << "a hand-written prompt stays through moves";
    EXPECT_EQ(t.row(0).prompt,
              K5ReferenceWriter::localPrompt(t.row(0).keep, t.row(0).replace, 3.96));
    t.review->setDraftText(middle, K5ReferenceReview::Field::keep, u"新的保留"_s);
    EXPECT_EQ(t.row(1).prompt, u"手写的镜头稿"_s) << "nor does an intent edit rewrite it";

    // The same text again changes nothing.
    t.review->localCandidate(1);
    // A local candidate is now pending. Setting the title to the text it already has must not drop
    // that candidate.
    ASSERT_TRUE(t.review->pending());
    t.review->setDraftText(middle, K5ReferenceReview::Field::title, t.row(1).title);
    EXPECT_TRUE(t.review->pending());

    // A second tab scanned at fps 0 has no frame length, so a frame step leaves the cuts
    // unchanged.
    ReviewTab still;
    still.scan({0, 4, 9}, 12, 0);
    still.review->stepCut(1, -1);
    EXPECT_EQ(still.starts(), (QList<double>{0, 4, 9})) << "no frame step at fps 0";
}

// Targeting a row at an existing project shot copies that shot into the row's baseline. Removing
// the last cut merges its time into row 1, which then runs to the scan end at 12 and becomes
// selected. The project shot is not deleted. Clearing the target clears the baseline too.
TEST(K5ReferenceReviewModel, RemovingTheLastCutKeepsTheTargetShot) {
    ReviewTab t(1);
    t.scan({0, 4, 9});
    t.review->setDraftTarget(t.row(2).id, t.shots[0].id);
    EXPECT_EQ(t.row(2).baseline, t.shots[0]);
    t.review->removeCut(2);
    EXPECT_EQ(t.starts(), (QList<double>{0, 4}));
    EXPECT_EQ(t.review->rowEnd(1), 12);
    EXPECT_EQ(t.review->selected(), t.row(1).id);
    EXPECT_EQ(t.review->notice(), K5ReferenceReview::merged);
    EXPECT_EQ(t.projectShots().size(), 1) << "the removed row's shot stays in the project";
    t.review->setDraftTarget(t.row(1).id, std::nullopt);
    EXPECT_FALSE(t.row(1).baseline);
}

// There are five rows and two of them target existing shots. The message therefore counts 3
// appended and 2 updated, while the action counts all 5 drafts.
TEST(K5ReferenceReviewModel, ApplyWritesEveryRowAsOneUndoableEdit) {
    ReviewTab t(2);
    t.scan({0, 2, 4, 6, 8});
    t.review->setDraftTarget(t.row(1).id, t.shots[0].id);
    t.review->setDraftTarget(t.row(3).id, t.shots[1].id);
    EXPECT_EQ(t.review->applyMessage(),
              u"追加 3 个，更新 2 个。现有剪辑、绑定片段、字幕和音轨保持原位。"_s);
    EXPECT_EQ(t.review->applyAction(), u"写入 5 份镜头稿"_s);
    const Project before = t.m->project();
    const QList<K5Shot> shotsBefore = t.projectShots();
    // The saved project but its shots, as JSON.
    const auto savedRest = [&t] {
        QJsonObject project =
            QJsonDocument::fromJson(readBytes(t.path)).object().value("project"_L1).toObject();
        project.remove("k5Shots"_L1);
        return project;
    };
    const QJsonObject restBefore = savedRest();
    ASSERT_FALSE(restBefore.isEmpty());

    // After the apply, every row is linked to a shot. The shot row 1 targeted keeps its id and its
    // first place in the list but takes row 1's title, so existing shots are updated in place. A
    // second apply would now count 0 appended and 5 updated.
    ASSERT_TRUE(t.apply());
    EXPECT_EQ(t.review->notice(), u"已保存 5 份镜头稿，时间线未改动。"_s);
    EXPECT_FALSE(t.review->localChanges());
    const QList<K5Shot> after = t.projectShots();
    ASSERT_EQ(after.size(), 5);
    for (const K5ReferenceDraft &row : t.review->rows()) {
        ASSERT_TRUE(row.target);
        EXPECT_TRUE(row.baseline);
    }
    EXPECT_EQ(after[0].id, t.shots[0].id);
    EXPECT_EQ(after[0].title, t.row(1).title);
    EXPECT_EQ(t.review->applyMessage(),
              u"追加 0 个，更新 5 个。现有剪辑、绑定片段、字幕和音轨保持原位。"_s);

    // Timeline, captions and sound are as they were, also in the saved document.
    EXPECT_EQ(t.m->project().clips, before.clips);
    EXPECT_EQ(t.m->project().videoTracks, before.videoTracks);
    EXPECT_EQ(t.m->project().audioTracks, before.audioTracks);
    EXPECT_EQ(t.m->project().captions, before.captions);
    EXPECT_EQ(savedRest(), restBefore) << "only the shots changed in the document";
    // Reading the file back shows the apply also saved the document, with all five shots.
    const std::optional<Project> saved = readDocument(t.path);
    ASSERT_TRUE(saved && saved->k5Shots);
    EXPECT_EQ(saved->k5Shots->size(), 5);

    const QList<K5Shot> applied = t.projectShots();
    // The whole apply undoes as one step. Shots are compared only by id, title and prompt, because
    // the editor keeps draft history across the undo.
    t.m->undo();
    // What a person sees of each shot; the editor keeps the draft history through an undo.
    const auto texts = [](const QList<K5Shot> &shots) {
        QStringList list;
        for (const K5Shot &shot : shots)
            list.append(shot.id.toString() + u'|' + shot.title + u'|' + shot.prompt);
        return list;
    };
    EXPECT_EQ(texts(t.projectShots()), texts(shotsBefore)) << "one undo takes the list back";
    t.m->redo();
    EXPECT_EQ(texts(t.projectShots()), texts(applied));

    // Every row already has a target by now, so a second apply only updates and the shot count
    // stays at 5.
    ASSERT_TRUE(t.apply());
    EXPECT_EQ(t.projectShots().size(), 5) << "applying again appends nothing";
}

// The saved file is overwritten with a document carrying another project id. The apply refuses: no
// shots are added, the file bytes stay the same, and the row gets no target. t.apply() still
// returns true, because the review did go idle.
TEST(K5ReferenceReviewModel, ApplyRefusesAnotherProjectsDocument) {
    ReviewTab t;
    t.scan({0, 6});
    k5WriteDocument(t.path, QUuid::createUuid());
    const QByteArray other = readBytes(t.path);
    ASSERT_TRUE(t.apply());
    EXPECT_EQ(t.review->notice(), u"候选所属工程与当前工程不匹配。"_s);
    EXPECT_TRUE(t.projectShots().isEmpty());
    EXPECT_EQ(readBytes(t.path), other);
    EXPECT_FALSE(t.row(0).target);
}

// An unsaved tab has no .wick form, yet canApply already holds. Saving to the same path during the
// review doesn't count as an identity change, and the apply gives the project an id that the
// review records. A later save under another name counts as a change and turns apply off.
TEST(K5ReferenceReviewModel, SavedDuringTheReviewEnablesApply) {
    ReviewTab t(0, false);
    EXPECT_FALSE(t.review->formWick());
    t.scan({0, 6});
    EXPECT_TRUE(t.review->canApply());
    ASSERT_TRUE(t.m->save(t.path));
    EXPECT_FALSE(t.review->formIdentityChanged());
    ASSERT_TRUE(t.apply());
    EXPECT_EQ(t.review->notice(), u"已保存 2 份镜头稿，时间线未改动。"_s);
    EXPECT_EQ(t.review->formProjectID(), t.m->project().k5ProjectID)
        << "the project got an id and the review remembers it";

    // Saved under another name afterwards: applying is disabled.
    ASSERT_TRUE(t.m->save(t.f.dir.filePath(u"另存.wick"_s)));
    EXPECT_TRUE(t.review->formIdentityChanged());
    EXPECT_FALSE(t.review->canApply());
}

// One byte is appended to the tab's own video copy after the scan. The apply checks the reference
// again and refuses with nothing written.
TEST(K5ReferenceReviewModel, AChangedReferenceStopsTheApply) {
    ReviewTab t;
    t.scan({0, 6});
    QFile file(t.video);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("x");
    file.close();
    ASSERT_TRUE(t.apply());
    EXPECT_EQ(t.review->notice(), u"参考原片的内容或身份已改变，请重新审片。"_s);
    EXPECT_TRUE(t.projectShots().isEmpty());
}

TEST(K5ReferenceReviewModel, StoppedTasksChangeNothingLater) {
    // Scan: the result arrives after the stop.
    ReviewTab t;
    const K5ReferenceScan made = scanOf(t.video, {0, 4}, 12, 25);
    QSemaphore gate;
    // The scanner blocks on the semaphore until the test releases it. This keeps the scan running
    // while stopRunning is called.
    t.review->setScanner([&gate, made](const QString &, const K5ReferenceCancelPtr &) {
        gate.acquire();
        return K5ReferenceOutcome<K5ReferenceScan>(made);
    });
    t.review->chooseSource(t.video);
    EXPECT_EQ(t.review->phase(), u"scan"_s);
    t.review->stopRunning();
    gate.release();
    // The pool is drained and events are processed so a late result has every chance to arrive. It
    // must still be dropped: no scan, no rows, no notice, and the chosen source is kept.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_FALSE(t.review->scan());
    EXPECT_TRUE(t.review->rows().isEmpty());
    EXPECT_TRUE(t.review->notice().isEmpty());
    EXPECT_EQ(t.review->source(), t.video);

    // Apply: stopped while the reference is checked.
    t.scan({0, 6});
    // The title edit makes sure there are unapplied changes. Stopping during the apply's reference
    // check must leave them unapplied: no shots, local changes still set, and no target on row 0.
    t.review->setDraftText(t.row(1).id, K5ReferenceReview::Field::title, u"改名"_s);
    t.review->applyDrafts();
    EXPECT_EQ(t.review->phase(), u"apply"_s);
    t.review->stopRunning();
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(t.projectShots().isEmpty());
    EXPECT_TRUE(t.review->localChanges());
    EXPECT_FALSE(t.row(0).target);
}

// isReferenceVideo decides by content and file type, not by the name. A text file named .mp4 is
// refused, a FIFO is refused right away, and so is a directory. A video copied without an
// extension is accepted.
TEST(K5ReferenceReviewModel, ChoosingAndDropping) {
    ReviewTab t;
    const QString text = t.f.dir.filePath(u"notes.mp4"_s);
    writeBytes(text, "just some words, not a film\n");
    const QString bare = t.f.dir.filePath(u"no-extension"_s);
    ASSERT_TRUE(QFile::copy(t.video, bare));
    const QString fifo = t.f.dir.filePath(u"pipe.mp4"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    EXPECT_FALSE(K5ReferenceReview::isReferenceVideo(text));
    EXPECT_FALSE(K5ReferenceReview::isReferenceVideo(fifo)) << "refused at once";
    EXPECT_FALSE(K5ReferenceReview::isReferenceVideo(t.f.dir.path()));
    EXPECT_TRUE(K5ReferenceReview::isReferenceVideo(bare)) << "an MP4 is read by its content";

    // Dropping two files is refused with oneDrop. Choosing the text file sets notVideo and leaves
    // no source.
    EXPECT_FALSE(t.review->acceptDrop({t.video, bare}));
    EXPECT_EQ(t.review->notice(), K5ReferenceReview::oneDrop);
    t.review->chooseSource(text);
    EXPECT_EQ(t.review->notice(), K5ReferenceReview::notVideo);
    EXPECT_FALSE(t.review->source());

    t.scan({0, 6});
    t.review->setDraftText(t.row(0).id, K5ReferenceReview::Field::title, u"改名"_s);
    // With unapplied edits, a drop is accepted but held as a replacement that waits for
    // confirmation. Cancelling it keeps both the edits and the old source.
    EXPECT_TRUE(t.review->acceptDrop({bare}));
    EXPECT_EQ(t.review->replacement(), bare) << "unapplied edits ask first";
    t.review->cancelReplacement();
    EXPECT_EQ(t.row(0).title, u"改名"_s);
    EXPECT_EQ(t.review->source(), t.video);
}

namespace k5review {

// Uses the shared member fake, and skips when its tools are missing. TearDown puts back empty
// replies and the two-model list that includes the Qwen id, and clears the gateway endpoint. The
// tests that follow expect exactly that model.
class K5ReferenceMember : public ::testing::Test {
  protected:
    K5CredentialScope credentials;

    void SetUp() override {
        if (!K5MemberFake::shared().ready())
            GTEST_SKIP() << "needs ffmpeg, openssl and python3 for the member fake";
        K5MemberFake::shared().use();
    }
    void TearDown() override {
        if (!K5MemberFake::shared().ready())
            return;
        setReplies({});
        setModels({{"data"_L1, QJsonArray{QJsonObject{{"id"_L1, "other-model"_L1}},
                                          QJsonObject{{"id"_L1, "Qwen3.8-27B-Instruct"_L1}}}}});
        K5GatewayTesting::setEndpoint({}, {});
    }
    // Posts to the fake's control paths through its own gateway. ASSERT_TRUE inside this helper
    // only returns from the helper; it doesn't stop the calling test.
    static void control(const QString &path, const QJsonObject &body = {}) {
        K5Gateway gateway(u"fake-control"_s);
        ASSERT_TRUE(k5Wait(gateway.json(path, "POST", body)).ok());
    }
    static void setReplies(const QJsonArray &replies) {
        control(u"/_control/chat"_s, {{"replies"_L1, replies}});
    }
    static void setModels(const QJsonObject &models) { control(u"/_control/models"_s, models); }
    static void setModelIDs(const QStringList &ids) {
        QJsonArray data;
        for (const QString &id : ids)
            data.append(QJsonObject{{"id"_L1, id}});
        setModels({{"data"_L1, data}});
    }
    // Builds a chat completion body with a single choice. An undefined finish value leaves
    // finish_reason out entirely.
    static QJsonObject choice(const QJsonValue &finish, const QJsonValue &content) {
        QJsonObject first{
            {"message"_L1, QJsonObject{{"role"_L1, "assistant"_L1}, {"content"_L1, content}}}};
        if (!finish.isUndefined())
            first.insert("finish_reason"_L1, finish);
        return {{"choices"_L1, QJsonArray{first}}};
    }
    // The JSON body of the last request the fake recorded at the chat completions path.
    static QJsonObject lastChat() {
        return K5MemberFake::shared()
            .lastRequestTo(u"/v1/chat/completions"_s)
            .value("json"_L1)
            .toObject();
    }
    // Counts the recorded chat requests. Each comparison adds 0 or 1.
    static qsizetype chatCount() {
        qsizetype n = 0;
        for (const QJsonValue &r : K5MemberFake::shared().requests())
            n += r.toObject().value("path"_L1).toString() == u"/v1/chat/completions"_s;
        return n;
    }
};

// A local-method draft with a fresh id and no prompt, for calling the writer directly.
K5ReferenceDraft draftOf(double start, QString title, QString keep, QString replace) {
    K5ReferenceDraft d;
    d.id = QUuid::createUuid();
    d.start = start;
    d.title = std::move(title);
    d.keep = std::move(keep);
    d.replace = std::move(replace);
    d.method = K5ReferenceDraft::localMethod;
    return d;
}

} // namespace k5review

TEST_F(K5ReferenceMember, TheWriterSendsTheSkillTheSegmentAndTheImageFirst) {
    const K5ReferenceDraft draft = draftOf(0, u" 开场 "_s, u"节奏"_s, u"换成新品牌"_s);
    const K5ReferenceWriter::JSONCall json =
        K5ReferenceWriter::jsonCall(K5Gateway(u"member-key"_s));
    for (const bool withImage : {false, true}) {
        setReplies({choice("stop"_L1, u"\n  写好的镜头稿  \n"_s)});
        std::optional<QImage> image;
        if (withImage) {
            image = QImage(64, 36, QImage::Format_RGB32);
            image->fill(Qt::darkCyan);
        }
        K5Result<K5ReferenceWriter::QwenReply> reply =
            k5Wait(K5ReferenceWriter::memberPrompt(draft, 8, image, json));
        ASSERT_TRUE(reply.ok()) << reply.message().toStdString();
        EXPECT_EQ(reply.value().text, u"写好的镜头稿"_s);
        EXPECT_EQ(reply.value().model, u"Qwen3.8-27B-Instruct"_s);
        const QJsonObject sent = lastChat();
        EXPECT_EQ(sent.value("max_tokens"_L1).toInt(), 1200);
        EXPECT_FALSE(sent.contains("response_format"_L1));
        const QJsonArray messages = sent.value("messages"_L1).toArray();
        ASSERT_EQ(messages.size(), 2);
        EXPECT_TRUE(messages[0]
                        .toObject()
                        .value("content"_L1)
                        .toString()
                        .endsWith(K5ReferenceWriter::memberBrief));
        const QJsonValue content = messages[1].toObject().value("content"_L1);
        QString text;
        if (withImage) {
            ASSERT_TRUE(content.isArray());
            const QJsonArray parts = content.toArray();
            ASSERT_EQ(parts.size(), 2);
            EXPECT_EQ(parts[0].toObject().value("type"_L1).toString(), u"image_url"_s);
            const QString url =
                parts[0].toObject().value("image_url"_L1).toObject().value("url"_L1).toString();
            ASSERT_TRUE(url.startsWith(u"data:image/jpeg;base64,"_s));
            // The 23 characters skipped are the "data:image/jpeg;base64," prefix checked just
            // above.
            const QImage back = QImage::fromData(QByteArray::fromBase64(url.mid(23).toLatin1()));
            EXPECT_EQ(back.size(), QSize(64, 36));
            EXPECT_FALSE(url.contains(u'\n'));
            EXPECT_EQ(parts[1].toObject().value("type"_L1).toString(), u"text"_s);
            text = parts[1].toObject().value("text"_L1).toString();
            EXPECT_TRUE(text.contains(u"附件是本镜的一张参考截图。"_s));
        } else {
            ASSERT_TRUE(content.isString()) << "no keyframe: a plain text";
            text = content.toString();
            EXPECT_TRUE(text.contains(u"仅有文字要求，无视觉素材。"_s));
        }
        EXPECT_TRUE(text.contains(u"原片段落：0.00–8.00 秒。\n镜头名： 开场 \n保留：节奏\n"
                                  u"新作品必须执行的替换要求（保留新名称原文）：换成新品牌"_s))
            << text.toStdString();
    }
}

// Each case sets the fake's model list and its one reply. "Qwen3.8-27B-Instruct" and
// "team/qwen-3_8-A27b" are accepted, but "qwen3-27b" isn't. A length finish gets its own message.
// A tool_calls finish, empty content and an empty choices list all give the incomplete message.
// Accepted calls report the model listed.
TEST_F(K5ReferenceMember, TheWriterPassesTheChatsRefusalsOn) {
    const K5ReferenceDraft draft = draftOf(1.5, u"镜头"_s, {}, u"换"_s);
    const K5ReferenceWriter::JSONCall json =
        K5ReferenceWriter::jsonCall(K5Gateway(u"member-key"_s));
    const QString incomplete = u"Qwen 没有返回完整的创作结果。"_s;
    const struct {
        QStringList models;
        QJsonObject reply;
        QString message; // empty: accepted
    } cases[] = {
        {{u"Qwen3.8-27B-Instruct"_s}, choice("stop"_L1, "a"_L1), {}},
        {{u"team/qwen-3_8-A27b"_s}, choice("stop"_L1, "a"_L1), {}},
        {{u"qwen3-27b"_s}, choice("stop"_L1, "a"_L1), u"当前成员连接没有可用的 Qwen 3.8 27B。"_s},
        {{u"Qwen3.8-27B-Instruct"_s},
         choice("length"_L1, "half"_L1),
         u"Qwen 的回复达到本次长度上限，现有镜头稿已保留。可缩短创作要求后重试。"_s},
        {{u"Qwen3.8-27B-Instruct"_s}, choice("tool_calls"_L1, "a"_L1), incomplete},
        {{u"Qwen3.8-27B-Instruct"_s}, choice("stop"_L1, ""_L1), incomplete},
        {{u"Qwen3.8-27B-Instruct"_s}, QJsonObject{{"choices"_L1, QJsonArray()}}, incomplete},
    };
    for (const auto &c : cases) {
        setModelIDs(c.models);
        setReplies({c.reply});
        K5Result<K5ReferenceWriter::QwenReply> reply =
            k5Wait(K5ReferenceWriter::memberPrompt(draft, 3, std::nullopt, json));
        EXPECT_EQ(reply.message(), c.message) << c.models.join(u',').toStdString();
        if (c.message.isEmpty())
            EXPECT_EQ(reply.value().model, c.models.front());
    }
    setReplies({});
}

// The stored member key lets the review write. Intents made only of whitespace refuse text-only
// writing before any chat request. Once a replace intent is set, the review enters the write phase
// and then holds a candidate. The writer label names the model and the first seven characters of
// skillRevision. Adopting the candidate sets both the prompt and the method to that label, and
// later cut moves leave the prompt alone.
TEST_F(K5ReferenceMember, ShotWritingTakesACandidateAndAdoptsIt) {
    ReviewTab t;
    ASSERT_TRUE(t.jobs->storeKey(u"member-key"_s).ok());
    t.scan({0, 4, 9});
    // Text only with blank intents: refused before any request.
    t.review->setDraftText(t.row(0).id, K5ReferenceReview::Field::keep, u" "_s);
    t.review->setDraftText(t.row(0).id, K5ReferenceReview::Field::replace, u"\n"_s);
    const qsizetype chats = chatCount();
    t.review->writeCandidate(0, false);
    EXPECT_EQ(t.review->notice(), K5ReferenceReview::noIntent);
    EXPECT_TRUE(t.review->phase().isEmpty());
    EXPECT_EQ(chatCount(), chats);

    t.review->setDraftText(t.row(0).id, K5ReferenceReview::Field::replace, u"换成新品牌"_s);
    setReplies({choice("stop"_L1, u"Qwen 写的稿"_s)});
    t.review->writeCandidate(0, false);
    EXPECT_EQ(t.review->phase(), u"write"_s);
    EXPECT_EQ(t.review->notice(), u"正在向当前成员的 Qwen 请求本镜文字稿…"_s);
    ASSERT_TRUE(waitFor([&t] { return !t.review->busy(); }));
    EXPECT_EQ(t.review->notice(), u"候选稿返回，请审阅后采用。"_s);
    ASSERT_EQ(t.review->pending(), u"Qwen 写的稿"_s);
    const QString label =
        u"Qwen · 文字 · Qwen3.8-27B-Instruct · Skill "_s + K5ReferenceWriter::skillRevision.left(7);
    EXPECT_EQ(t.review->writer(), label);
    t.review->adoptCandidate(0);
    EXPECT_EQ(t.row(0).prompt, u"Qwen 写的稿"_s);
    EXPECT_EQ(t.row(0).method, label);
    t.review->moveCut(1, 5);
    EXPECT_EQ(t.row(0).prompt, u"Qwen 写的稿"_s) << "an adopted member prompt stays through moves";

    // A keyframe writing with a real frame of the row.
    setReplies({choice("stop"_L1, u"看过画面的稿"_s)});
    // Row 0 is still selected, so a keyframe reply for row 1 is thrown away. Once row 1 is
    // selected, the same request gives a single-frame candidate, and its chat content is the
    // image-plus-text array.
    t.review->writeCandidate(1, true);
    EXPECT_EQ(t.review->notice(), u"正在准备一张关键帧并写稿…"_s);
    ASSERT_TRUE(waitFor([&t] { return !t.review->busy(); }));
    EXPECT_EQ(t.review->notice(), u"镜头或成员身份已改变，回复已弃用。"_s)
        << "row 1 was not the selected row";
    t.review->selectRow(t.row(1).id);
    setReplies({choice("stop"_L1, u"看过画面的稿"_s)});
    t.review->writeCandidate(1, true);
    ASSERT_TRUE(waitFor([&t] { return !t.review->busy(); }));
    EXPECT_EQ(t.review->pending(), u"看过画面的稿"_s) << t.review->notice().toStdString();
    EXPECT_TRUE(t.review->writer().startsWith(u"Qwen · 单帧参考 · "_s));
    EXPECT_TRUE(lastChat().value("messages"_L1)[1].toObject().value("content"_L1).isArray());

    // A local candidate adopted into a hand-edited row follows cut moves again.
    t.review->setDraftText(t.row(1).id, K5ReferenceReview::Field::prompt, u"手写"_s);
    t.review->localCandidate(1);
    EXPECT_EQ(t.review->writer(), K5ReferenceDraft::localMethod);
    t.review->adoptCandidate(1);
    t.review->moveCut(2, 10);
    EXPECT_EQ(t.row(1).prompt,
              K5ReferenceWriter::localPrompt(t.row(1).keep, t.row(1).replace, 10 - 5));
}

// The fake holds its model-list reply. The test waits until that request is recorded, then
// switches the member key before releasing it. The review drops the writing with
// credentialSwitched and sends no chat request.
TEST_F(K5ReferenceMember, ACredentialChangeOrAStopDropsTheWriting) {
    ReviewTab t;
    ASSERT_TRUE(t.jobs->storeKey(u"member-key"_s).ok());
    t.scan({0, 6});
    const qsizetype chats = chatCount();

    control(u"/_control/hold-models"_s);
    t.review->writeCandidate(0, false);
    ASSERT_TRUE(waitFor([] {
        const QJsonObject last = K5MemberFake::shared().lastRequestTo(u"/v1/models"_s);
        return !last.isEmpty();
    }));
    ASSERT_TRUE(t.jobs->storeKey(u"other-member"_s).ok());
    control(u"/_control/release"_s);
    ASSERT_TRUE(waitFor([&t] { return !t.review->busy(); }));
    EXPECT_EQ(t.review->notice(), K5ReferenceReview::credentialSwitched);
    EXPECT_EQ(chatCount(), chats) << "no chat request after the switch";
    EXPECT_FALSE(t.review->pending());

    // Stopped while the model list is on its way: no candidate, the notice stays.
    setReplies({choice("stop"_L1, u"迟到的稿"_s)});
    // Stop is called while the model list is held. There is no state change to wait on, so the
    // test lets 1.5 s pass. Then there must be no candidate, the notice from when writing started
    // must remain, and there must be no phase.
    control(u"/_control/hold-models"_s);
    t.review->writeCandidate(0, false);
    const QString notice = t.review->notice();
    t.review->stopRunning();
    control(u"/_control/release"_s);
    QElapsedTimer settle;
    settle.start();
    waitFor([&settle] { return settle.elapsed() > 1500; });
    EXPECT_FALSE(t.review->pending());
    EXPECT_EQ(t.review->notice(), notice);
    EXPECT_TRUE(t.review->phase().isEmpty());
    setReplies({});
}

// read checks the fields in a fixed order. duration must be a positive number: 4.5 passes, but
// true, "5", 0, -3 and a missing value fail. title must not be blank, and keep must be text. A bad
// title is reported before a bad keyframe. A keyframe needs share_keyframe to be exactly true and
// keyframe_path to be an absolute path to an ordinary file of acceptable size; every other
// keyframe case in the table gives badKeyframe.
TEST(K5ReferencePromptTool, ArgumentsAreCheckedInOrder) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(u"frame.png"_s);
    QImage big(1600, 900, QImage::Format_RGB32);
    big.fill(Qt::red);
    ASSERT_TRUE(big.save(picture));
    const QString fifo = dir.filePath(u"frame-pipe.png"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString huge = dir.filePath(u"huge.png"_s);
    {
        QFile file(huge);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(k5ReadFile(picture));
        // The copied PNG is padded out to 70 MiB to exceed the size limit while keeping a valid
        // image header.
        ASSERT_TRUE(file.resize(70LL * 1024 * 1024));
    }
    const QString bad = K5ReferencePrompt::badArguments;
    const QString frame = K5ReferencePrompt::badKeyframe;
    const QJsonObject base{{"title"_L1, u" 开场 "_s}, {"duration"_L1, 5}};
    // Copies base and then sets each key, or removes it when the value is undefined.
    const auto with = [&base](std::initializer_list<std::pair<const char *, QJsonValue>> pairs) {
        QJsonObject o = base;
        for (const auto &[key, value] : pairs) {
            if (value.isUndefined())
                o.remove(QLatin1String(key));
            else
                o.insert(QLatin1String(key), value);
        }
        return o;
    };
    const struct {
        const char *name;
        QJsonObject arguments;
        QString message; // empty: accepted
    } cases[] = {
        {"plain", base, {}},
        {"duration 4.5", with({{"duration", 4.5}}), {}},
        {"duration true", with({{"duration", true}}), bad},
        {"duration text", with({{"duration", "5"_L1}}), bad},
        {"duration 0", with({{"duration", 0}}), bad},
        {"duration -3", with({{"duration", -3}}), bad},
        {"no duration", with({{"duration", QJsonValue::Undefined}}), bad},
        {"blank title", with({{"title", " \n"_L1}}), bad},
        {"keep not text", with({{"keep", 3}}), bad},
        {"bad title before bad keyframe", with({{"title", ""_L1}, {"share_keyframe", 1}}), bad},
        {"share 1", with({{"share_keyframe", 1}, {"keyframe_path", picture}}), frame},
        {"share text", with({{"share_keyframe", "true"_L1}, {"keyframe_path", picture}}), frame},
        {"share false", with({{"share_keyframe", false}}), frame},
        {"path alone", with({{"keyframe_path", picture}}), frame},
        {"relative path", with({{"share_keyframe", true}, {"keyframe_path", "frame.png"_L1}}),
         frame},
        {"fifo", with({{"share_keyframe", true}, {"keyframe_path", fifo}}), frame},
        {"70 MiB", with({{"share_keyframe", true}, {"keyframe_path", huge}}), frame},
        {"image", with({{"share_keyframe", true}, {"keyframe_path", picture}}), {}},
    };
    // An accepted request keeps the title untrimmed, starts at 0 and uses the Agent method. A
    // 1600×900 keyframe comes back as 640×360.
    for (const auto &c : cases) {
        const K5Result<K5ReferencePrompt::Request> request = K5ReferencePrompt::read(c.arguments);
        EXPECT_EQ(request.message(), c.message) << c.name;
        if (request.ok()) {
            EXPECT_EQ(request.value().draft.title, u" 开场 "_s) << "sent untrimmed";
            EXPECT_EQ(request.value().draft.start, 0);
            EXPECT_EQ(request.value().draft.method, u"Agent"_s);
        }
    }
    const K5Result<K5ReferencePrompt::Request> image =
        K5ReferencePrompt::read(with({{"share_keyframe", true}, {"keyframe_path", picture}}));
    ASSERT_TRUE(image.ok() && image.value().keyframe);
    EXPECT_EQ(image.value().keyframe->size(), QSize(640, 360));
}

// call uses the gateway it is given. It returns the trimmed prompt, the model, the skill revision
// and a single_keyframe source, and the text it sent covers 0.00–8.00 s. A duration of 0 fails
// with badArguments.
TEST_F(K5ReferenceMember, ThePromptToolWritesWithItsOwnGateway) {
    QTemporaryDir dir;
    const QString picture = dir.filePath(u"frame.jpg"_s);
    QImage small(320, 200, QImage::Format_RGB32);
    small.fill(Qt::blue);
    ASSERT_TRUE(small.save(picture));
    setReplies({choice("stop"_L1, u" 工具写的稿 "_s)});
    K5Result<QJsonObject> result = k5Wait(K5ReferencePrompt::call({{"title"_L1, u"片头"_s},
                                                                   {"duration"_L1, 8},
                                                                   {"share_keyframe"_L1, true},
                                                                   {"keyframe_path"_L1, picture}},
                                                                  K5Gateway(u"member-key"_s)));
    ASSERT_TRUE(result.ok()) << result.message().toStdString();
    EXPECT_EQ(result.value(), (QJsonObject{{"prompt"_L1, u"工具写的稿"_s},
                                           {"model"_L1, "Qwen3.8-27B-Instruct"_L1},
                                           {"skill_revision"_L1, K5ReferenceWriter::skillRevision},
                                           {"source"_L1, "single_keyframe"_L1}}));
    const QJsonArray parts =
        lastChat().value("messages"_L1)[1].toObject().value("content"_L1).toArray();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_TRUE(parts[1].toObject().value("text"_L1).toString().contains(u"0.00–8.00 秒"_s));

    EXPECT_EQ(k5Wait(K5ReferencePrompt::call({{"title"_L1, u"片头"_s}, {"duration"_L1, 0}},
                                             K5Gateway(u"member-key"_s)))
                  .message(),
              K5ReferencePrompt::badArguments);
}
