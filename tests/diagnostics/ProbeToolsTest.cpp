/*
 * Tests how the self-test reads MCP tool answers: added IDs, reply parsing, an exact title match
 * and asset picks. It then runs real tools through the dispatcher against a loaded EditorModel,
 * including refusal while a draft is open, and checks the guarded removal of an export file.
 * toolJson and toolTextAnswer build the inputs, and every dispatcher test keeps a PrivateRun alive
 * for its whole body. Coroutine calls are finished with QCoro::waitFor before any check.
 */
#include "diagnostics/selftest/ProbeTools.h"
#include "diagnostics/selftest/DraftReplay.h"
#include "diagnostics/selftest/MCPFinishingToolsCheck.h"
#include "diagnostics/selftest/PrivateRun.h"
#include "diagnostics/selftest/ToolProject.h"
#include "editor/EditorModel.h"
#include "magic/DraftPlan.h"
#include "magic/MCPDraft.h"
#include "mcp/MCPTools.h"

#include "SelfTestFixtures.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// A null pointer stands for no reply at all. An array root becomes an array value, and any other
// document becomes its object value.
std::optional<QJsonValue> toolJson(const char *text) {
    if (!text)
        return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(text));
    if (document.isArray())
        return QJsonValue(document.array());
    return QJsonValue(document.object());
}

// One text content entry, with no error and an empty third field.
MCPTools::ToolAnswer toolTextAnswer(const QString &text) {
    return MCPTools::ToolAnswer{
        QJsonArray{QJsonObject{{u"type"_s, u"text"_s}, {u"text"_s, text}}}, std::nullopt, {}};
}

// addedID accepts an "added" array, a single "added" object, a top-level id, or an array of
// objects. firstAddedID accepts only an "added" array whose first item has a string id. An empty
// "added" array gives nothing from either, and so do numeric ids and bare strings.
TEST(ToolProbeReaders, AddedIDsLenientAndStrict) {
    const struct {
        const char *reply; // none: no reply at all
        const char *lenient;
        const char *strict;
    } cases[] = {
        {R"({"added": [{"id": "A"}, {"id": "B"}]})", "A", "A"},
        {R"({"added": {"id": "A"}})", "A", nullptr},
        {R"({"id": "A"})", "A", nullptr},
        {R"([{"id": "A"}])", "A", nullptr},
        {R"({"added": [], "id": "A"})", nullptr, nullptr}, // no fallback to the top-level id
        {R"([])", nullptr, nullptr},
        {R"({"added": [{"id": 7}]})", nullptr, nullptr},
        {R"({"id": 7})", nullptr, nullptr},
        {R"({"added": ["A"]})", nullptr, nullptr},
        {nullptr, nullptr, nullptr},
    };
    for (const auto &c : cases) {
        const std::optional<QJsonValue> reply = toolJson(c.reply);
        const auto expect = [](const char *id) {
            return id ? std::optional<QString>(QString::fromLatin1(id)) : std::nullopt;
        };
        EXPECT_EQ(SelfTest::addedID(reply), expect(c.lenient)) << (c.reply ? c.reply : "none");
        EXPECT_EQ(SelfTest::firstAddedID(reply), expect(c.strict)) << (c.reply ? c.reply : "none");
    }
    // The optional key reads a list other than "added".
    EXPECT_EQ(SelfTest::firstAddedID(toolJson(R"({"right": [{"id": "R"}]})"), u"right"_s),
              std::optional<QString>(u"R"_s));
}

// Only an object or an array parses; anything else is an absent reply, never an error.
TEST(ToolProbeReaders, AnswersReadAsAnAgentReadsThem) {
    const MCPTools::ToolAnswer refused{{}, u"No tool called x."_s, {}};
    // A refusal keeps its sentence as the error and carries no reply.
    EXPECT_EQ(SelfTest::readToolAnswer(refused).error,
              std::optional<QString>(u"No tool called x."_s));
    EXPECT_FALSE(SelfTest::readToolAnswer(refused).reply);

    // Text content parses only when it is a JSON object or array. Plain text, a JSON string or a
    // number, no content, and an image entry all give no reply. The raw bytes in the third field
    // parse when there is no content.
    const struct {
        MCPTools::ToolAnswer answer;
        bool parses;
    } cases[] = {
        {toolTextAnswer(u"{\"added\": []}"_s), true},
        {toolTextAnswer(u"[1, 2]"_s), true},
        {toolTextAnswer(u"Saved."_s), false},
        {toolTextAnswer(u"\"just a string\""_s), false},
        {toolTextAnswer(u"42"_s), false},
        {MCPTools::ToolAnswer{}, false},
        {MCPTools::ToolAnswer{QJsonArray{QJsonObject{{u"type"_s, u"image"_s}}}, {}, {}}, false},
        {MCPTools::ToolAnswer{{}, {}, QByteArray("{\"width\": 1080}")}, true},
    };
    for (const auto &c : cases) {
        const SelfTest::ToolReply read = SelfTest::readToolAnswer(c.answer);
        EXPECT_EQ(read.reply.has_value(), c.parses);
        // None of these sets an error: an unparsable answer is only an absent reply.
        EXPECT_FALSE(read.error);
    }
}

TEST(ToolProbeReaders, HelloTitleComparesExactly) {
    Clip hello(QUuid::createUuid(), ClipKind::text, 0, 1);
    hello.text.string = u"Hello"_s;
    hello.text.size = 80;
    hello.text.color = RGBA{1, 0, 0.5, 0.25};
    hello.text.x = 0.3;
    hello.text.y = 0.9;
    hello.text.bold = false;
    // Every field must match exactly. A 0.01 change in colour or x, a 0.5 change in size, the bold
    // flag, or a change of case each breaks the match.
    EXPECT_TRUE(SelfTest::isHelloTitle(hello));
    const struct {
        const char *what;
        void (*change)(TextStyle &);
    } cases[] = {
        {"bold", [](TextStyle &t) { t.bold = true; }},
        {"size 80.5", [](TextStyle &t) { t.size = 80.5; }},
        {"green", [](TextStyle &t) { t.color.g = 0.01; }},
        {"x", [](TextStyle &t) { t.x = 0.31; }},
        {"text", [](TextStyle &t) { t.string = u"hello"_s; }},
    };
    for (const auto &c : cases) {
        Clip changed = hello;
        c.change(changed.text);
        EXPECT_FALSE(SelfTest::isHelloTitle(changed)) << c.what;
    }
}

// The rule is the first video with audio lasting at least 4 s. The silent 8 s video and the 3.99 s
// one are both refused, and a short first entry makes the second one the pick.
TEST(ToolProbeReaders, AssetPickNeedsSoundAndFourSeconds) {
    const auto video = [](double duration, bool sound) {
        MediaAsset a;
        a.kind = MediaKind::video;
        a.duration = duration;
        a.hasAudio = sound;
        return a;
    };
    const struct {
        QList<MediaAsset> assets;
        int picked; // index, -1 for none
    } cases[] = {
        {{video(4.0, true)}, 0},
        {{video(3.99, true), video(8, false)}, -1},
        {{video(3, true), video(5, true)}, 1},
        {{}, -1},
    };
    for (const auto &c : cases) {
        Project p;
        for (const MediaAsset &a : c.assets)
            p.assets.append(a);
        const std::optional<MediaAsset> picked = SelfTest::soundingAssetOfFourSeconds(p);
        ASSERT_EQ(picked.has_value(), c.picked >= 0);
        if (picked) {
            EXPECT_EQ(picked->id, c.assets[c.picked].id);
        }
    }
    Project run;
    MediaAsset sound;
    sound.kind = MediaKind::audio;
    run.assets.append(sound);
    run.assets.append(video(5, true));
    // Only the video asset is kept, and the result has no clips.
    const Project tools = SelfTest::videoAssetProject(run);
    ASSERT_EQ(tools.assets.size(), 1);
    EXPECT_EQ(tools.assets[0].kind, MediaKind::video);
    EXPECT_TRUE(tools.clips.isEmpty());
}

// The real dispatcher: a refusal is its sentence, a taken transform is no error.
TEST(ToolProbeCalls, DispatcherAnswersComeBack) {
    PrivateRun isolated;
    Project project;
    Clip solid(project.videoTracks.front().id, ClipKind::solid, 0, 6);
    project.clips.append(solid);
    // The model loads a six-second solid clip on the first video track, for setTransform to act
    // on.
    const auto model = std::make_unique<EditorModel>(QString());
    model->load(project, std::nullopt, false);

    const SelfTest::ToolReply unknown =
        QCoro::waitFor(SelfTest::callTool(u"no_such_tool"_s, QJsonObject(), model.get()));
    EXPECT_EQ(unknown.error, std::optional<QString>(u"No tool called no_such_tool."_s));
    EXPECT_FALSE(unknown.reply);

    // setTransform returns the error text, or nullopt when the tool accepts the change, which then
    // appears on the model's clip.
    const std::optional<QString> scaled = QCoro::waitFor(SelfTest::setTransform(
        QJsonObject{{u"clip_id"_s, SelfTest::toolID(solid.id)}, {u"scale"_s, 1.5}}, model.get()));
    EXPECT_FALSE(scaled) << scaled.value_or(QString()).toStdString();
    ASSERT_TRUE(model->project().clips[0].transform);
    EXPECT_EQ(model->project().clips[0].transform->scale, 1.5);
}

// Saving waits for the draft to end: refused during one even for a project that has a file,
// which stays as it was; taken once no draft is given.
TEST(ToolProbeCalls, SaveProjectIsRefusedInADraft) {
    PrivateRun isolated;
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(u"saved.wick"_s);
    const auto model = std::make_unique<EditorModel>(QString());
    model->load(Project(), std::nullopt, false);
    // The first save gives the bytes the refused save must leave untouched.
    ASSERT_TRUE(model->save(path));
    QFile before(path);
    ASSERT_TRUE(before.open(QIODevice::ReadOnly));
    const QByteArray saved = before.readAll();
    before.close();

    const std::shared_ptr<MCPDraft> draft = MCPDraft::make(model->project(), nullptr);
    const SelfTest::ToolReply inDraft =
        QCoro::waitFor(SelfTest::callTool(u"save_project"_s, QJsonObject(), model.get(), draft));
    // The draft is closed right after the call so the later save runs without it.
    draft->close();
    EXPECT_EQ(inDraft.error,
              std::optional<QString>(u"save_project isn't available while making a Magic edit."_s));
    QFile after(path);
    ASSERT_TRUE(after.open(QIODevice::ReadOnly));
    // The file must still match the first save byte for byte.
    EXPECT_EQ(after.readAll(), saved);

    // Without a draft the same call is accepted.
    const SelfTest::ToolReply live =
        QCoro::waitFor(SelfTest::callTool(u"save_project"_s, QJsonObject(), model.get()));
    EXPECT_FALSE(live.error) << live.error.value_or(QString()).toStdString();
}

// The removal after the export check: only a regular file inside the output folder goes.
TEST(ToolProbeExport, RemovesOnlyItsOwnFileInsideTheOutputFolder) {
    // Files under out and its subfolder are removed. Paths outside out, a sibling folder whose
    // name starts with out's, a path escaping through "..", a symlink to an outside file, a file
    // reached through a symlinked folder, out itself and an empty path are all refused.
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    const QString out = root.filePath(u"out"_s);
    ASSERT_TRUE(QDir().mkpath(out + u"/sub"_s));
    ASSERT_TRUE(QDir().mkpath(root.filePath(u"out2"_s)));
    ASSERT_TRUE(QDir().mkpath(root.filePath(u"elsewhere"_s)));
    const auto touch = [](const QString &path) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
    };
    const QString outside = root.filePath(u"elsewhere/keep.mp4"_s);
    const QString sibling = root.filePath(u"out2/keep.mp4"_s);
    ASSERT_TRUE(touch(outside));
    ASSERT_TRUE(touch(sibling));
    // Both links point outside, so following either one would reach files that must survive.
    ASSERT_TRUE(QFile::link(outside, out + u"/link.mp4"_s));
    ASSERT_TRUE(QFile::link(root.filePath(u"elsewhere"_s), out + u"/linked"_s));
    const struct {
        QString path;
        bool made;
        bool removed;
    } cases[] = {
        {out + u"/mcp-export.mp4"_s, true, true},
        {out + u"/sub/mcp-export.mp4"_s, true, true},
        {outside, false, false},
        {sibling, false, false},
        {out + u"/../elsewhere/keep.mp4"_s, false, false},
        {out + u"/link.mp4"_s, false, false},
        {out + u"/linked/keep.mp4"_s, false, false},
        {out, false, false},
        {QString(), false, false},
    };
    for (const auto &c : cases) {
        if (c.made) {
            ASSERT_TRUE(touch(c.path));
        }
        EXPECT_EQ(SelfTest::removeExportIn(c.path, out), c.removed) << c.path.toStdString();
    }
    // The outside file survives even though a link inside out points to it, and out itself stays a
    // directory.
    EXPECT_TRUE(QFileInfo::exists(outside));
    EXPECT_TRUE(QFileInfo::exists(sibling));
    EXPECT_FALSE(QFileInfo::exists(out + u"/mcp-export.mp4"_s));
    EXPECT_TRUE(QFileInfo(out).isDir());
}

} // namespace
