// Once launching has finished, the application polls the generation jobs: a run queued at the
// member fake in a ledger left by an earlier session ends as a verified take.
#include "WindowFixture.h"

#include "../k5/K5SubmitFixtures.h"

#include "app/AppDelegate.h"

#include <QTimer>

TEST(K5PollingStart, AfterLaunchAQueuedRunEndsReady) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    WindowFixture f; // first: the ledger goes to the scope's own folder
    K5SubmitScope s;
    const K5Job job =
        s.runningJob(k5UniqueRun(), QJsonArray{QJsonObject{{u"status"_s, u"queued"_s}},
                                               QJsonObject{{u"status"_s, u"succeeded"_s}}});
    f.showActive();
    AppDelegate delegate(f.ws());
    EXPECT_FALSE(K5Jobs::shared().polling());
    delegate.finishLaunching();
    EXPECT_TRUE(K5Jobs::shared().polling());
    // Passes follow 4 s apart until the take is in.
    QString phase;
    for (int i = 0; i < 3000 && phase != u"ready"_s; ++i) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
        const K5Result<K5Job> stored = K5Ledger::loadJob(job.id);
        ASSERT_TRUE(stored) << qPrintable(stored.message());
        phase = stored.value().phase;
    }
    EXPECT_EQ(phase, u"ready"_s);
    EXPECT_TRUE(QFileInfo(s.stored(job.id).fileURL->toLocalFile()).isFile());
}
