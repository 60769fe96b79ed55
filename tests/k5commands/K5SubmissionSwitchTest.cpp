// The submission tools through the dispatcher against the member fake: without a switch each
// creates its one run; with the member login switched by another process while the call is
// held at the fake, the tool answers with the refusal and the fake creates no run; a caller's
// cancel stops a submission only before its create.
#include "K5CommandsFixtures.h"

#include "../k5/K5Fixtures.h"
#include "../k5/K5RecipeFixtures.h"

#include "k5/K5Credentials.h"
#include "k5/K5Jobs.h"
#include "k5/commands/K5CommandLine.h"

#include <QImage>
#include <QJsonDocument>
#include <QSaveFile>
#include <QTest>

#include <csignal>

using namespace Qt::Literals::StringLiterals;

namespace {

// Where another process changes the credential: the secret store, or the key file named by the
// environment (replaced whole, as an editor or a secret mount does).
enum class SwitchSource { store, keyFile };

struct SwitchedCredential {
    K5CredentialScope scope;
    SwitchSource source;
    QString keyFile = scope.dir.filePath(u"member.key"_s);

    explicit SwitchedCredential(SwitchSource from) : source(from) {}

    void put(const QString &text) {
        if (source == SwitchSource::store) {
            ASSERT_TRUE(
                scope.store->write(K5Credentials::service, K5Credentials::account, text.toUtf8())
                    .ok);
            return;
        }
        QSaveFile file(keyFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        ASSERT_TRUE(file.commit());
        qputenv("TRIVO_API_KEY_FILE", QFile::encodeName(keyFile));
    }
};

// Talks to the fake's controls and reads what it saw.
struct SwitchFake {
    K5Gateway control{u"fake-control"_s};

    void send(const QString &what, const QJsonObject &body = {}) {
        const K5Result<QJsonObject> sent =
            k5Wait(control.json(u"/_control/"_s + what, "POST", body));
        ASSERT_TRUE(sent) << qPrintable(what + u' ' + sent.message());
    }
    // Requests of that method to that path (query aside) the fake has seen.
    static qsizetype seen(const QString &method, const QString &path) {
        qsizetype n = 0;
        for (const QJsonValue &value : K5MemberFake::shared().requests()) {
            const QJsonObject request = value.toObject();
            n += request.value(u"method"_s).toString() == method &&
                 QUrl(request.value(u"path"_s).toString()).path() == path;
        }
        return n;
    }
    ~SwitchFake() {
        // Nothing stays held for the next test, whatever this one did.
        k5Wait(control.json(u"/_control/release"_s, "POST", QJsonObject{}));
    }
};

// The recipe version the fake serves, the service ready to take a submission.
void readyForSubmissions(SwitchFake &fake) {
    fake.send(u"detail"_s, k5recipe::recipeContract());
    fake.send(u"create"_s, {{u"mode"_s, u"ok"_s}});
    fake.send(u"preview"_s, {{u"ready"_s, true}});
    fake.send(u"assets"_s, {{u"data"_s, QJsonArray{}}});
}

// A submission of the tab's first shot by `tool`: the quick profile with a real PNG in the
// tab's folder, or the fake's recipe version as text only.
QJsonObject submissionArguments(const K5CommandsTab &tab, const QString &tool,
                                const QUuid &intent) {
    QJsonObject arguments = tab.saved(
        {{u"shot_id"_s, json::uuidString(tab.shotA)}, {u"intent_id"_s, json::uuidString(intent)}});
    if (tool == u"k5_submit"_s) {
        const QString reference = tab.f.dir.filePath(u"ref.png"_s);
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        EXPECT_TRUE(image.save(reference, "PNG"));
        arguments.insert(u"reference_path"_s, reference);
        return arguments;
    }
    const QJsonObject contract = k5recipe::recipeContract();
    arguments.insert(u"workflow_id"_s, contract.value(u"id"_s));
    arguments.insert(u"workflow_version"_s, contract.value(u"version"_s));
    arguments.insert(u"mode"_s, u"T2VA"_s);
    arguments.insert(u"aspect_ratio"_s, u"16:9"_s);
    arguments.insert(u"duration"_s, 6);
    arguments.insert(u"materials"_s, QJsonArray{});
    return arguments;
}

} // namespace

// Without a switch each tool creates its one run and answers with the intent's record.
TEST(K5SubmissionTools, WithoutASwitchEachToolCreatesOneRun) {
    ASSERT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
    for (const QString &tool : {u"k5_submit"_s, u"k5_orlo_submit"_s}) {
        SCOPED_TRACE(tool.toStdString());
        K5MemberFake::shared().use();
        SwitchedCredential credential(SwitchSource::store);
        credential.put(u"member-a"_s);
        SwitchFake fake;
        readyForSubmissions(fake);
        K5CommandsTab tab;
        const QUuid intent = QUuid::createUuid();
        const qsizetype creates = SwitchFake::seen(u"POST"_s, u"/v1/runs"_s);
        const K5Result<QJsonObject> answer = tab.call(tool, submissionArguments(tab, tool, intent));
        ASSERT_TRUE(answer.ok()) << answer.message().toStdString();
        EXPECT_EQ(answer.value().value(u"intent_id"_s).toString(), json::uuidString(intent));
        EXPECT_EQ(SwitchFake::seen(u"POST"_s, u"/v1/runs"_s), creates + 1);
    }
}

TEST(K5SubmissionTools, AMemberSwitchedWhileTheCallIsHeldStopsItBeforeTheCreate) {
    ASSERT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
    const QString recipe = k5recipe::recipeContract().value(u"id"_s).toString();
    const QString quickPreview =
        u"/v1/workflows/"_s + K5Gateway::quickProfileStandardID + u"/runtime-controls/preview"_s;
    const QString recipePreview = u"/v1/workflows/"_s + recipe + u"/runtime-controls/preview"_s;
    // The tool's own check compares the login it read the recipe under; the job store's
    // compares the login it began the submission under, after the preview.
    const QString toolRefusal = u"成员登录已改变，请重新核对本次投递。"_s;
    const QString storeRefusal = u"登录已切换，请切回原账号后恢复。"_s;
    struct Case {
        const char *name;
        QString tool;
        SwitchSource source;
        QString heldMethod, heldPath;
        QString message;
    };
    const QList<Case> cases{
        {"quick profile, store switched during the preview", u"k5_submit"_s, SwitchSource::store,
         u"POST"_s, quickPreview, storeRefusal},
        {"quick profile, key file switched during the preview", u"k5_submit"_s,
         SwitchSource::keyFile, u"POST"_s, quickPreview, storeRefusal},
        {"recipe, store switched during the recipe read", u"k5_orlo_submit"_s, SwitchSource::store,
         u"GET"_s, u"/v1/workflows/"_s + recipe, toolRefusal},
        {"recipe, key file switched during the recipe read", u"k5_orlo_submit"_s,
         SwitchSource::keyFile, u"GET"_s, u"/v1/workflows/"_s + recipe, toolRefusal},
        {"recipe, store switched during the preview", u"k5_orlo_submit"_s, SwitchSource::store,
         u"POST"_s, recipePreview, storeRefusal},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        K5MemberFake::shared().use();
        SwitchedCredential credential(c.source);
        credential.put(u"member-a"_s);
        SwitchFake fake;
        readyForSubmissions(fake);
        K5CommandsTab tab;
        const QJsonObject arguments = submissionArguments(tab, c.tool, QUuid::createUuid());
        const qsizetype creates = SwitchFake::seen(u"POST"_s, u"/v1/runs"_s);
        const qsizetype held = SwitchFake::seen(c.heldMethod, c.heldPath);
        fake.send(u"hold"_s, {{u"method"_s, c.heldMethod}, {u"path"_s, c.heldPath}});

        std::optional<K5Result<QJsonObject>> answer;
        QCoro::Task<K5Result<QJsonObject>> running =
            K5Commands::dispatch(c.tool, arguments, tab.model.get());
        QCoro::Task<void> watching =
            running.then([&answer](K5Result<QJsonObject> got) { answer = std::move(got); });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return answer || SwitchFake::seen(c.heldMethod, c.heldPath) > held; }, 120000));
        ASSERT_FALSE(answer) << "the call ended before the held request: "
                             << k5cMessage(*answer).toStdString();
        // Another process signs in as someone else: this process's own saves never ran.
        const quint64 revision = K5Credentials::revision();
        credential.put(u"member-b"_s);
        ASSERT_EQ(K5Credentials::revision(), revision);
        fake.send(u"release"_s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 120000));
        EXPECT_EQ(k5cMessage(*answer).toStdString(), c.message.toStdString());
        EXPECT_EQ(SwitchFake::seen(u"POST"_s, u"/v1/runs"_s), creates) << "a run was created";
    }
}

// The caller's cancel (a closed MCP request, the command line's SIGTERM) before the call, while
// the preview is held at the fake, and while the create is held there: before the create the
// tool stops with "操作已取消。" and the fake creates no run; a create that went out is answered
// with the intent's record.
TEST(K5SubmissionTools, ACancelStopsASubmissionOnlyBeforeItsCreate) {
    ASSERT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
    struct Step {
        const char *name;
        QString heldMethod, heldPath; // empty: cancelled before the call
        bool recorded, created;
    };
    const QList<Step> steps{
        {"before the call", {}, {}, false, false},
        {"during the preview", u"POST"_s, u"preview"_s, true, false},
        {"during the create", u"POST"_s, u"/v1/runs"_s, true, true},
    };
    for (const QString &tool : {u"k5_submit"_s, u"k5_orlo_submit"_s}) {
        for (const Step &step : steps) {
            SCOPED_TRACE(tool.toStdString() + ", " + step.name);
            K5MemberFake::shared().use();
            SwitchedCredential credential(SwitchSource::store);
            credential.put(u"member-a"_s);
            SwitchFake fake;
            readyForSubmissions(fake);
            K5CommandsTab tab;
            const QUuid intent = QUuid::createUuid();
            const QJsonObject arguments = submissionArguments(tab, tool, intent);
            QString heldPath = step.heldPath;
            if (heldPath == u"preview"_s)
                heldPath = u"/v1/workflows/"_s +
                           (tool == u"k5_submit"_s
                                ? K5Gateway::quickProfileStandardID
                                : k5recipe::recipeContract().value(u"id"_s).toString()) +
                           u"/runtime-controls/preview"_s;
            const qsizetype creates = SwitchFake::seen(u"POST"_s, u"/v1/runs"_s);
            const auto cancel = std::make_shared<K5ReferenceCancel>();
            if (heldPath.isEmpty())
                cancel->cancel();
            const qsizetype held =
                heldPath.isEmpty() ? 0 : SwitchFake::seen(step.heldMethod, heldPath);
            if (!heldPath.isEmpty())
                fake.send(u"hold"_s, {{u"method"_s, step.heldMethod}, {u"path"_s, heldPath}});

            std::optional<K5Result<QJsonObject>> answer;
            QCoro::Task<K5Result<QJsonObject>> running =
                K5Commands::dispatch(tool, arguments, tab.model.get(), cancel);
            QCoro::Task<void> watching =
                running.then([&answer](K5Result<QJsonObject> got) { answer = std::move(got); });
            if (!heldPath.isEmpty()) {
                ASSERT_TRUE(QTest::qWaitFor(
                    [&] { return answer || SwitchFake::seen(step.heldMethod, heldPath) > held; },
                    120000));
                ASSERT_FALSE(answer) << "the call ended before the held request: "
                                     << k5cMessage(*answer).toStdString();
                cancel->cancel();
                fake.send(u"release"_s);
            }
            ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 120000));
            EXPECT_EQ(SwitchFake::seen(u"POST"_s, u"/v1/runs"_s), creates + (step.created ? 1 : 0));
            const K5Result<K5Job> record = k5Wait(K5Commands::store().loadJob(intent));
            ASSERT_EQ(record.ok(), step.recorded) << k5cMessage(*answer).toStdString();
            if (step.created) {
                ASSERT_TRUE(answer->ok()) << answer->message().toStdString();
                EXPECT_EQ(answer->value().value(u"intent_id"_s).toString(),
                          json::uuidString(intent));
                EXPECT_EQ(answer->value().value(u"phase"_s).toString(), u"queued"_s);
                ASSERT_TRUE(record.ok());
                EXPECT_TRUE(record.value().runID);
                continue;
            }
            EXPECT_EQ(k5cMessage(*answer), u"操作已取消。"_s);
            // Stopped before the create: an intent already recorded is left to be resumed.
            if (record.ok()) {
                EXPECT_EQ(record.value().phase, u"preparing"_s);
                EXPECT_FALSE(record.value().runID);
            }
        }
    }
}

// `lumo-k5 k5 submit` given SIGTERM while its create is held at the fake: the created job is
// the answer once the create returns within the grace; past the grace, the answer says the
// outcome is unconfirmed instead of calling a paid job cancelled.
TEST(K5SubmissionTools, ASignalToTheCommandLineNeverHidesASentCreate) {
    ASSERT_TRUE(K5MemberFake::shared().ready()) << "the member fake did not start";
    struct Row {
        const char *name;
        int graceMilliseconds;
        bool recordAnswered;
    };
    for (const Row &row : {Row{"create returns within the grace", 60000, true},
                           Row{"grace runs out first", 50, false}}) {
        SCOPED_TRACE(row.name);
        K5MemberFake::shared().use();
        SwitchedCredential credential(SwitchSource::store);
        credential.put(u"member-a"_s);
        SwitchFake fake;
        readyForSubmissions(fake);
        K5CommandsTab tab;
        const QUuid intent = QUuid::createUuid();
        const QJsonObject arguments = submissionArguments(tab, u"k5_submit"_s, intent);
        const qsizetype creates = SwitchFake::seen(u"POST"_s, u"/v1/runs"_s);
        fake.send(u"hold"_s, {{u"method"_s, u"POST"_s}, {u"path"_s, u"/v1/runs"_s}});

        std::optional<std::pair<QByteArray, int>> answer;
        K5CommandLine::run(
            {u"submit"_s}, [&] { return std::optional(QJsonDocument(arguments).toJson()); },
            [](const QString &, const QJsonObject &) -> K5Result<QJsonObject> {
                return K5Problem{u"no editor"_s};
            },
            [&answer](QByteArray output, int status) { answer.emplace(output, status); });
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return answer || SwitchFake::seen(u"POST"_s, u"/v1/runs"_s) > creates; },
            120000));
        ASSERT_FALSE(answer) << "answered before the create: " << answer->first.toStdString();
        K5CommandLine::cancel(SIGTERM, row.graceMilliseconds);
        if (!row.recordAnswered)
            ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 120000));
        fake.send(u"release"_s);
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 120000));
        const QJsonObject printed = QJsonDocument::fromJson(answer->first).object();
        if (row.recordAnswered) {
            EXPECT_EQ(answer->second, 0) << answer->first.toStdString();
            EXPECT_EQ(printed.value(u"intent_id"_s).toString(), json::uuidString(intent));
        } else {
            EXPECT_EQ(answer->second, 128 + SIGTERM);
            EXPECT_EQ(printed.value(u"error"_s).toString(),
                      K5Commands::Text::cancelledOutcomeUnknown);
        }
        // Either way the run was created once and its record is kept.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const K5Result<K5Job> record = k5Wait(K5Commands::store().loadJob(intent));
                return record.ok() && record.value().runID;
            },
            120000));
        EXPECT_EQ(SwitchFake::seen(u"POST"_s, u"/v1/runs"_s), creates + 1);
    }
}
