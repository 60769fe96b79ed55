// A credential switched by another process while a submission waits on the service: the
// process's per-pass reading would still hold the old one, so the check before the paid
// create reads the store afresh and refuses; nothing is created.
#include "K5SubmitFixtures.h"

#include "k5/K5Credentials.h"

#include <QTest>

TEST(K5CredentialSwitch, ASwitchInTheStoreDuringASubmissionStopsItBeforeTheCreate) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5SubmitScope s;
    // The member key comes from the store this time, where another process can change it.
    qunsetenv("TRIVO_API_KEY");
    ASSERT_TRUE(
        s.credentials.store->write(K5Credentials::service, K5Credentials::account, "member-abc")
            .ok);
    const QString preview =
        u"/v1/workflows/"_s + K5Gateway::quickProfileStandardID + u"/runtime-controls/preview"_s;
    const qsizetype previews = s.count(u"POST"_s, preview);
    s.control(u"hold-preview"_s, {});
    const QUuid intent = QUuid::createUuid();
    std::optional<K5Result<QUuid>> result;
    QEventLoop never;
    QCoro::Task<> submitting =
        k5WaitInto(s.jobs->submitQuickProfile(s.quick(intent)), &result, &never);
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.count(u"POST"_s, preview) > previews; }, 60000));
    // Another process signs in as someone else: only the store changes, never this process's
    // credential revision.
    const quint64 revision = K5Credentials::revision();
    ASSERT_TRUE(
        s.credentials.store->write(K5Credentials::service, K5Credentials::account, "member-xyz")
            .ok);
    ASSERT_EQ(K5Credentials::revision(), revision);
    s.control(u"release"_s, {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return result.has_value(); }, 60000));
    ASSERT_FALSE(*result);
    EXPECT_EQ(result->message(), u"登录已切换，请切回原账号后恢复。"_s);
    const K5Job job = s.stored(intent);
    EXPECT_FALSE(job.runID);
    EXPECT_EQ(s.creates(job), 0);
    EXPECT_EQ(s.count(u"POST"_s, u"/v1/runs"_s, job.idempotencyKey()), 0);
}
