// What the job tests share: a ledger root in a temporary folder, a plain member job, and a
// saved project document holding a project id and shots.
#pragma once

#include "K5Fixtures.h"

#include "k5/jobs/K5Job.h"
#include "k5/jobs/K5Ledger.h"
#include "model/JsonCoding.h"
#include "model/SavedDocument.h"
#include "platform/AppPaths.h"

#include <QJsonDocument>
#include <QTemporaryDir>

inline QCoro::Task<> k5WaitDone(QCoro::Task<> task, bool *done, QEventLoop *loop) {
    co_await std::move(task);
    *done = true;
    loop->quit();
}

// Runs a task without a result to its end in a nested event loop.
inline void k5Wait(QCoro::Task<> &&task) {
    bool done = false;
    QEventLoop loop;
    QCoro::Task<> waiting = k5WaitDone(std::move(task), &done, &loop);
    if (!done)
        loop.exec();
}

// Points the ledger (and every other derived folder) at a temporary folder for one test.
class K5LedgerScope {
  public:
    QTemporaryDir dir;
    K5LedgerScope() { AppPaths::setRootForTesting(dir.path()); }
    ~K5LedgerScope() { AppPaths::setRootForTesting({}); }
    QString root() const { return K5Ledger::rootDirectory(); }
};

// A saved document: an empty project with `project` as its id and the given shots.
inline void k5WriteDocument(const QString &path, const std::optional<QUuid> &project,
                            const QList<QUuid> &shots = {}) {
    const auto bytes = SavedDocument{}.encode(SavedDocument::Layout::compact);
    ASSERT_TRUE(bytes);
    QJsonObject envelope = QJsonDocument::fromJson(*bytes).object();
    QJsonObject body = envelope.value(u"project"_s).toObject();
    if (project)
        body.insert(u"k5ProjectID"_s, json::uuidString(*project));
    if (!shots.isEmpty()) {
        QJsonArray list;
        for (const QUuid &id : shots) {
            K5Shot shot;
            shot.id = id;
            shot.title = u"a"_s;
            shot.prompt = u"a"_s;
            list.append(shot.toJson());
        }
        body.insert(u"k5Shots"_s, list);
    }
    envelope.insert(u"project"_s, body);
    k5WriteFile(path, QJsonDocument(envelope).toJson(QJsonDocument::Compact));
}

// A member job in "preparing" bound to `document`.
inline K5Job k5MemberJob(const QString &document = u"/tmp/lumo-k5-tests/p.wick"_s) {
    K5Job job;
    job.id = QUuid::createUuid();
    job.projectID = QUuid::createUuid();
    job.wickURL = QUrl::fromLocalFile(document);
    job.shotID = QUuid::createUuid();
    job.prompt = u"雨夜街头，一个人撑伞走过"_s;
    job.duration = 6;
    job.workflowID = u"minimax-k5-r2v-optimized"_s;
    job.createdAt = 787000000.25;
    job.phase = u"preparing"_s;
    job.progress = 0;
    return job;
}

// A recipe request of the verified recipe, one reference image.
inline K5OrloRequest k5OrloRequest() {
    K5OrloRequest request;
    request.workflowID = u"minimax-k5-r2v-optimized"_s;
    request.version = u"2.4.0"_s;
    request.mode = K5OrloMode::references;
    request.duration = 6;
    request.ratio = u"16:9"_s;
    request.inputs = {{K5OrloRole::images, QUrl::fromLocalFile(u"/tmp/a b/ref.png"_s),
                       QString(64, u'a'), 1920, 1080, 0}};
    return request;
}
