// The handler's own answers, the names and words it shows, the readers' sentences, answers'
// decimals and the catalogue.
#include "mcp/MCPHandler.h"
#include "../model/ModelFixtures.h"
#include "mcp/MCPAnswers.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolError.h"
#include "mcp/MCPTools.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <clocale>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace fixtures;

namespace {

// Wraps the handler's optional reply: methods that produce no direct reply come back as an empty
// object. Indexing that object then reads as undefined, so expectations fail instead of the test
// crashing.
QJsonObject mcpHandlerReply(const QJsonObject &message) {
    return MCPHandler::reply(message).value_or(QJsonObject());
}

// Runs a reader and returns the message of the MCPToolError it throws. An empty string means the
// reader accepted its input, which is why rows that should succeed expect QString(). Exceptions of
// any other type are not caught and fail the test.
QString mcpRefusal(const std::function<void()> &read) {
    try {
        read();
    } catch (const MCPToolError &error) {
        return error.message;
    }
    return {};
}

} // namespace

// Each row sends initialize. Known versions are echoed back. An unknown version string, a number,
// or no params at all are answered with the one fallback version the rows show. Every reply also
// names the server and opens its instructions with the same sentence.
TEST(McpHandler, NegotiatesTheProtocolVersion) {
    const struct {
        QJsonValue asked;
        QString answered;
    } rows[] = {{u"2025-03-26"_s, u"2025-03-26"_s}, {u"2024-11-05"_s, u"2024-11-05"_s},
                {u"2025-06-18"_s, u"2025-06-18"_s}, {u"2025-11-25"_s, u"2025-06-18"_s},
                {20250326, u"2025-06-18"_s},        {QJsonValue(), u"2025-06-18"_s}};
    for (const auto &row : rows) {
        QJsonObject message{{u"id"_s, 1}, {u"method"_s, u"initialize"_s}};
        // A null asked value stands for a message with no params object at all, not for params
        // holding a null version.
        if (!row.asked.isNull())
            message[u"params"_s] = QJsonObject{{u"protocolVersion"_s, row.asked}};
        const QJsonObject result = mcpHandlerReply(message)[u"result"_s].toObject();
        EXPECT_EQ(result[u"protocolVersion"_s].toString(), row.answered);
        EXPECT_EQ(result[u"serverInfo"_s][u"name"_s].toString(), u"lumo-k5"_s);
        EXPECT_TRUE(
            result[u"instructions"_s].toString().startsWith(u"lumo-k5 is a video editor."_s));
    }
    // ping answers with an empty result object, echoes a string id unchanged and adds jsonrpc 2.0.
    EXPECT_EQ(
        mcpHandlerReply({{u"id"_s, u"a"_s}, {u"method"_s, u"ping"_s}}),
        (QJsonObject{{u"jsonrpc"_s, u"2.0"_s}, {u"id"_s, u"a"_s}, {u"result"_s, QJsonObject{}}}));
    // The resource, template and prompt listings are answered, each with an empty array under its
    // own key, rather than refused.
    for (const auto &[method, key] : {std::pair{u"resources/list"_s, u"resources"_s},
                                      {u"resources/templates/list"_s, u"resourceTemplates"_s},
                                      {u"prompts/list"_s, u"prompts"_s}})
        EXPECT_EQ(mcpHandlerReply({{u"id"_s, 2}, {u"method"_s, method}})[u"result"_s][key],
                  QJsonArray());
    // tools/call yields no reply from reply(); calls are answered only through handle() and its
    // callback, as the next test does.
    EXPECT_FALSE(MCPHandler::reply({{u"id"_s, 2}, {u"method"_s, u"tools/call"_s}}));
}

// The catalogue's reply is spliced from text written once; it must be the bytes the tree of the
// same reply gives, whatever the id.
TEST(McpHandler, ListedToolsAreTheBytesOfTheTreeReply) {
    // The ids cover a number, a string with a quote that must be escaped in the bytes, null, a
    // fractional number, and Undefined. Undefined stands for a message with no id key at all.
    const QJsonValue ids[] = {1, u"a\"b"_s, QJsonValue(), QJsonValue(QJsonValue::Undefined), 2.5};
    for (const QJsonValue &id : ids)
        for (const QString &method : {u"tools/list"_s, u"ping"_s, u"initialize"_s}) {
            QJsonObject message{{u"method"_s, method}};
            // Undefined ids are left out of the message, so the id-less case is a real missing key
            // and not a null.
            if (!id.isUndefined())
                message[u"id"_s] = id;
            QByteArray bytes;
            MCPHandler::Request request;
            request.message = message;
            // handle() reports its bytes through the callback. They must equal replyBytes() of the
            // tree reply for every method, so spliced and serialised text cannot drift apart.
            MCPHandler::handle(request, [&](const QByteArray &r) { bytes = r; });
            EXPECT_EQ(bytes, MCPHandler::replyBytes(mcpHandlerReply(message)))
                << method.toStdString() << " " << id.toVariant().toString().toStdString();
        }
    QByteArray listed;
    MCPHandler::Request request;
    request.message = {{u"id"_s, 7}, {u"method"_s, u"tools/list"_s}};
    MCPHandler::handle(request, [&](const QByteArray &r) { listed = r; });
    // Parsing the spliced catalogue back must give exactly MCPTools::definitions(), in order.
    EXPECT_EQ(QJsonDocument::fromJson(listed)[u"result"_s][u"tools"_s].toArray(),
              MCPTools::definitions());
}

// A tool call with no model and no draft is answered as a tool result with isError set, not as a
// JSON-RPC error, so the agent reads the sentence.
TEST(McpHandler, ToolCallsWithoutATabOrDraftAreRefusedAsResults) {
    std::optional<QJsonObject> reply;
    MCPHandler::Request request;
    request.message = {{u"id"_s, 5}, {u"method"_s, u"tools/call"_s}};
    MCPHandler::handle(request,
                       [&](const QByteArray &r) { reply = QJsonDocument::fromJson(r).object(); });
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[u"result"_s][u"isError"_s], true);
    EXPECT_EQ((*reply)[u"result"_s][u"content"_s][0][u"text"_s].toString(),
              u"lumo-k5 isn't ready yet."_s);

    // A draft token for which no draft was made in this test changes the refusal to the
    // stopped-or-finished sentence instead of the not-ready one.
    request.draftToken = u"0123456789abcdef0123456789abcdef"_s;
    MCPHandler::handle(request,
                       [&](const QByteArray &r) { reply = QJsonDocument::fromJson(r).object(); });
    EXPECT_EQ((*reply)[u"result"_s][u"content"_s][0][u"text"_s].toString(),
              u"This Magic edit was stopped or has finished. Stop now."_s);
}

TEST(McpHandler, NamesAppsAndLinesTheirCalls) {
    const struct {
        QString given, shown;
    } rows[] = {{u"claude-ai"_s, u"Claude"_s},
                {u"Claude Code"_s, u"Claude"_s},
                {u"codex-mcp-client"_s, u"Codex"_s},
                {u"openai-mcp"_s, u"ChatGPT"_s},
                {u"my_agent-x"_s, u"My agent x"_s},
                {u"cursor"_s, u"Cursor"_s},
                {QString(), QString()},
                {u"a\u0007b\nc"_s, u"Abc"_s},
                {QString(100, u'z'), u"Z"_s + QString(63, u'z')}};
    for (const auto &row : rows)
        EXPECT_EQ(MCPHandler::clientName(row.given), row.shown) << row.given.toStdString();
    // callLine writes one newline-ended log line per call, saying "live" or "draft" from the flag.
    // It uses "?" when no client name is known.
    EXPECT_EQ(MCPHandler::callLine(u"trim_clip"_s, false, u"Codex"_s),
              u"MCP CALL trim_clip live from Codex\n"_s);
    EXPECT_EQ(MCPHandler::callLine(u"get_project"_s, true, std::nullopt),
              u"MCP CALL get_project draft from ?\n"_s);
}

// activity gives the words shown while a tool runs, labelling clips and items by their library
// name. Labels are cut: the asset name keeps its first 23 characters, then "…". The title is
// trimmed of its spaces, keeps 21 characters plus "…", and sits in curly quotes.
TEST(McpHandler, ActivityWordsWithTheirLabels) {
    Project p;
    MediaAsset media;
    media.name = u"A very long name of a beach clip.mov"_s;
    p.assets.append(media);
    const QUuid asset = media.id;
    const QUuid clip = placeClip(p, videoTrack(p), 0, 5);
    // The clip is linked to the asset, so trim_clip's words name the clip by its asset's name.
    // Without an id the words fall back to the bare verb.
    p.editClip(clip)->assetID = asset;
    const QString clipID = clip.toString(QUuid::WithoutBraces);
    const QString assetID = asset.toString(QUuid::WithoutBraces);
    const struct {
        QString tool;
        QJsonObject arguments;
        // nullopt means the tool shows no activity words at all, as for k5_plan.
        std::optional<QString> words;
    } rows[] = {
        {u"get_project"_s, {}, u"reading the timeline"_s},
        {u"trim_clip"_s, {{u"clip_id"_s, clipID}}, u"trimming A very long name of a b…"_s},
        {u"trim_clip"_s, {}, u"trimming"_s},
        {u"look_at_media"_s, {{u"asset_id"_s, assetID}}, u"looking at A very long name of a b…"_s},
        {u"add_title"_s,
         {{u"text"_s, u"  Twenty-five characters!  "_s}},
         u"adding the title “Twenty-five character…”"_s},
        {u"add_title"_s, {{u"text"_s, u"Hi"_s}}, u"adding the title “Hi”"_s},
        {u"search_media"_s, {}, u"searching for a shot"_s},
        {u"search_media"_s, {{u"shows"_s, u"a dog"_s}}, u"searching for “a dog”"_s},
        {u"get_frame"_s, {}, u"checking a frame"_s},
        {u"get_frame"_s,
         {{u"asset_id"_s, assetID}},
         u"checking a frame of A very long name of a b…"_s},
        {u"history"_s, {}, u"undoing a step"_s},
        {u"k5_plan"_s, {}, std::nullopt},
    };
    for (const auto &row : rows)
        EXPECT_EQ(MCPHandler::activity(row.tool, row.arguments, p), row.words)
            << row.tool.toStdString();
}

// Each row is a lookup and the sentence it must refuse with, or an empty string when it must
// succeed.
TEST(McpReaders, LookupsRefuseInTheirSentences) {
    Project p;
    const QUuid clip = placeClip(p, videoTrack(p), 0, 5);
    MediaAsset media;
    media.name = u"Beach"_s;
    p.assets.append(media);
    const QUuid asset = media.id;
    const QString clipID = clip.toString(QUuid::WithoutBraces);
    const QString assetID = asset.toString(QUuid::WithoutBraces);
    const struct {
        std::function<void()> read;
        QString sentence;
    } rows[] = {
        {[&] {
             // A clip_id that is not a string is refused as missing, the same sentence as having
             // no clip_id.
             MCPTools::requireClip({{u"clip_id"_s, 5}}, p);
         },
         u"clip_id is needed (see get_project)."_s},
        {[&] {
             // An empty string is refused as an unknown id, with nothing shown between "id" and
             // the full stop.
             MCPTools::requireClip({{u"clip_id"_s, u""_s}}, p);
         },
         u"No clip with id . get_project has them."_s},
        {[&] {
             // Ids match whatever their letter case: the lower-case form of a braceless id is
             // accepted.
             MCPTools::requireClip({{u"clip_id"_s, clipID.toLower()}}, p);
         },
         QString()},
        {[&] { MCPTools::requireAsset({}, p); }, u"asset_id is needed (see list_media)."_s},
        {[&] {
             // asset_id may also be an item's name: "Beach" finds the item named Beach.
             MCPTools::requireAsset({{u"asset_id"_s, u"Beach"_s}}, p);
         },
         QString()},
        {[&] {
             MCPTools::requireAsset({{u"asset_id"_s, assetID.toLower()}}, p);
         },
         QString()},
        {[&] {
             // Name matching is case sensitive: "beach" finds nothing, so the refusal points to
             // list_media.
             MCPTools::requireAsset({{u"asset_id"_s, u"beach"_s}}, p);
         },
         u"No library item with id beach. list_media has them."_s},
        {[&] { MCPTools::trackID(u" v2\t"_s, TrackKind::video, p); }, QString()},
        {[&] { MCPTools::trackID(u"V01"_s, TrackKind::video, p); }, QString()},
        {[&] { MCPTools::trackID(u"V0"_s, TrackKind::video, p); },
         u"V0 isn't a video track (V1, V2…)."_s},
        {[&] { MCPTools::trackID(u"V-1"_s, TrackKind::video, p); },
         u"V-1 isn't a video track (V1, V2…)."_s},
        {[&] { MCPTools::trackID(u"A1"_s, TrackKind::video, p); },
         u"A1 isn't a video track (V1, V2…)."_s},
        {[&] { MCPTools::trackID(u"Video 1"_s, TrackKind::video, p); },
         u"Video 1 isn't a video track (V1, V2…)."_s},
        {[&] { MCPTools::trackID(u"V99999999999999999999999"_s, TrackKind::video, p); },
         u"V99999999999999999999999 isn't a video track (V1, V2…)."_s},
        {[&] { MCPTools::trackID(u"a"_s, TrackKind::audio, p); },
         u"a isn't a audio track (A1, A2…)."_s},
        {[&] { MCPTools::trackID(u"V3"_s, TrackKind::video, p); },
         u"There's no V3; there are 2. add_track adds one."_s},
        {[&] {
             // A number given as a string is refused as missing; seconds only reads JSON numbers.
             MCPTools::seconds(u"at"_s, {{u"at"_s, u"5"_s}});
         },
         u"at is needed, in seconds."_s},
        {[&] {
             // The bound is inclusive: 86400 passes (next row) and 86401 is refused as too large.
             MCPTools::seconds(u"at"_s, {{u"at"_s, 86401}});
         },
         u"at is too large."_s},
        {[&] {
             MCPTools::seconds(u"at"_s, {{u"at"_s, 86400}});
         },
         QString()},
        {[&] { MCPTools::existingClipID(u"x"_s, p); }, u"No clip with id x."_s},
    };
    // The row index goes into the failure message, because the rows carry no name of their own.
    for (qsizetype i = 0; i < qsizetype(std::size(rows)); ++i)
        EXPECT_EQ(mcpRefusal(rows[i].read), rows[i].sentence) << "row " << i;

    // Once V1 is locked, trackID refuses it and shows it as upper-case "V1" even when asked as
    // "v1". requireClip now refuses the clip that passed while the track was unlocked.
    lockTrack(p, videoTrack(p));
    EXPECT_EQ(mcpRefusal([&] { MCPTools::trackID(u"v1"_s, TrackKind::video, p); }),
              u"V1 is locked."_s);
    EXPECT_EQ(mcpRefusal([&] {
                  MCPTools::requireClip({{u"clip_id"_s, clipID}}, p);
              }),
              u"That clip is on a locked track."_s);
}

// number takes only JSON numbers; a numeric string and null both give nullopt.
TEST(McpReaders, NumbersRatesAndLists) {
    EXPECT_EQ(MCPTools::number(QJsonValue(5)), 5.0);
    EXPECT_EQ(MCPTools::number(QJsonValue(u"5"_s)), std::nullopt);
    EXPECT_EQ(MCPTools::number(QJsonValue()), std::nullopt);
    // Only two points of captionSize are pinned here: 10 gives 28 and 500 gives 140.
    EXPECT_EQ(MCPTools::captionSize(10.0), 28);
    EXPECT_EQ(MCPTools::captionSize(500.0), 140);
    // frameRate snaps to a supported rate: 0.5 becomes 30, 29 becomes 29.97, 24.5 becomes 24 and
    // 200 becomes 120.
    for (const auto &[asked, rate] :
         {std::pair{0.5, 30.0}, {29.0, 29.97}, {24.5, 24.0}, {200.0, 120.0}})
        EXPECT_EQ(MCPTools::frameRate(asked), rate) << asked;
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid();
    // clipIDs drops strings that aren't ids and keeps the others in order. numbers drops strings
    // and null but keeps 1 and 3.5.
    EXPECT_EQ(MCPTools::clipIDs(
                  {u"nope"_s, a.toString(QUuid::WithoutBraces), b.toString(QUuid::WithoutBraces)}),
              (QList<QUuid>{a, b}));
    EXPECT_EQ(MCPTools::numbers({1, u"2"_s, 3.5, QJsonValue()}), (QList<double>{1, 3.5}));

    Project p;
    const QUuid id = QUuid::createUuid();
    // The edit is applied to a copy. A default Project has two audio tracks, so the added one
    // lands at index 2 and carries the id given.
    Project withTwoAudio = p;
    MCPTools::addTrackEdit(TrackKind::audio, id).apply(withTwoAudio, 1.0);
    EXPECT_EQ(withTwoAudio.audioTracks.size(), 3);
    EXPECT_EQ(withTwoAudio.audioTracks[2].id, id);
    EXPECT_EQ(MCPTools::addTrackEdit(TrackKind::audio, id).title(), u"Add audio track"_s);
}

TEST(McpReaders, AgentColours) {
    // Channels are rounded to whole percents so colours can be compared as integers, for example a
    // red of 0.853 reads as 85.
    const auto rgb = [](const QColor &c) {
        return std::array{std::lround(c.redF() * 100), std::lround(c.greenF() * 100),
                          std::lround(c.blueF() * 100)};
    };
    EXPECT_EQ(rgb(MCPTools::agentColor(u"Claude"_s)), (std::array{85l, 47l, 34l}));
    // Codex and ChatGPT share one colour. Lookup is case sensitive ("claude" differs from
    // "Claude"). An unknown name gives the same colour on every call.
    EXPECT_EQ(MCPTools::agentColor(u"Codex"_s), MCPTools::agentColor(u"ChatGPT"_s));
    EXPECT_EQ(rgb(MCPTools::agentColor(u"Codex"_s)), (std::array{6l, 64l, 50l}));
    EXPECT_NE(MCPTools::agentColor(u"claude"_s), MCPTools::agentColor(u"Claude"_s));
    EXPECT_EQ(MCPTools::agentColor(u"Cursor"_s), MCPTools::agentColor(u"Cursor"_s));
    // An empty name still gets a colour, pinned here in HSV rather than RGB.
    const QColor empty = MCPTools::agentColor(QString());
    EXPECT_NEAR(empty.hueF(), 77.0 / 360, 1e-4);
    EXPECT_NEAR(empty.saturationF(), 0.65, 1e-4);
    EXPECT_NEAR(empty.valueF(), 0.95, 1e-4);
}

TEST(McpAnswers, DecimalsIgnoreTheCLocale) {
    // A comma-decimal locale, made for the test: the machine may have only C.
    QTemporaryDir locales;
    // localedef builds a de_DE locale into the temporary folder. An exit status up to 1 is taken
    // as made.
    const QString made = locales.filePath(u"de_DE.UTF-8"_s);
    const bool haveGerman =
        QProcess::execute(u"localedef"_s, {u"-i"_s, u"de_DE"_s, u"-f"_s, u"UTF-8"_s, made}) <= 1;
    // LOCPATH makes setlocale look in the temporary folder, where the locale just built lives.
    qputenv("LOCPATH", locales.path().toLocal8Bit());
    // switched records whether the numeric locale really changed. If not, the rows still run under
    // C and the test is marked skipped at its end.
    const bool switched = haveGerman && std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    const struct {
        double value;
        const char *text;
    } rows[] = {{0.0005, "0.001"},
                {12.5, "12.5"},
                {3.0, "3"},
                {2.0004, "2"},
                {0.0004, "0"},
                {-0.0004, "0"},
                {-1.25, "-1.25"},
                {1234567.8916, "1234567.892"},
                {std::numeric_limits<double>::infinity(), "null"}};
    // Values are rounded to three decimals without trailing zeros: 0.0005 gives "0.001" and 3.0
    // gives "3". -0.0004 gives "0", not "-0". 1234567.8916 gives "1234567.892" with no grouping.
    // Infinity becomes "null".
    for (const auto &row : rows) {
        EXPECT_EQ(MCPTools::decimalText(row.value), QString::fromLatin1(row.text)) << row.value;
        // decimal() must hold the same number the text reads as. It is only compared for finite
        // values because infinity has no number to compare.
        if (std::isfinite(row.value)) {
            EXPECT_EQ(MCPTools::decimal(row.value).toDouble(), QByteArray(row.text).toDouble());
        }
    }
    EXPECT_TRUE(MCPTools::decimal(std::nan("")).isNull());
    // Frame labels always keep one decimal, so 10 gives "10.0s".
    EXPECT_EQ(MCPTools::frameTimeLabels({2.5, 10}), (QStringList{u"2.5s"_s, u"10.0s"_s}));
    // The C locale and LOCPATH are restored before the possible skip, so later tests don't run
    // under the comma locale.
    std::setlocale(LC_NUMERIC, "C");
    qunsetenv("LOCPATH");
    if (!switched)
        GTEST_SKIP() << "no comma-decimal locale could be made here";
}

// jsonText sorts keys at every depth and indents its output. A bare number gives "{}". A NaN
// inside an array is written as null rather than failing.
TEST(McpAnswers, JsonTextIsSortedAndNeverFails) {
    const QJsonObject nested{{u"b"_s, 1}, {u"a"_s, QJsonObject{{u"d"_s, 1}, {u"c"_s, 2}}}};
    const QString text = MCPTools::jsonText(nested).at(0)[u"text"_s].toString();
    EXPECT_LT(text.indexOf(u"\"a\""_s), text.indexOf(u"\"b\""_s));
    EXPECT_LT(text.indexOf(u"\"c\""_s), text.indexOf(u"\"d\""_s));
    EXPECT_TRUE(text.contains(u'\n'));
    EXPECT_EQ(MCPTools::jsonText(QJsonValue(3)).at(0)[u"text"_s].toString(), u"{}"_s);
    EXPECT_EQ(MCPTools::jsonText(QJsonArray{std::numeric_limits<double>::quiet_NaN()})
                  .at(0)[u"text"_s]
                  .toString()
                  .simplified(),
              u"[ null ]"_s);
}

TEST(McpCatalogue, ListsEveryDefinitionInOrder) {
    const QJsonArray all = MCPTools::definitions();
    // The catalogue holds exactly 44 definitions. Names are pinned at the start and at positions
    // 22 to 27.
    ASSERT_EQ(all.size(), 44);
    QStringList names;
    for (const QJsonValue &d : all)
        names.append(d[u"name"_s].toString());
    EXPECT_EQ(names.mid(0, 4), (QStringList{u"get_project"_s, u"list_media"_s, u"import_media"_s,
                                            u"download_media"_s}));
    EXPECT_EQ(names.mid(22, 6), (QStringList{u"add_track"_s, u"set_sequence"_s, u"playback"_s,
                                             u"history"_s, u"auto_edit"_s, u"save_project"_s}));
    const QStringList readOnly{u"get_project"_s,    u"list_media"_s,    u"analyze_media"_s,
                               u"get_transcript"_s, u"look_at_media"_s, u"get_frame"_s,
                               u"list_looks"_s};
    // Only the first 28 definitions are checked for shape. keys() are sorted, so each list is
    // compared alphabetically.
    for (qsizetype i = 0; i < 28; ++i) {
        const QJsonObject d = all[i].toObject();
        EXPECT_EQ(d.keys(), (QStringList{u"annotations"_s, u"description"_s, u"inputSchema"_s,
                                         u"name"_s, u"title"_s}));
        EXPECT_EQ(d[u"inputSchema"_s].toObject().keys(),
                  (QStringList{u"properties"_s, u"required"_s, u"type"_s}));
        EXPECT_FALSE(d[u"description"_s].toString().isEmpty()) << names[i].toStdString();
        // readOnlyHint is true exactly for the seven reading tools listed above, and false for
        // every other checked tool.
        EXPECT_EQ(d[u"annotations"_s][u"readOnlyHint"_s].toBool(), readOnly.contains(names[i]));
        EXPECT_FALSE(d[u"annotations"_s][u"destructiveHint"_s].toBool());
        EXPECT_FALSE(d[u"annotations"_s][u"openWorldHint"_s].toBool());
        // Each name in required must also be a property, or a client could never supply it.
        for (const QJsonValue &required : d[u"inputSchema"_s][u"required"_s].toArray())
            EXPECT_TRUE(
                d[u"inputSchema"_s][u"properties"_s].toObject().contains(required.toString()))
                << names[i].toStdString() << " requires " << required.toString().toStdString();
    }
}
