/*
 * Calls MCP tools in process from self-test coroutines and decodes their answers as an outside
 * agent would. callToolAnswer fills a ToolWait with the call and co_awaits it. ToolWait hands the
 * call to MCPTools::call and stays suspended until the answer callback fires. callTool and
 * setTransform await that answer and reduce it. readToolAnswer and firstToolText turn its text
 * into JSON, and addedID and firstAddedID take a created item's id from that. toolID and
 * uuidOrRandom convert ids between QUuid and the tools' text form.
 */
#include "diagnostics/selftest/ProbeTools.h"

#include "editor/EditorModel.h"
#include "magic/MCPDraft.h"
#include "mcp/MCPTools.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaObject>
#include <QUuid>

#include <coroutine>
#include <exception>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// Waits for the dispatcher's one answer. An answer given before the call returns resumes at
// once; a later one resumes from the event loop, out of the tool's own call stack.
struct ToolWait {
    // Shared between the awaiter and the answer callback through shared_ptr, so it stays alive as
    // long as the callback holds its copy.
    struct State {
        std::optional<MCPTools::ToolAnswer> answer;
        std::coroutine_handle<> waiting;
    };

    MCPTools::ToolCall call;
    std::shared_ptr<State> state = std::make_shared<State>();

    // Never ready up front, because the call itself is only made in await_suspend.
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) {
        const std::shared_ptr<State> s = state;
        try {
            MCPTools::call(call, [s](MCPTools::ToolAnswer answer) {
                // Only the first answer counts; any later call of the callback is ignored.
                if (s->answer)
                    return;
                s->answer = std::move(answer);
                // waiting is still empty while MCPTools::call runs, so an answer delivered during
                // the call queues no resume. Otherwise the handle is taken and cleared, so the
                // coroutine is resumed only once. That resume is queued on the application object,
                // so it runs from the event loop.
                if (const std::coroutine_handle<> h = std::exchange(s->waiting, {}))
                    QMetaObject::invokeMethod(
                        QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
            });
        } catch (const std::exception &error) {
            // An exception from the dispatcher becomes an answer built from its message, unless an
            // answer had already arrived before the throw.
            if (!s->answer)
                s->answer = MCPTools::ToolAnswer{{}, QString::fromLocal8Bit(error.what()), {}};
        } catch (...) {
            if (!s->answer)
                s->answer = MCPTools::ToolAnswer{{}, u"The tool failed."_s, {}};
        }
        // Returning false lets the coroutine continue at once with the stored answer. Returning
        // true leaves it suspended until the queued resume.
        if (s->answer)
            return false;
        s->waiting = handle;
        return true;
    }
    // Moves the answer out of the shared state, so it can be taken only once, after it has been
    // stored.
    MCPTools::ToolAnswer await_resume() { return std::move(*state->answer); }
};

std::optional<QJsonObject> firstObject(const QJsonArray &list) {
    if (list.isEmpty() || !list.first().isObject())
        return std::nullopt;
    return list.first().toObject();
}

std::optional<QString> stringID(const QJsonObject &object) {
    const QJsonValue id = object.value(u"id"_s);
    return id.isString() ? std::optional<QString>(id.toString()) : std::nullopt;
}

} // namespace

namespace SelfTest {

std::optional<QString> firstToolText(const MCPTools::ToolAnswer &answer) {
    if (answer.error)
        return std::nullopt;
    // Raw written text wins over the content list. Only the first content item is read, and it
    // must hold a String "text".
    if (!answer.writtenText.isEmpty())
        return QString::fromUtf8(answer.writtenText);
    if (answer.content.isEmpty())
        return std::nullopt;
    const QJsonValue text = answer.content.first().toObject().value(u"text"_s);
    return text.isString() ? std::optional<QString>(text.toString()) : std::nullopt;
}

ToolReply readToolAnswer(const MCPTools::ToolAnswer &answer) {
    if (answer.error)
        return {std::nullopt, answer.error};
    const QByteArray bytes = answer.writtenText.isEmpty()
                                 ? firstToolText(answer).value_or(QString()).toUtf8()
                                 : answer.writtenText;
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (document.isObject())
        return {QJsonValue(document.object()), std::nullopt};
    if (document.isArray())
        return {QJsonValue(document.array()), std::nullopt};
    // Text that is not a JSON object or array, including empty text, gives a ToolReply with
    // neither a reply nor an error.
    return {};
}

QCoro::Task<MCPTools::ToolAnswer> callToolAnswer(QString name, QJsonObject arguments,
                                                 EditorModel *model,
                                                 std::shared_ptr<MCPDraft> draft) {
    ToolWait wait;
    wait.call.name = std::move(name);
    wait.call.arguments = std::move(arguments);
    wait.call.model = model;
    wait.call.draft = std::move(draft);
    // The ToolWait lives in this coroutine's frame, so its call and state stay in place while the
    // answer is pending.
    MCPTools::ToolAnswer answer = co_await wait;
    co_return answer;
}

QCoro::Task<ToolReply> callTool(QString name, QJsonObject arguments, EditorModel *model,
                                std::shared_ptr<MCPDraft> draft) {
    auto call = callToolAnswer(std::move(name), std::move(arguments), model, std::move(draft));
    const MCPTools::ToolAnswer answer = co_await call;
    co_return readToolAnswer(answer);
}

QCoro::Task<std::optional<QString>> setTransform(QJsonObject arguments, EditorModel *model) {
    auto call = callToolAnswer(u"set_transform"_s, std::move(arguments), model);
    const MCPTools::ToolAnswer answer = co_await call;
    // Only the error is kept; any reply content from set_transform is dropped.
    co_return answer.error;
}

std::optional<QString> addedID(const std::optional<QJsonValue> &reply) {
    if (!reply)
        return std::nullopt;
    std::optional<QJsonObject> taken;
    // Precedence: the first object of an "added" array, then an "added" object, then the reply
    // object itself when "added" is neither. A top-level array uses its first object.
    if (reply->isObject()) {
        const QJsonObject object = reply->toObject();
        const QJsonValue added = object.value(u"added"_s);
        if (added.isArray())
            taken = firstObject(added.toArray());
        else if (added.isObject())
            taken = added.toObject();
        else
            taken = object;
    } else if (reply->isArray()) {
        taken = firstObject(reply->toArray());
    }
    // The id must be a JSON string; a numeric id gives none.
    return taken ? stringID(*taken) : std::nullopt;
}

std::optional<QString> firstAddedID(const std::optional<QJsonValue> &reply, const QString &key) {
    if (!reply || !reply->isObject())
        return std::nullopt;
    const QJsonValue list = reply->toObject().value(key);
    if (!list.isArray())
        return std::nullopt;
    const std::optional<QJsonObject> first = firstObject(list.toArray());
    return first ? stringID(*first) : std::nullopt;
}

bool isHelloTitle(const Clip &clip) {
    const TextStyle &t = clip.text;
    // Exact double comparisons: x matches 0.3 only when it is the very same double, such as one
    // parsed from the text "0.3".
    return t.string == u"Hello"_s && t.size == 80 && t.color.r == 1 && t.color.g == 0 &&
           t.x == 0.3 && !t.bold;
}

// For example, {1b4e28ba-2fa1-11d2-883f-0016d3cca427} becomes
// 1B4E28BA-2FA1-11D2-883F-0016D3CCA427.
QString toolID(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QUuid uuidOrRandom(const QString &text) {
    const QUuid id = QUuid::fromString(text);
    return id.isNull() ? QUuid::createUuid() : id;
}

} // namespace SelfTest
