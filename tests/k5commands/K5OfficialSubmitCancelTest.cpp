// k5_official_submit through the dispatcher with its caller's cancel: before the call, when the
// upload of its reference goes out, and when its create call goes out. The loopback official
// service counts the creates: a cancel before the create stops it with none sent, and a create
// that went out is answered as it ended.
#include "K5CommandsFixtures.h"

#include "../k5/OfficialSteps.h"

#include <QJsonArray>

using namespace Qt::Literals::StringLiterals;

TEST(K5OfficialSubmitCancel, ACancelStopsTheSubmissionOnlyBeforeItsCreate) {
    OfficialJobWorld world;
    if (!world.start())
        GTEST_SKIP() << "the loopback official service did not start";
    K5Commands::setStore(world.store.get());
    // The tools go back to the process's own store and client however the test ends.
    struct Restore {
        ~Restore() {
            K5Commands::setOfficialAPI(std::nullopt);
            K5Commands::setStore(nullptr);
        }
    } restore;
    const QString still = world.still(u"reference.png"_s, u"640x360"_s);
    const QString uploadPath = u"/v1/files/upload"_s;
    const QString createPath = u"/v2/video_generation"_s;
    struct Case {
        const char *name;
        QString cancelAt; // empty: cancelled before the call
        QString message;  // empty: answered with the job
        int uploads, creates;
        QString phase; // the recorded job's; empty: none recorded
    };
    const QList<Case> cases{
        {"before the call", {}, u"操作已取消。"_s, 0, 0, {}},
        {"when the upload goes out", uploadPath, u"操作已取消。"_s, 1, 0, u"preparing"_s},
        {"when the create goes out", createPath, {}, 1, 1, u"queued"_s},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OfficialFake::shared().use();
        // Each case quotes a shot of its own: a standing job of another case never answers it.
        const QUuid shot = world.newShot();
        const QUuid intent = QUuid::createUuid();
        const QJsonObject ids{{u"wick_path"_s, world.wick},
                              {u"project_id"_s, json::uuidString(world.project)},
                              {u"shot_id"_s, json::uuidString(shot)},
                              {u"intent_id"_s, json::uuidString(intent)}};
        QJsonObject quoting = ids;
        quoting.insert(u"region"_s, u"china"_s);
        quoting.insert(u"mode"_s, u"Ref2VA"_s);
        quoting.insert(u"resolution"_s, u"768P"_s);
        quoting.insert(u"duration"_s, 6);
        quoting.insert(u"ratio"_s, u"16:9"_s);
        quoting.insert(u"materials"_s, QJsonArray{QJsonObject{{u"role"_s, u"reference_image"_s},
                                                              {u"path"_s, still}}});
        const K5Result<QJsonObject> quote =
            k5Wait(K5Commands::dispatch(u"k5_official_quote"_s, quoting, nullptr));
        ASSERT_TRUE(quote.ok()) << quote.message().toStdString();

        const auto cancel = std::make_shared<K5ReferenceCancel>();
        if (c.cancelAt.isEmpty())
            cancel->cancel();
        K5OfficialAPI api = K5OfficialAPI::shared();
        // The caller goes away as the request leaves: the service gets it all the same.
        api.control.send = [cancel, at = c.cancelAt](K5Transfer transfer) {
            if (!at.isEmpty() && transfer.request.url.path() == at)
                cancel->cancel();
            return K5Network::send(std::move(transfer));
        };
        K5Commands::setOfficialAPI(api);
        QJsonObject submitting = ids;
        submitting.insert(u"quote_sha256"_s, quote.value().value(u"quote_sha256"_s));
        submitting.insert(u"confirm_charge"_s, true);
        const K5Result<QJsonObject> answer =
            k5Wait(K5Commands::dispatch(u"k5_official_submit"_s, submitting, nullptr, cancel));

        EXPECT_TRUE(cancel->isCancelled());
        EXPECT_EQ(k5cMessage(answer), c.message.isEmpty() ? u"<ok>"_s : c.message);
        EXPECT_EQ(OfficialJobWorld::uploads(), c.uploads);
        EXPECT_EQ(OfficialJobWorld::creates(), c.creates);
        EXPECT_EQ(OfficialJobWorld::hasRecord(intent), !c.phase.isEmpty());
        if (c.phase.isEmpty())
            continue;
        const K5Job job = OfficialJobWorld::record(intent);
        EXPECT_EQ(job.phase, c.phase);
        if (answer.ok()) {
            EXPECT_EQ(answer.value().value(u"phase"_s).toString(), c.phase);
            ASSERT_TRUE(job.runID);
            EXPECT_EQ(answer.value().value(u"run_id"_s).toString(), *job.runID);
        } else {
            // Stopped after its upload: the receipt is kept for a later re-check.
            EXPECT_FALSE(job.runID);
            EXPECT_TRUE(job.providerSettings && job.providerSettings->contains(u"input.0"_s));
        }
    }
}
