// What the official job tests share: a ledger and secret store of their own, a saved document
// with a shot, reference stills made by ffmpeg, the loopback official service, and a store
// and step context over them on a clock that moves only when told.
#pragma once

#include "K5JobFixtures.h"
#include "OfficialFixtures.h"

#include "k5/K5Jobs.h"
#include "k5/official/K5OfficialKeys.h"
#include "k5/official/K5OfficialSteps.h"
#include "platform/Sha256.h"

#include <QFile>

#include <memory>

inline const QString officialStepKey = QStringLiteral("sk-official-step-KEY_456");

// The world of one test; `start()` is false when the loopback service is missing.
class OfficialJobWorld {
  public:
    bool start() {
        if (!OfficialFake::shared().ready())
            return false;
        OfficialFake::shared().use();
        if (!K5OfficialKeys::save(officialStepKey, K5OfficialRegion::china).ok())
            return false;
        wick = work.filePath(QStringLiteral("film.wick"));
        project = QUuid::createUuid();
        shot = QUuid::createUuid();
        writeDocument();
        store = std::make_unique<K5Jobs>();
        return true;
    }

    // The document holding the project and every shot made so far.
    void writeDocument() { k5WriteDocument(wick, project, shots()); }
    QList<QUuid> shots() const { return QList<QUuid>{shot} + m_more; }
    QUuid newShot() {
        m_more.append(QUuid::createUuid());
        writeDocument();
        return m_more.last();
    }

    K5OfficialContext context() {
        K5OfficialContext c = K5OfficialContext::of(K5OfficialAPI::shared(), *store);
        c.clock = [this] { return now; };
        return c;
    }

    // A still of `size` made by ffmpeg and copied into this test's folder.
    QString still(const QString &name, const QString &size = QStringLiteral("320x240")) {
        const QString made = OfficialMedia::shared().make(
            QStringLiteral("still-%1.png").arg(size),
            {QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("testsrc2=size=%1").arg(size), QStringLiteral("-frames:v"),
             QStringLiteral("1")});
        const QString path = work.filePath(name);
        QFile::remove(path);
        QFile::copy(made, path);
        return path;
    }
    static K5OfficialInput input(const QString &path) {
        return {K5OfficialRole::image, QUrl::fromLocalFile(path), Sha256::hex(k5ReadFile(path)), 0};
    }
    // A references request over the given stills (text only without any).
    static K5OfficialRequest request(const QStringList &stills = {}) {
        K5OfficialRequest r;
        r.region = K5OfficialRegion::china;
        r.mode = stills.isEmpty() ? K5OfficialMode::text : K5OfficialMode::references;
        r.resolution = QStringLiteral("768P");
        r.ratio = QStringLiteral("16:9");
        r.duration = 6;
        for (const QString &path : stills)
            r.inputs.append(input(path));
        return r;
    }

    K5OfficialSubmission submission(const K5OfficialRequest &r, const QUuid &intent,
                                    std::optional<QUuid> forShot = {}) const {
        return {project, QUrl::fromLocalFile(wick), forShot.value_or(shot), QStringLiteral("a"), r,
                intent};
    }
    K5OfficialResult<QUuid> submit(const K5OfficialSubmission &s) {
        return k5Wait(K5OfficialTransport::submitOfficial(store.get(), s, context()));
    }
    K5OfficialResult<QUuid> submit(const K5OfficialSubmission &s, const K5OfficialContext &c) {
        return k5Wait(K5OfficialTransport::submitOfficial(store.get(), s, c));
    }

    static K5Job record(const QUuid &intent) { return K5Ledger::loadJob(intent).value(); }
    static bool hasRecord(const QUuid &intent) { return QFile::exists(K5Ledger::jobURL(intent)); }

    // Requests the fake saw to a path.
    static int sent(const QString &path) {
        int count = 0;
        for (const QJsonValue &r : OfficialFake::shared().requests())
            if (r.toObject().value(QStringLiteral("path")).toString() == path)
                ++count;
        return count;
    }
    static int creates() { return sent(QStringLiteral("/v2/video_generation")); }
    static int uploads() { return sent(QStringLiteral("/v1/files/upload")); }

    // A text request submitted and accepted: its job as recorded.
    K5Job accepted() {
        const QUuid intent = QUuid::createUuid();
        const K5OfficialResult<QUuid> done = submit(submission(request(), intent, newShot()));
        return done ? record(intent) : K5Job{};
    }

    K5LedgerScope ledger;
    K5CredentialScope credentials;
    QTemporaryDir work;
    QString wick;
    QUuid project;
    QUuid shot;
    std::unique_ptr<K5Jobs> store;
    double now = 800000000;

  private:
    QList<QUuid> m_more;
};

// The query of an accepted job and a reply about its task.
inline QString officialQueryPath(const K5Job &job) {
    return QStringLiteral("/v2/query/video_generation/") + *job.runID;
}

inline QJsonObject officialQueryTask(const K5Job &job, const QString &status,
                                     QJsonObject more = {}) {
    more.insert("id", *job.runID);
    more.insert("model", K5OfficialRequest::modelID);
    more.insert("status", status);
    return QJsonObject{{"task", more}};
}

inline const QJsonObject officialQueryGone{{"error", QJsonObject{{"message", "invalid task_id"}}}};

class OfficialJobTest : public ::testing::Test, public OfficialJobWorld {
  protected:
    void SetUp() override {
        if (!start())
            GTEST_SKIP() << "the loopback official service did not start";
    }
};
