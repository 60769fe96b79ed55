// One recipe run from the pane's session to the take on disk: a saved project with a shot and
// two stills made by ffmpeg, the check, the confirmation, the fake's one create, the polling
// passes (on a manual main loop) up to "ready", and the verified take beside the document.
#include "K5RecipeFixtures.h"

#include "k5/orlo/K5RecipeSession.h"

#include <QSignalSpy>

using namespace k5recipe;

namespace k5recipe {

// Holds the shared main loop on a manual one, so the pause between passes moves on command.
struct RecipeRunLoop {
    ManualMainLoop loop;
    RecipeRunLoop() { MainLoop::setShared(&loop); }
    ~RecipeRunLoop() { MainLoop::setShared(nullptr); }
};

} // namespace k5recipe

TEST(K5RecipeRun, ConfirmedOnceToAReadyTake) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    RecipeRunLoop manual;
    RecipeTab t;
    t.send(u"/_control/create"_s,
           {{u"mode"_s, u"ok"_s},
            {u"states"_s, QJsonArray{QJsonObject{{u"status"_s, u"queued"_s}},
                                     QJsonObject{{u"status"_s, u"running"_s}},
                                     QJsonObject{{u"status"_s, u"succeeded"_s}}}},
            {u"artifacts"_s, QJsonArray{QJsonObject{{u"kind"_s, u"videos"_s},
                                                    {u"node_id"_s, u"214"_s},
                                                    {u"sha256"_s, u"$video"_s}}}}});
    auto s = t.loaded();
    ASSERT_EQ(s->chosen(), recipeID) << qPrintable(s->message());
    s->setMode(K5OrloMode::references);
    const QUrl one = t.still(u"参考 一.png"_s, 1280, 720);
    const QUrl two = t.still(u"参考二.jpg"_s, 800, 600);
    s->chooseFiles(K5OrloRole::images, {one, two});
    // The tab holds an edit of the shot's planned length that is not on disk yet.
    t.editShot([](K5Shot &shot) { shot.plannedSeconds = 4.5; });
    s->setShot(t.shot());
    s->check();
    ASSERT_TRUE(RecipeTab::settle(*s));
    ASSERT_TRUE(s->review()) << qPrintable(s->message());
    const K5RecipeSession::Review review = *s->review();
    ASSERT_EQ(review.request.inputs.size(), 2);
    EXPECT_EQ(review.request.inputs[0].width, 1280);
    EXPECT_EQ(review.request.inputs[1].height, 600);

    const qsizetype creates = t.creates();
    s->confirm(review);
    EXPECT_FALSE(s->review()) << "the sheet closes first";
    ASSERT_TRUE(RecipeTab::settle(*s));
    ASSERT_EQ(s->message(), K5RecipeSession::registeredText);
    EXPECT_EQ(t.creates(), creates + 1);
    const std::optional<Project> saved = readDocument(t.path);
    ASSERT_TRUE(saved && saved->k5Shots);
    EXPECT_EQ((*saved->k5Shots)[0].plannedSeconds, 4.5) << "the shot is on disk";
    EXPECT_EQ((*saved->k5Shots)[0].draftRevision(), review.shot.draftRevision());

    K5Job job = K5Ledger::loadJob(review.id).value();
    EXPECT_EQ(job.orloRequest, review.request);
    EXPECT_EQ(job.draftRevision, review.shot.draftRevision());
    EXPECT_EQ(job.phase, u"queued"_s);

    // The polling passes, four seconds apart on the manual loop, bring the take in.
    QSignalSpy passes(t.jobs.get(), &K5Jobs::pollPassFinished);
    t.jobs->startPolling();
    for (int pass = 0; pass < 6 && job.phase != u"ready"_s; ++pass) {
        if (pass > 0)
            manual.loop.advance(4.0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return passes.size() > pass; }, 60000));
        job = K5Ledger::loadJob(review.id).value();
    }
    ASSERT_EQ(job.phase, u"ready"_s) << qPrintable(job.message.value_or(QString()));
    const QString take = QFileInfo(t.path).path() + u"/lumo-k5-media/"_s +
                         json::uuidString(t.projectID()) + u'/' + json::uuidString(review.id) +
                         u"/original.mp4"_s;
    ASSERT_TRUE(job.fileURL);
    EXPECT_EQ(job.fileURL->toLocalFile(),
              K5Jobs::canonicalURL(QUrl::fromLocalFile(take)).toLocalFile());
    ASSERT_TRUE(QFileInfo(take).isFile());
    EXPECT_EQ(job.sha256, K5Gateway::fileDigest(take).value());

    // The same review cannot be confirmed again: nothing is written or created.
    const QByteArray document = readBytes(t.path);
    s->confirm(review);
    EXPECT_FALSE(s->busy());
    EXPECT_EQ(s->message(), K5RecipeSession::registeredText);
    EXPECT_EQ(t.creates(), creates + 1);
    EXPECT_EQ(readBytes(t.path), document);
}
