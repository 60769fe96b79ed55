// What the submission, polling, cancellation and re-download tests share: a store over a test
// ledger talking to the member fake with a member key, a saved document whose shot carries a
// known draft, and a real PNG reference.
#pragma once

#include "K5JobFixtures.h"

#include "k5/K5Jobs.h"

#include <QImage>

#include <functional>

class K5SubmitScope {
  public:
    K5LedgerScope ledger;
    K5CredentialScope credentials;
    QTemporaryDir documents;
    std::unique_ptr<K5Jobs> jobs;
    K5Gateway gateway{u"member-abc"_s};
    QString document, picture;
    QUuid project = QUuid::createUuid();
    K5Shot shot;

    // Order matters: the fake is selected and the member key set before K5Jobs is built and
    // reloaded, so the store starts against them. The closing controls put each fake behaviour
    // back to a default: creates succeed, previews are ready, asset and listing data are empty,
    // and cancel replies with null.
    explicit K5SubmitScope(const QString &prompt = u"雨夜街头，一个人撑伞走过"_s) {
        K5MemberFake::shared().use();
        // The same key the gateway below uses, so requests from the store and from this scope's
        // own control calls carry one member identity.
        qputenv("TRIVO_API_KEY", "member-abc");
        jobs = std::make_unique<K5Jobs>();
        k5Wait(jobs->reload());
        QDir().mkpath(documents.filePath(u"Film"_s));
        document = documents.filePath(u"Film/p.wick"_s);
        shot.id = QUuid::createUuid();
        shot.title = u"a"_s;
        shot.prompt = prompt;
        writeDocument();
        picture = documents.filePath(u"ref.png"_s);
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        image.save(picture, "PNG");
        control(u"create"_s, {{u"mode"_s, u"ok"_s}});
        control(u"preview"_s, {{u"ready"_s, true}});
        control(u"assets"_s, {{u"data"_s, QJsonArray{}}});
        control(u"listing"_s, {{u"data"_s, QJsonArray{}}});
        control(u"asset-digest-exact"_s, {});
        control(u"cancel"_s, {{u"reply"_s, QJsonValue()}});
    }
    // Clears the official handler and the test endpoint so the next test starts without them.
    ~K5SubmitScope() {
        K5Jobs::officialHandler = {};
        K5GatewayTesting::setEndpoint({}, {});
    }

    // Starts from a default compact SavedDocument and splices the project id and the one shot into
    // its "project" object. A later change to `shot` or `project` reaches the file only when this
    // runs again.
    void writeDocument() {
        const auto bytes = SavedDocument{}.encode(SavedDocument::Layout::compact);
        QJsonObject envelope = QJsonDocument::fromJson(*bytes).object();
        QJsonObject body = envelope.value(u"project"_s).toObject();
        body.insert(u"k5ProjectID"_s, json::uuidString(project));
        body.insert(u"k5Shots"_s, QJsonArray{shot.toJson()});
        envelope.insert(u"project"_s, body);
        k5WriteFile(document, QJsonDocument(envelope).toJson(QJsonDocument::Compact));
    }

    void control(const QString &what, const QJsonObject &body) {
        const QString path = u"/_control/"_s + what;
        // Being an ASSERT in a void helper, a failure ends only this call; the calling test keeps
        // running, with the control name in the message.
        ASSERT_TRUE(k5Wait(gateway.json(path, "POST", body))) << qPrintable(what);
    }

    // A quick-profile confirmation of the shot's saved draft.
    K5SubmitInput quick(const QUuid &intent = QUuid::createUuid()) const {
        K5SubmitInput input;
        input.projectID = project;
        input.wickURL = QUrl::fromLocalFile(document);
        input.shot = shot;
        input.prompt = shot.prompt;
        input.reference = QUrl::fromLocalFile(picture);
        input.duration = 6;
        input.intent = intent;
        return input;
    }

    K5Result<QUuid> submitQuick(const K5SubmitInput &input) {
        return k5Wait(jobs->submitQuickProfile(input));
    }

    K5Job stored(const QUuid &id) const { return K5Ledger::loadJob(id).value(); }

    // Requests the fake saw that match, counted.
    qsizetype count(const QString &method, const QString &path, const QString &key = {}) {
        qsizetype n = 0;
        for (const QJsonValue &value : K5MemberFake::shared().requests()) {
            const QJsonObject request = value.toObject();
            if (request.value(u"method"_s).toString() != method ||
                QUrl(request.value(u"path"_s).toString()).path() != path)
                continue;
            // An empty key matches any request, so count("POST", "/v1/runs") counts every run
            // post, while a key narrows it to one job's posts.
            if (!key.isEmpty() && K5MemberFake::header(request, u"Idempotency-Key"_s) != key)
                continue;
            ++n;
        }
        return n;
    }
    // Runs the fake created for the job's idempotency key (a resent request creates none).
    qsizetype creates(const K5Job &job) {
        const K5Result<QJsonObject> log = k5Wait(gateway.json(u"/_creates"_s));
        qsizetype n = 0;
        for (const QJsonValue &value : log.value().value(u"creates"_s).toArray())
            n += value.toObject().value(u"key"_s).toString() == job.idempotencyKey();
        return n;
    }

    // A quick-profile job saved in the ledger with a run at the fake.
    K5Job runningJob(const QString &run, const QJsonArray &states) {
        // The job is saved as queued with its run id before the fake learns of the run, its state
        // sequence and one video artifact on node 214.
        K5Job job = k5MemberJob(document);
        job.projectID = project;
        job.shotID = shot.id;
        job.workflowID = K5Gateway::quickProfileStandardID;
        job.runID = run;
        job.memberID = u"member:abc"_s;
        job.phase = u"queued"_s;
        EXPECT_TRUE(K5Ledger::save(job));
        control(u"run"_s, {{u"id"_s, run},
                           {u"run"_s, runObject(job)},
                           {u"states"_s, states},
                           {u"artifacts"_s, QJsonArray{QJsonObject{{u"kind"_s, u"videos"_s},
                                                                   {u"node_id"_s, u"214"_s},
                                                                   {u"sha256"_s, u"$video"_s}}}}});
        return job;
    }
    static QJsonObject runObject(const K5Job &job) {
        // These fields come from the job itself, so the fake's run agrees with the saved job's
        // workflow version and idempotency key.
        return {{u"id"_s, *job.runID},
                {u"workflow_id"_s, job.workflowID},
                {u"workflow_version"_s, job.workflowVersion()},
                {u"idempotency_key"_s, job.idempotencyKey()}};
    }
};

inline QString k5UniqueRun() {
    // The hyphens are removed and 16 characters kept, so every id is "run_" plus 16 characters, 20
    // in all.
    return u"run_"_s + json::uuidString(QUuid::createUuid()).remove(u'-').left(16);
}
