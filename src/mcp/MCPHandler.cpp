/*
 * Turns one JSON-RPC message into reply bytes. handle answers tools/list from a cached
 * serialisation of the tool definitions. Other methods that need no editor go through reply, and
 * anything but tools/call gets a method-not-found error. A tool call is given a draft's model or
 * the live tab and then runs through MCPTools::call. Draft calls first feed the thinking overlay
 * and activity words, while project-changing calls on the live tab wait out any close or save
 * question through afterQuestion. Tool answers are written straight into bytes, so a pre-written
 * text is copied into the reply as one string.
 */
#include "mcp/MCPHandler.h"

#include "editor/CloseQuestions.h"
#include "editor/EditorModel.h"
#include "editor/MagicState.h"
#include "magic/MCPDraft.h"
#include "magic/MagicThinking.h"
#include "mcp/MCPAnswers.h"
#include "mcp/MCPGenerationTools.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolTable.h"
#include "mcp/MCPTools.h"
#include "model/JsonText.h"
#include "model/JsonWriter.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QTimer>

#include <cstdio>

namespace MCPHandler {

namespace {

// Strips only the last extension, e.g. "Beach.final.mov" gives "Beach.final"; a dot at index 0 is
// kept, so a name like ".clip" is not emptied.
QString withoutExtension(const QString &name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 ? name.left(dot) : name;
}

// Measures length with characterCount rather than QString length. Over the limit it keeps limit -
// 1 characters plus an ellipsis, so the result is exactly limit long, e.g. limit 24 on a
// 30-character name gives 23 characters and the ellipsis.
QString cut(const QString &text, qsizetype limit) {
    if (characterCount(text) <= limit)
        return text;
    return leadingCharacters(text, limit - 1) + QChar(0x2026);
}

// None when asset_id is missing, isn't a uuid or names no asset in the project; otherwise the
// asset's name without extension, cut to 24 characters.
std::optional<QString> assetLabel(const QJsonObject &arguments, const Project &project) {
    const auto id = MCPTools::uuid(arguments.value(QStringLiteral("asset_id")).toString());
    const MediaAsset *asset = id ? project.findAsset(*id) : nullptr;
    if (!asset)
        return std::nullopt;
    return cut(withoutExtension(asset->name), 24);
}

// As assetLabel but for clip_id, labelled with the project's display name for the clip rather than
// a stored name.
std::optional<QString> clipLabel(const QJsonObject &arguments, const Project &project) {
    const auto id = MCPTools::uuid(arguments.value(QStringLiteral("clip_id")).toString());
    const Clip *clip = id ? project.findClip(*id) : nullptr;
    if (!clip)
        return std::nullopt;
    return cut(withoutExtension(project.displayName(*clip)), 24);
}

// Only a string that is non-empty after trimming gives a label; it is cut to 22 and wrapped in
// curly quotes, so it is at most 24 characters like the asset and clip labels.
std::optional<QString> quoted(const QJsonObject &arguments, const QString &key) {
    const QJsonValue value = arguments.value(key);
    if (!value.isString())
        return std::nullopt;
    const QString text = value.toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return QChar(0x201C) + cut(text, 22) + QChar(0x201D);
}

// With no label the words stand alone, e.g. "trimming" rather than "trimming " with a trailing
// space.
QString joined(const QString &words, const std::optional<QString> &label) {
    return label ? words + u' ' + *label : words;
}

} // namespace

// The first entry is the one offered when a client asks for a version not in this list.
const QStringList &supportedVersions() {
    static const QStringList versions{QStringLiteral("2025-06-18"), QStringLiteral("2025-03-26"),
                                      QStringLiteral("2024-11-05")};
    return versions;
}

// An undefined id, from a message without one, is written as null so the "id" field stays in the
// reply.
QJsonObject result(const QJsonValue &value, const QJsonValue &id) {
    return QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                       {QStringLiteral("id"), id.isUndefined() ? QJsonValue() : id},
                       {QStringLiteral("result"), value}};
}

QJsonObject error(const QJsonValue &id, int code, const QString &message) {
    return QJsonObject{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), id.isUndefined() ? QJsonValue() : id},
        {QStringLiteral("error"),
         QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}}}};
}

QJsonObject toolError(const QString &message) {
    return QJsonObject{{QStringLiteral("content"), MCPTools::text(message)},
                       {QStringLiteral("isError"), true}};
}

bool isToolCall(const QString &method) { return method == QStringLiteral("tools/call"); }

// Reads leniently: a missing or non-string method becomes empty and falls through to none, and
// missing or non-object params read as an empty object.
std::optional<QJsonObject> reply(const QJsonObject &message) {
    const QJsonValue id = message.value(QStringLiteral("id"));
    const QString method = message.value(QStringLiteral("method")).toString();
    const QJsonObject params = message.value(QStringLiteral("params")).toObject();
    if (method == QStringLiteral("initialize")) {
        // A requested version is echoed back only if it is a string in the list; an unknown or
        // non-string version gets the first supported one.
        const QJsonValue asked = params.value(QStringLiteral("protocolVersion"));
        const QString version = asked.isString() && supportedVersions().contains(asked.toString())
                                    ? asked.toString()
                                    : supportedVersions().first();
        // Only the tools capability is declared, with listChanged false, so clients aren't told to
        // expect list-change notifications.
        return result(
            QJsonObject{{QStringLiteral("protocolVersion"), version},
                        {QStringLiteral("capabilities"),
                         QJsonObject{{QStringLiteral("tools"),
                                      QJsonObject{{QStringLiteral("listChanged"), false}}}}},
                        {QStringLiteral("serverInfo"),
                         QJsonObject{{QStringLiteral("name"), QStringLiteral("lumo-k5")},
                                     {QStringLiteral("title"), QStringLiteral("lumo-k5")},
                                     {QStringLiteral("version"), QStringLiteral("1.0")}}},
                        {QStringLiteral("instructions"), MCPTools::instructions()}},
            id);
    }
    if (method == QStringLiteral("ping"))
        return result(QJsonObject{}, id);
    // handle sends tools/list from cached bytes before reaching reply; this branch builds the same
    // definitions as an object for other callers.
    if (method == QStringLiteral("tools/list"))
        return result(QJsonObject{{QStringLiteral("tools"), MCPTools::definitions()}}, id);
    // Resources, templates and prompts answer with empty lists rather than method-not-found.
    if (method == QStringLiteral("resources/list"))
        return result(QJsonObject{{QStringLiteral("resources"), QJsonArray{}}}, id);
    if (method == QStringLiteral("resources/templates/list"))
        return result(QJsonObject{{QStringLiteral("resourceTemplates"), QJsonArray{}}}, id);
    if (method == QStringLiteral("prompts/list"))
        return result(QJsonObject{{QStringLiteral("prompts"), QJsonArray{}}}, id);
    // None leaves the method to the caller, e.g. tools/call or an unknown method.
    return std::nullopt;
}

// Three groups of known substrings, matched case-insensitively anywhere in the text, map to fixed
// display names before any cleaning is done.
QString clientName(const QString &given) {
    const QString lower = given.toLower();
    if (lower.contains(QStringLiteral("claude")))
        return QStringLiteral("Claude");
    if (lower.contains(QStringLiteral("codex")))
        return QStringLiteral("Codex");
    if (lower.contains(QStringLiteral("chatgpt")) || lower.contains(QStringLiteral("openai")))
        return QStringLiteral("ChatGPT");
    // Otherwise control characters and the Unicode line and paragraph separators are dropped, and
    // hyphens and underscores become spaces, e.g. "my-agent_cli" becomes "My agent cli" once the
    // first letter is capitalised.
    QString name;
    for (const QChar c : given)
        if (c.category() != QChar::Other_Control && c != QChar(0x2028) && c != QChar(0x2029))
            name.append(c == u'-' || c == u'_' ? QChar(u' ') : c);
    if (!name.isEmpty())
        name = name.left(1).toUpper() + name.mid(1);
    // The 64-character cap applies after cleaning, so dropped characters don't count toward it.
    if (characterCount(name) > 64)
        name = leadingCharacters(name, 64);
    return name;
}

// Tries three tables in order: fixed phrases, then phrases that take an asset label, then phrases
// that take a clip label. A few tools build their words from free-text arguments, and any other
// tool gives none.
std::optional<QString> activity(const QString &tool, const QJsonObject &a, const Project &p) {
    static const QHash<QString, QString> plain{
        {"list_media", "going through the media"}, {"get_project", "reading the timeline"},
        {"list_looks", "browsing looks"},          {"add_solid", "adding a solid"},
        {"delete_clips", "removing clips"},        {"set_transition", "adding a transition"},
        {"set_title_style", "styling the title"},  {"set_sequence", "setting up the sequence"},
        {"add_track", "arranging tracks"},         {"set_track", "arranging tracks"},
        {"set_marker", "marking moments"},         {"delete_markers", "marking moments"},
        {"set_in_out", "setting the in and out"},  {"history", "undoing a step"}};
    static const QHash<QString, QString> ofAsset{{"look_at_media", "looking at"},
                                                 {"note_media", "taking notes on"},
                                                 {"analyze_media", "studying"},
                                                 {"get_transcript", "reading what’s said in"},
                                                 {"add_clip", "placing"}};
    static const QHash<QString, QString> ofClip{{"move_clip", "moving"},
                                                {"trim_clip", "trimming"},
                                                {"split_clip", "splitting"},
                                                {"duplicate_clip", "duplicating"},
                                                {"set_speed", "changing the speed of"},
                                                {"set_speed_ramp", "changing the speed of"},
                                                {"reverse_clip", "reversing"},
                                                {"freeze_frame", "freezing a frame of"},
                                                {"set_grade", "grading"},
                                                {"set_audio", "mixing"},
                                                {"detach_audio", "detaching the sound of"},
                                                {"set_transform", "framing"}};
    if (const auto it = plain.constFind(tool); it != plain.constEnd())
        return *it;
    if (const auto it = ofAsset.constFind(tool); it != ofAsset.constEnd())
        return joined(*it, assetLabel(a, p));
    if (const auto it = ofClip.constFind(tool); it != ofClip.constEnd())
        return joined(*it, clipLabel(a, p));
    // get_frame keeps a phrase even when the asset is unknown, reading "checking a frame" alone.
    if (tool == QStringLiteral("get_frame")) {
        const auto label = assetLabel(a, p);
        return label ? QStringLiteral("checking a frame of ") + *label
                     : QStringLiteral("checking a frame");
    }
    // Prefers the spoken text, then the visual description, then "a shot"; e.g. said "hello" gives
    // searching for “hello”.
    if (tool == QStringLiteral("search_media")) {
        auto label = quoted(a, QStringLiteral("said"));
        if (!label)
            label = quoted(a, QStringLiteral("shows"));
        return joined(QStringLiteral("searching for"), label.value_or(QStringLiteral("a shot")));
    }
    if (tool == QStringLiteral("add_title"))
        return joined(QStringLiteral("adding the title"), quoted(a, QStringLiteral("text")));
    if (tool == QStringLiteral("download_media"))
        return joined(QStringLiteral("downloading"), quoted(a, QStringLiteral("name")));
    return std::nullopt;
}

// Names the tool and gives draft or live depending on whether the request carried a draft token;
// the client's name is shown, or "?" when there is none.
QString callLine(const QString &tool, bool draft, const std::optional<QString> &client) {
    return QStringLiteral("MCP CALL ") + tool + u' ' +
           (draft ? QStringLiteral("draft") : QStringLiteral("live")) + QStringLiteral(" from ") +
           client.value_or(QStringLiteral("?")) + u'\n';
}

QByteArray replyBytes(const QJsonObject &reply) {
    JsonWriter out(JsonText::Layout::compact, 256);
    out.value(reply);
    return out.take();
}

namespace {

// The catalogue changes only when the generation tools are installed (at start-up), so its
// text is written once per install.
const QByteArray &toolsText() {
    // Starts at -1, below any install count, so the first request writes the text even before
    // anything is installed.
    static QByteArray text;
    static int writtenFor = -1;
    // A newer install moves the count on and makes the cached text stale, e.g. count 0 before any
    // install and 1 after the first, so the text is written again.
    if (writtenFor != MCPTools::generationToolsVersion()) {
        JsonWriter out(JsonText::Layout::compact, 64 * 1024);
        out.value(MCPTools::definitions());
        text = out.take();
        writtenFor = MCPTools::generationToolsVersion();
    }
    return text;
}

// Built by hand so the cached definitions text is spliced in raw rather than serialised anew on
// every request.
QByteArray toolsListBytes(const QJsonValue &id) {
    JsonWriter out(JsonText::Layout::compact, toolsText().size() + 128);
    out.beginObject();
    out.key("id");
    out.value(id.isUndefined() ? QJsonValue() : id);
    out.key("jsonrpc");
    out.string("2.0");
    out.key("result");
    out.beginObject();
    out.key("tools");
    out.raw(toolsText());
    out.endObject();
    out.endObject();
    return out.take();
}

// {"id", "jsonrpc", "result": {"content", "isError"}}, written once: a large text goes from
// the tool's bytes straight into the reply.
QByteArray toolResultBytes(const QJsonValue &id, const MCPTools::ToolAnswer &answer) {
    // Escaping adds a byte for each line break and quote of a pretty text, about a fifth more.
    JsonWriter out(JsonText::Layout::compact,
                   answer.writtenText.size() + answer.writtenText.size() / 5 + 256);
    out.beginObject();
    out.key("id");
    out.value(id.isUndefined() ? QJsonValue() : id);
    out.key("jsonrpc");
    out.string("2.0");
    out.key("result");
    out.beginObject();
    out.key("content");
    // An error wins over any text or content. A non-null pre-written text, even an empty one,
    // comes next as a single text item. Content items are used only when neither is set.
    if (answer.error) {
        out.value(MCPTools::text(*answer.error));
    } else if (!answer.writtenText.isNull()) {
        out.beginArray();
        out.beginObject();
        out.key("text");
        out.stringUtf8(answer.writtenText);
        out.key("type");
        out.string("text");
        out.endObject();
        out.endArray();
    } else {
        out.value(answer.content);
    }
    out.key("isError");
    // isError mirrors exactly whether an error message was set, whichever content branch ran.
    out.boolean(answer.error.has_value());
    out.endObject();
    out.endObject();
    return out.take();
}

} // namespace

namespace {

// Feeds the thinking overlay, while one is up, before a draft's call, and publishes the call's
// activity words; the words' id when some were published.
std::optional<qint64> noteCall(const QString &name, const QJsonObject &arguments,
                               const EditorModel &model) {
    // With no overlay up, nothing is fed and no activity is published, so the caller has nothing
    // to end later.
    MagicThinking *thinking = MagicThinking::current();
    if (!thinking)
        return std::nullopt;
    // Media inspections focus the overlay on the asset when asset_id parses as a uuid, listings
    // make it look around and get_frame makes it think; other tools leave it as it is.
    if (name == QStringLiteral("look_at_media") || name == QStringLiteral("analyze_media")) {
        if (const auto asset =
                MCPTools::uuid(arguments.value(QStringLiteral("asset_id")).toString()))
            thinking->focus(*asset);
    } else if (name == QStringLiteral("list_media") || name == QStringLiteral("get_project") ||
               name == QStringLiteral("list_looks")) {
        thinking->look();
    } else if (name == QStringLiteral("get_frame")) {
        thinking->think();
    }
    // Checked again after feeding the overlay: words are published only while an overlay is still
    // current.
    if (!MagicThinking::current())
        return std::nullopt;
    if (const auto words = activity(name, arguments, model.project()))
        return MagicState::shared().beginActivity(*words);
    // A tool with no words clears any activity still shown, rather than leaving an earlier call's
    // words up.
    MagicState::shared().setActivity(std::nullopt);
    return std::nullopt;
}

} // namespace

// tools/list is caught before reply() so the cached bytes are sent instead of a freshly built
// object.
void handle(const Request &request, std::function<void(QByteArray)> plainDone) {
    const QJsonObject &message = request.message;
    const QJsonValue id = message.value(QStringLiteral("id"));
    // Object replies go through done; tool results skip it and reach plainDone as bytes written
    // directly.
    const auto done = [plainDone](const QJsonObject &reply) { plainDone(replyBytes(reply)); };
    if (message.value(QStringLiteral("method")) == QStringLiteral("tools/list")) {
        plainDone(toolsListBytes(id));
        return;
    }
    if (auto answer = reply(message)) {
        done(*answer);
        return;
    }
    const QString method = message.value(QStringLiteral("method")).toString();
    // -32601 is the JSON-RPC code for an unknown method.
    if (!isToolCall(method)) {
        done(error(id, -32601, QStringLiteral("Method not found")));
        return;
    }
    const QJsonObject params = message.value(QStringLiteral("params")).toObject();
    const QString name = params.value(QStringLiteral("name")).toString();
    const QJsonObject arguments = params.value(QStringLiteral("arguments")).toObject();
    if (request.logCalls) {
        std::fputs(
            callLine(name, request.draftToken.has_value(), request.clientName).toUtf8().constData(),
            stderr);
        std::fflush(stderr);
    }

    MCPTools::ToolCall call;
    call.name = name;
    call.arguments = arguments;
    // Calls without a session name are attributed to the generic name "Agent".
    call.clientName = request.clientName.value_or(QStringLiteral("Agent"));
    call.connection = request.connection;
    call.model = request.liveModel;
    // A draft token must still find its draft. When it does and the draft has its own model, that
    // model replaces the live tab.
    if (request.draftToken) {
        call.draft = MCPDraft::find(*request.draftToken);
        if (!call.draft) {
            done(result(
                toolError(QStringLiteral("This Magic edit was stopped or has finished. Stop now.")),
                id));
            return;
        }
        if (EditorModel *own = call.draft->model())
            call.model = own;
    }
    // With neither a draft model nor a live tab, the call is refused as a tool result, not as a
    // JSON-RPC error.
    if (!call.model) {
        done(result(toolError(QStringLiteral("lumo-k5 isn't ready yet.")), id));
        return;
    }
    if (call.draft) {
        // An outside agent's run of our own: its thinking overlay follows what it looks at
        // and, after each edit, shows the draft's new clips as ghosts.
        const std::optional<qint64> activity = noteCall(name, arguments, *call.model);
        // Held by shared pointer in the answer callback, so the draft's project can still be read
        // for ghosts when the answer arrives.
        std::shared_ptr<MCPDraft> draft = call.draft;
        MCPTools::call(call,
                       [plainDone, id, activity, draft, name](const MCPTools::ToolAnswer &answer) {
                           // The activity begun before the call is ended on its answer, whatever
                           // the outcome, so the words don't outlive the call.
                           if (activity)
                               MagicState::shared().endActivity(*activity);
                           const MCPTools::Tool *tool = MCPTools::findTool(name);
                           // Ghosts are redrawn only for tools the table marks as edits, and only
                           // if an overlay is still up when the answer comes.
                           if (MagicThinking *thinking = MagicThinking::current();
                               thinking && tool && tool->edits == MCPTools::Edits::yes)
                               thinking->ghosts(draft->project());
                           plainDone(toolResultBytes(id, answer));
                       });
        return;
    }
    // Draft calls return above, so only live-tab edits wait on a question; read-only tools skip
    // the wait.
    if (changesProject(name)) {
        // An edit arriving while the tab asks whether to save waits for the answer: landing
        // behind the question, it could be thrown away with the draft by "Don't Save".
        afterQuestion(
            call.model,
            [call, plainDone, id] {
                MCPTools::call(call, [plainDone, id](const MCPTools::ToolAnswer &answer) {
                    plainDone(toolResultBytes(id, answer));
                });
            },
            [done, id] { done(result(toolError(QStringLiteral("The project was closed.")), id)); });
        return;
    }
    // Read-only tools on the live tab run at once.
    MCPTools::call(call, [plainDone, id](const MCPTools::ToolAnswer &answer) {
        plainDone(toolResultBytes(id, answer));
    });
}

// Unknown tools count as not changing the project; any edits value other than no, not only yes,
// counts as a change.
bool changesProject(const QString &tool) {
    const MCPTools::Tool *row = MCPTools::findTool(tool);
    return row && row->edits != MCPTools::Edits::no;
}

void afterQuestion(QPointer<EditorModel> model, std::function<void()> go,
                   std::function<void()> closed) {
    using Question = CloseQuestions::State;
    CloseQuestions &questions = CloseQuestions::shared();
    // A tab already gone, or closed by its question, gets closed at once; with no question up, the
    // edit runs straight away.
    if (!model || questions.state(model) == Question::closed)
        return closed();
    if (questions.state(model) == Question::none)
        return go();
    // Both connections are kept so that whichever ends the wait first disconnects the other, and
    // the wait fires closed or go only once.
    struct Wait {
        QMetaObject::Connection changed;
        QMetaObject::Connection gone;
        void end() {
            QObject::disconnect(changed);
            QObject::disconnect(gone);
        }
    };
    // Shared so that both handlers reach the same connections; the handlers' captures keep it
    // alive.
    auto wait = std::make_shared<Wait>();
    // The model is the context, so this handler is dropped along with the tab and the destroyed
    // handler below takes over.
    wait->changed = QObject::connect(
        &questions, &CloseQuestions::changed, model, [wait, model, go, closed](EditorModel *asked) {
            // Ignores signals for other tabs, and any state in which the question is still open.
            if (!model || asked != model || CloseQuestions::shared().state(model) == Question::open)
                return;
            wait->end();
            if (CloseQuestions::shared().state(model) == Question::closed)
                return closed();
            // Answered and kept: the edit goes on once the answer's own work is done.
            QTimer::singleShot(0, [model, go, closed] { afterQuestion(model, go, closed); });
        });
    // Connected without a context object, so it fires when the tab is destroyed even while the
    // question is open.
    wait->gone = QObject::connect(model, &QObject::destroyed, [wait, closed] {
        wait->end();
        closed();
    });
}

} // namespace MCPHandler
