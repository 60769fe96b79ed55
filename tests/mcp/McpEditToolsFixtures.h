// The editing tools' test bench: a real model with a small project of media items and clips,
// each tool call run live (shows landing at once) and on a draft of the same project, and the
// comparison of the two results with new ids matched by where they first appear.
#pragma once

#include "McpFixtures.h"
#include "editor/MagicState.h"
#include "magic/MCPDraft.h"
#include "magic/MagicShow.h"
#include "mcp/MCPPerform.h"
#include "mcp/MCPTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <functional>

// The neutral grade with `change` made.
inline ColorGrade editGrade(const std::function<void(ColorGrade &)> &change) {
    ColorGrade grade;
    change(grade);
    return grade;
}

// The ids of the bench project.
struct EditBench {
    Project base;
    QUuid talk, song, photo, silent;                // library items
    QUuid picture, sound, after, title, solid, hum; // clips

    static QString idText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

    // 30 fps. V1: picture 0–4 (Talk from 2 s, linked to sound on A1) then after 4–6 (Talk from
    // 5 s). V2: title "Hello" 1–5 and solid 6–8. A2: hum 0–3 (Song).
    static EditBench make() {
        EditBench b;
        Project &p = b.base;
        const auto asset = [&](const QString &name, MediaKind kind, double duration, bool sound) {
            MediaAsset a;
            a.name = name;
            a.kind = kind;
            a.duration = duration;
            a.hasAudio = sound;
            a.path = QStringLiteral("/nowhere/") + name;
            p.assets.append(a);
            return a.id;
        };
        b.talk = asset(QStringLiteral("Talk"), MediaKind::video, 10, true);
        b.song = asset(QStringLiteral("Song"), MediaKind::audio, 30, true);
        b.photo = asset(QStringLiteral("Photo"), MediaKind::image, 0, false);
        b.silent = asset(QStringLiteral("Silent"), MediaKind::video, 10, false);
        const QUuid v1 = p.videoTracks[0].id, v2 = p.videoTracks[1].id;
        const QUuid a1 = p.audioTracks[0].id, a2 = p.audioTracks[1].id;
        Clip picture(v1, ClipKind::video, 0, 4), sound(a1, ClipKind::audio, 0, 4);
        picture.assetID = sound.assetID = b.talk;
        picture.sourceStart = sound.sourceStart = 2;
        picture.linkID = sound.linkID = QUuid::createUuid();
        Clip after(v1, ClipKind::video, 4, 2);
        after.assetID = b.talk;
        after.sourceStart = 5;
        Clip title(v2, ClipKind::text, 1, 4);
        title.text.string = QStringLiteral("Hello");
        Clip solid(v2, ClipKind::solid, 6, 2);
        Clip hum(a2, ClipKind::audio, 0, 3);
        hum.assetID = b.song;
        for (const Clip &c : {picture, sound, after, title, solid, hum})
            p.clips.append(c);
        b.picture = picture.id;
        b.sound = sound.id;
        b.after = after.id;
        b.title = title.id;
        b.solid = solid.id;
        b.hum = hum.id;
        return b;
    }
};

struct EditToolsFixture : McpToolFixture {
    EditToolsFixture() { runLoopWhileWaiting = true; }
};

// One call of a tool on the bench project: what it is sent, the refusal it gets (empty when it
// succeeds) and what must hold of the project and the answer afterwards.
struct EditRow {
    const char *what;
    QString tool;
    std::function<QJsonObject(const EditBench &)> arguments;
    QString error;
    std::function<void(const EditBench &, const Project &, const QString &answer)> check;
};

// Runs each row live (one undo step, or none for a refusal) and on a draft of the same
// project (one step, live project untouched) and asks that both end alike.
inline void runEditRows(const QList<EditRow> &rows,
                        const std::function<void(Project &)> &prepare = {}) {
    for (const EditRow &row : rows) {
        SCOPED_TRACE(row.what);
        EditToolsFixture f;
        EditBench bench = EditBench::make();
        if (prepare)
            prepare(bench.base);
        f.model->setProject(bench.base);
        const Project start = f.model->project();
        const QJsonObject arguments = row.arguments(bench);

        const qsizetype steps = f.model->undoStack().size();
        const MCPTools::ToolAnswer live = f.run(row.tool, arguments);
        EXPECT_EQ(live.error.value_or(QString()), row.error);
        const Project liveEnd = f.model->project();
        if (!row.error.isEmpty()) {
            EXPECT_EQ(liveEnd, start) << "a refusal changes nothing";
            EXPECT_EQ(f.model->undoStack().size(), steps);
        } else {
            // One undo step; a call that leaves everything as it was adds none.
            EXPECT_EQ(f.model->undoStack().size(), steps + (liveEnd == start ? 0 : 1));
            if (row.check)
                row.check(bench, liveEnd, EditToolsFixture::textOf(live));
        }

        f.model->setProject(start);
        auto draft = MCPDraft::make(start, f.model.get());
        const MCPTools::ToolAnswer drafted = f.run(row.tool, arguments, draft);
        EXPECT_EQ(drafted.error.value_or(QString()), row.error) << "on a draft";
        EXPECT_EQ(f.model->project(), start) << "a draft call leaves the live project";
        if (row.error.isEmpty()) {
            EXPECT_LE(draft->steps().size(), 1);
            EXPECT_EQ(mcpCanonical(draft->project(), start), mcpCanonical(liveEnd, start))
                << "draft and live end alike";
            if (row.check)
                row.check(bench, draft->project(), EditToolsFixture::textOf(drafted));
        } else {
            EXPECT_TRUE(draft->steps().isEmpty());
        }
        draft->close();
    }
}

inline QJsonValue editJson(const QString &text) {
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    return doc.isArray() ? QJsonValue(doc.array()) : QJsonValue(doc.object());
}
