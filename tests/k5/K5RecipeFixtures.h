// What the recipe pane's tests share: a contract of the verified recipe with first and last
// frames and up to three reference images, and a tab of a real editor model over a saved
// document with one shot, a job store over a ledger in the test's folder, and the member fake
// serving that contract as its catalogue and as the recipe's detail.
#pragma once

#include "../editor/EditorFixtures.h"
#include "K5JobFixtures.h"
#include "K5OrloMedia.h"

#include "k5/K5Jobs.h"
#include "k5/orlo/K5RecipeSession.h"

#include <QTest>

namespace k5recipe {

inline QJsonObject recipeMedia(const QString &name, const QString &type, const QString &label,
                               std::optional<int> maximum = std::nullopt) {
    QJsonObject input{
        {u"name"_s, name}, {u"type"_s, type}, {u"required"_s, false}, {u"label"_s, label}};
    if (maximum)
        input.insert(u"max_items"_s, *maximum);
    return input;
}

// Seconds 4…10 (6 by default), ratios 16:9, 9:16 and 1:1; modes text, first, last, frames
// and references.
inline QJsonObject recipeContract(const QString &label = u"参考生视频"_s) {
    const QJsonArray inputs{
        QJsonObject{{u"name"_s, u"prompt"_s}, {u"type"_s, u"string"_s}, {u"required"_s, true}},
        QJsonObject{{u"name"_s, u"seed"_s},
                    {u"type"_s, u"integer"_s},
                    {u"required"_s, false},
                    {u"minimum"_s, 0},
                    {u"maximum"_s, 1000}},
        QJsonObject{{u"name"_s, u"duration_seconds"_s},
                    {u"type"_s, u"integer"_s},
                    {u"required"_s, true},
                    {u"minimum"_s, 4},
                    {u"maximum"_s, 10},
                    {u"default"_s, 6}},
        QJsonObject{{u"name"_s, u"aspect_ratio"_s},
                    {u"type"_s, u"select"_s},
                    {u"required"_s, true},
                    {u"options"_s, QJsonArray{u"16:9"_s, u"9:16"_s, u"1:1"_s}},
                    {u"default"_s, u"16:9"_s}},
        recipeMedia(u"first_frame"_s, u"image"_s, u"首帧"_s),
        recipeMedia(u"last_frame"_s, u"image"_s, u"尾帧"_s),
        recipeMedia(u"reference_images"_s, u"image_array"_s, u"参考图"_s, 3),
    };
    return {{u"id"_s, u"minimax-k5-r2v-optimized"_s},
            {u"version"_s, u"2.4.0"_s},
            {u"runtime_id"_s, u"orlo-k5k"_s},
            {u"stage"_s, u"production"_s},
            {u"kind"_s, u"video"_s},
            {u"workbench_visible"_s, true},
            {u"available_for_execution"_s, true},
            {u"k5_mode"_s, u"ref2va"_s},
            {u"artifact_kinds"_s, QJsonArray{u"videos"_s}},
            {u"runtime_controls"_s, QJsonObject{{u"type"_s, u"k5"_s}, {u"version"_s, 1}}},
            {u"inputs"_s, inputs},
            {u"label"_s, label}};
}

inline const QString recipeID = u"minimax-k5-r2v-optimized@2.4.0"_s;

inline SharedList<K5Shot> recipeShots(const QList<K5Shot> &shots) {
    SharedList<K5Shot> list;
    for (const K5Shot &shot : shots)
        list.append(shot);
    return list;
}

// A saved tab with one shot, its store and the fake's catalogue.
struct RecipeTab {
    EditorFixture f;
    K5CredentialScope credentials;
    std::unique_ptr<EditorModel> m;
    std::unique_ptr<K5Jobs> jobs;
    QString path = f.dir.filePath(u"雨夜/雨夜.wick"_s);
    K5Gateway control{u"member-abc"_s};

    explicit RecipeTab(bool connected = true,
                       const QString &prompt = u"雨夜街头，一个人撑伞走过霓虹灯下"_s) {
        K5MemberFake::shared().use();
        if (connected)
            qputenv("TRIVO_API_KEY", "member-abc");
        QDir().mkpath(QFileInfo(path).absolutePath());
        m = f.makeModel();
        m->setNeedsRestore(false);
        f.loop.runPending();
        K5Shot shot;
        shot.id = QUuid::createUuid();
        shot.title = u"开场：雨夜街头"_s;
        shot.prompt = prompt;
        Project p;
        p.k5Shots = recipeShots({shot});
        m->setProject(p);
        EXPECT_TRUE(m->save(path));
        EXPECT_TRUE(m->ensureK5ProjectID());
        jobs = std::make_unique<K5Jobs>();
        k5Wait(jobs->reload());
        setCatalogue(QJsonArray{recipeContract()});
        send(u"/_control/detail"_s, recipeContract());
        send(u"/_control/create"_s, {{u"mode"_s, u"ok"_s}});
        send(u"/_control/preview"_s, {{u"ready"_s, true}});
        send(u"/_control/assets"_s, {{u"data"_s, QJsonArray{}}});
        send(u"/_control/asset-digest-exact"_s, {});
    }
    ~RecipeTab() { K5GatewayTesting::setEndpoint({}, {}); }

    void send(const QString &path, const QJsonObject &body) {
        const K5Result<QJsonObject> sent = k5Wait(control.json(path, "POST", body));
        EXPECT_TRUE(sent) << qPrintable(path + u' ' + sent.message());
    }
    void setCatalogue(const QJsonArray &contracts) {
        send(u"/_control/catalogue"_s, {{u"data"_s, contracts}});
    }

    const K5Shot &shot() const { return (*m->project().k5Shots)[0]; }
    QUuid projectID() const { return *m->project().k5ProjectID; }
    // Replaces the tab's shot (an edit elsewhere on the board).
    void editShot(const std::function<void(K5Shot &)> &change) {
        K5Shot edited = shot();
        change(edited);
        Project p = m->project();
        p.k5Shots = recipeShots({edited});
        m->setProject(p);
    }

    std::unique_ptr<K5RecipeSession> session() {
        return std::make_unique<K5RecipeSession>(*m, shot(), *jobs);
    }
    // A session whose first load has ended.
    std::unique_ptr<K5RecipeSession> loaded() {
        auto s = session();
        s->start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return !s->loading(); }, 30000));
        return s;
    }
    static bool settle(K5RecipeSession &s) {
        return QTest::qWaitFor([&] { return !s.busy(); }, 60000);
    }

    // A still made by ffmpeg in the tab's folder.
    QUrl still(const QString &name, int width = 640, int height = 360) {
        const QString file = f.dir.filePath(name);
        EXPECT_TRUE(k5Picture(file, width, height)) << qPrintable(file);
        return QUrl::fromLocalFile(file);
    }

    // A job of the tab's shot and document in the ledger, as the store lists it.
    K5Job addJob(const QString &phase, std::optional<QString> provider = std::nullopt) {
        K5Job job = k5MemberJob(path);
        job.projectID = projectID();
        job.shotID = shot().id;
        job.wickURL = K5Jobs::canonicalURL(QUrl::fromLocalFile(path));
        job.phase = phase;
        job.provider = std::move(provider);
        EXPECT_TRUE(K5Ledger::save(job));
        k5Wait(jobs->reload());
        return job;
    }

    // Runs the fake created (one per idempotency key).
    qsizetype creates() {
        const K5Result<QJsonObject> log = k5Wait(control.json(u"/_creates"_s));
        return log ? log.value().value(u"creates"_s).toArray().size() : -1;
    }
    qsizetype requestsTo(const QString &method, const QString &path) {
        qsizetype n = 0;
        for (const QJsonValue &value : K5MemberFake::shared().requests()) {
            const QJsonObject request = value.toObject();
            n += request.value(u"method"_s).toString() == method &&
                 QUrl(request.value(u"path"_s).toString()).path() == path;
        }
        return n;
    }
};

} // namespace k5recipe
