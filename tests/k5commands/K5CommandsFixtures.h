// A saved tab with shots and its document, a ledger in the tab's temporary folder, and a
// dispatcher call run to its end.
#pragma once

#include "../editor/EditorFixtures.h"
#include "../k5/K5JobFixtures.h"

#include "k5/commands/K5Commands.h"
#include "model/JsonCoding.h"

#include <QEventLoop>
#include <QJsonArray>
#include <QJsonObject>

#include <qcoro/qcorotask.h>

struct K5CommandsTab {
    EditorFixture f;
    std::unique_ptr<EditorModel> model;
    QString path;
    QUuid project;
    QUuid shotA, shotB;
    QUuid clipA, clipB;

    explicit K5CommandsTab(const QString &name = QStringLiteral("Film.wick")) {
        model = f.makeModel();
        model->setNeedsRestore(false);
        f.loop.runPending();
        Project p = withClips(2);
        // Shots bind to pictures: the two clips are video clips (without media behind them).
        for (qsizetype i = 0; i < p.clips.size(); ++i)
            p.clips.edit(i).kind = ClipKind::video;
        clipA = p.clips[0].id;
        clipB = p.clips[1].id;
        p.k5Shots = SharedList<K5Shot>();
        for (const QString &title : {QStringLiteral("甲"), QStringLiteral("乙")}) {
            K5Shot shot;
            shot.id = QUuid::createUuid();
            shot.title = title;
            shot.prompt = title + QStringLiteral(" 的创作稿");
            p.k5Shots->append(shot);
        }
        shotA = p.k5Shots->at(0).id;
        shotB = p.k5Shots->at(1).id;
        path = f.dir.filePath(name);
        model->setProject(p);
        EXPECT_TRUE(model->save(path));
        K5Problem why;
        project = model->ensureK5ProjectID(&why).value_or(QUuid());
        EXPECT_FALSE(project.isNull()) << why.errorDescription.toStdString();
    }

    K5Result<QJsonObject> call(const QString &name, QJsonObject arguments,
                               EditorModel *editor = nullptr, bool withEditor = true) {
        QPointer<EditorModel> given = withEditor ? (editor ? editor : model.get()) : nullptr;
        return k5Wait(K5Commands::dispatch(name, std::move(arguments), given));
    }
    // The saved-project arguments, with more.
    QJsonObject saved(QJsonObject more = {}) const {
        if (!more.contains(QStringLiteral("wick_path")))
            more.insert(QStringLiteral("wick_path"), path);
        if (!more.contains(QStringLiteral("project_id")))
            more.insert(QStringLiteral("project_id"), json::uuidString(project));
        return more;
    }
    // A member job of this project and document, stored in the ledger.
    K5Job storeJob(const std::function<void(K5Job &)> &adjust = {}) const {
        K5Job job = k5MemberJob(path);
        job.projectID = project;
        job.shotID = shotA;
        if (adjust)
            adjust(job);
        const K5Result<K5Done> saved = K5Ledger::save(job);
        EXPECT_TRUE(saved.ok()) << saved.message().toStdString();
        return job;
    }
};

inline QString k5cMessage(const K5Result<QJsonObject> &result) {
    return result.ok() ? QStringLiteral("<ok>") : result.message();
}
