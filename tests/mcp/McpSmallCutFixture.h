// A tab with a small cut for the second group's tools: a 10 s video with its linked sound on
// V1 and A1, a solid and a title on V2, two markers; fixed ids the case tables name as $V, $A,
// $S, $T, $M1 and $M2. Each row runs in a draft and live, and the two results are compared.
#pragma once

#include "McpFixtures.h"
#include "editor/MagicState.h"
#include "magic/MCPDraft.h"
#include "magic/MagicShow.h"
#include "mcp/MCPPerform.h"
#include "mcp/MCPTools.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <functional>

struct SecondGroupIDs {
    static QUuid named(const char *name) {
        static const QUuid space(QStringLiteral("{1f0e3a55-3c67-4d1c-9e35-0b7f1b2c9a41}"));
        return QUuid::createUuidV5(space, QByteArray(name));
    }
    QUuid asset = named("asset"), video = named("V"), audio = named("A"), solid = named("S"),
          title = named("T"), link = named("L"), marker1 = named("M1"), marker2 = named("M2");
};

inline Project secondGroupBase(const SecondGroupIDs &ids = {}) {
    Project p;
    MediaAsset asset;
    asset.id = ids.asset;
    asset.name = QStringLiteral("Beach dog");
    asset.path = QStringLiteral("/nowhere/beach dog.mov");
    asset.kind = MediaKind::video;
    asset.duration = 10;
    asset.width = 1920;
    asset.height = 1080;
    asset.fps = 30;
    asset.hasAudio = true;
    p.assets.append(asset);
    Clip video(p.videoTracks[0].id, ClipKind::video, 0, 10);
    video.id = ids.video;
    video.assetID = asset.id;
    video.linkID = ids.link;
    Clip sound(p.audioTracks[0].id, ClipKind::audio, 0, 10);
    sound.id = ids.audio;
    sound.assetID = asset.id;
    sound.linkID = ids.link;
    Clip solid(p.videoTracks[1].id, ClipKind::solid, 0, 3);
    solid.id = ids.solid;
    Clip title(p.videoTracks[1].id, ClipKind::text, 4, 2);
    title.id = ids.title;
    p.clips = {video, sound, solid, title};
    Marker m1;
    m1.id = ids.marker1;
    m1.time = 1;
    m1.name = QStringLiteral("One");
    Marker m2;
    m2.id = ids.marker2;
    m2.time = 3;
    m2.name = QStringLiteral("Two");
    m2.tint = Marker::Tint::green;
    p.markers = SharedList<Marker>{m1, m2};
    p.normalize();
    return p;
}

struct SecondGroupFixture : McpToolFixture {
    SecondGroupIDs ids;

    // "$V" and the other names of the fixed ids, in upper case as get_project writes them.
    QString withIDs(QString text) const {
        const auto put = [&text](const char *name, const QUuid &id) {
            text.replace(QString::fromLatin1(name), id.toString(QUuid::WithoutBraces).toUpper());
        };
        text.replace(QStringLiteral("$m2"), ids.marker2.toString(QUuid::WithoutBraces).toLower());
        put("$M1", ids.marker1);
        put("$M2", ids.marker2);
        put("$V", ids.video);
        put("$A", ids.audio);
        put("$S", ids.solid);
        put("$T", ids.title);
        put("$L", ids.link);
        return text;
    }
    QJsonObject arguments(const QString &json) const {
        return QJsonDocument::fromJson(withIDs(json).toUtf8()).object();
    }
};

// One row of a tool's case table: the arguments (with the fixed ids' names), the refusal
// expected (empty for success), and a check of the live project and the answer.
struct SecondGroupCase {
    QString tool;
    QString arguments;
    QString error = {};
    std::function<void(const Project &, const QString &)> check = {};
    std::function<void(Project &)> prepare = {};
};

// Runs each row on the base (changed by `prepare`): in a draft (one step, the live project and
// its undo stack untouched), then live (one undo step), and compares the two results. A refused
// row leaves both alone.
inline void runSecondGroupCases(SecondGroupFixture &f, const QList<SecondGroupCase> &rows) {
    for (const SecondGroupCase &row : rows) {
        SCOPED_TRACE((row.tool + u' ' + row.arguments).toStdString());
        Project base = secondGroupBase(f.ids);
        if (row.prepare)
            row.prepare(base);
        f.model->setProject(base);
        const qsizetype undoBefore = f.model->undoStack().size();
        const QJsonObject arguments = f.arguments(row.arguments);

        auto draft = MCPDraft::make(base, f.model.get());
        const MCPTools::ToolAnswer drafted = f.run(row.tool, arguments, draft);
        EXPECT_EQ(f.model->project(), base) << "a draft call leaves the live project alone";
        EXPECT_EQ(f.model->undoStack().size(), undoBefore);
        const MCPTools::ToolAnswer live = f.run(row.tool, arguments);
        draft->close();

        if (!row.error.isEmpty()) {
            EXPECT_EQ(drafted.error.value_or(QString()), row.error);
            EXPECT_EQ(live.error.value_or(QString()), row.error);
            EXPECT_TRUE(draft->steps().isEmpty());
            EXPECT_EQ(f.model->project(), base);
            EXPECT_EQ(f.model->undoStack().size(), undoBefore);
            continue;
        }
        ASSERT_FALSE(drafted.error.has_value()) << drafted.error->toStdString();
        ASSERT_FALSE(live.error.has_value()) << live.error->toStdString();
        EXPECT_EQ(draft->steps().size(), 1);
        EXPECT_EQ(f.model->undoStack().size(), undoBefore + 1) << "one undo step live";
        EXPECT_EQ(mcpCanonical(draft->project(), base), mcpCanonical(f.model->project(), base))
            << "the draft and the live call end alike";
        if (row.check)
            row.check(f.model->project(), SecondGroupFixture::textOf(live));
    }
}
