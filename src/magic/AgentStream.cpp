/*
 * Turns an agent process's raw output into state. AgentLineSplitter cuts standard output into
 * lines, and each line goes to AgentEvents::handle. handle parses the line as one JSON event,
 * updates the latest message and any failure, records each started tool, and returns that tool's
 * name, which activityWord maps to a word. AgentErrorText keeps standard error bounded on its own.
 * The splitter holds a partial line between calls, so chunks must arrive in stream order and
 * finish() must follow the last take().
 */
#include "magic/AgentStream.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

using namespace Qt::Literals::StringLiterals;

// Bytes after the last newline stay in m_pending for the next call, so a line is measured across
// chunks. With maxLine 4, pending "ab" and chunk "cde\nf", 2 + 3 > 4 drops that line, counts it
// once and leaves "f" pending. An empty line between two newlines is still passed to `line`.
void AgentLineSplitter::take(const QByteArray &chunk,
                             const std::function<void(const QByteArray &)> &line) {
    qsizetype from = 0;
    while (from < chunk.size()) {
        const qsizetype newline = chunk.indexOf('\n', from);
        const qsizetype end = newline < 0 ? chunk.size() : newline;
        if (!m_skipping) {
            // Once skipping, further pieces of the same line are neither stored nor counted again
            // until its newline.
            if (m_pending.size() + (end - from) > m_maxLine) {
                m_skipping = true;
                ++m_dropped;
                m_pending = QByteArray();
            } else {
                m_pending.append(chunk.constData() + from, end - from);
            }
        }
        if (newline < 0)
            break;
        if (!m_skipping)
            line(m_pending);
        m_pending.clear();
        // Each newline also ends a dropped line, so the next line is judged afresh.
        m_skipping = false;
        from = newline + 1;
    }
}

// Unlike take(), an empty trailing piece is not reported, and a line being skipped is lost.
void AgentLineSplitter::finish(const std::function<void(const QByteArray &)> &line) {
    if (!m_skipping && !m_pending.isEmpty())
        line(m_pending);
    m_pending = QByteArray();
    m_skipping = false;
}

// The head fills first with the earliest headBytes. Everything after goes to the tail, which keeps
// only its newest tailBytes, so memory stays near 64 KiB whatever the stream's length.
void AgentErrorText::append(const QByteArray &chunk) {
    m_total += chunk.size();
    qsizetype from = 0;
    if (m_head.size() < headBytes) {
        from = std::min(chunk.size(), headBytes - m_head.size());
        m_head.append(chunk.left(from));
    }
    if (from >= chunk.size())
        return;
    m_tail.append(chunk.constData() + from, chunk.size() - from);
    if (m_tail.size() > tailBytes)
        m_tail.remove(0, m_tail.size() - tailBytes);
}

QByteArray AgentErrorText::bytes() const {
    // Bytes counted in m_total but held in neither buffer. For example, 100 KiB in gives 100 − 16
    // − 48 = 36 KiB, reported as 36864 bytes left out.
    const qsizetype between = m_total - m_head.size() - m_tail.size();
    if (between <= 0)
        return m_head + m_tail;
    return m_head + "\n[" + QByteArray::number(between) + " bytes left out]\n" + m_tail;
}

// Only a started tool call yields a value, and that value is also recorded in `tools`. lastMessage
// and failure are updated in place, and a later event overwrites an earlier failure.
std::optional<QString> AgentEvents::handle(AgentKind kind, const QByteArray &line) {
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const auto tool =
        kind == AgentKind::claude ? handleClaude(doc.object()) : handleCodex(doc.object());
    if (tool)
        tools.append(*tool);
    return tool;
}

std::optional<QString> AgentEvents::handleClaude(const QJsonObject &event) {
    const QJsonValue type = event.value(u"type"_s);
    if (!type.isString())
        return std::nullopt;
    if (type.toString() == u"assistant"_s) {
        const QJsonValue message = event.value(u"message"_s);
        const QJsonValue content = message.toObject().value(u"content"_s);
        if (!message.isObject() || !content.isArray())
            return std::nullopt;
        const QJsonArray items = content.toArray();
        std::optional<QString> tool;
        // Only the last tool_use block of a message counts when it holds several.
        for (qsizetype i = items.size() - 1; i >= 0; --i) {
            const QJsonObject item = items.at(i).toObject();
            if (item.value(u"type"_s) == u"tool_use"_s) {
                QString name = item.value(u"name"_s).toString();
                // Removes each occurrence of the server's prefix, turning "mcp__lumo-k5__add_clip"
                // into "add_clip".
                name.remove(u"mcp__"_s + AgentStream::serverName() + u"__"_s);
                tool = name;
                break;
            }
        }
        // Stops at the last text block even when it is empty, so an empty last text keeps the
        // earlier lastMessage.
        for (qsizetype i = items.size() - 1; i >= 0; --i) {
            const QJsonObject item = items.at(i).toObject();
            if (item.value(u"type"_s) == u"text"_s) {
                const QJsonValue text = item.value(u"text"_s);
                if (text.isString() && !text.toString().isEmpty())
                    lastMessage = text.toString();
                break;
            }
        }
        return tool;
    }
    if (type.toString() == u"result"_s) {
        if (event.value(u"result"_s).isString())
            lastMessage = event.value(u"result"_s).toString();
        const QJsonValue subtype = event.value(u"subtype"_s);
        // A missing subtype also differs from "success", so a result without one is a failure. The
        // failure text prefers the last message, else it names the subtype.
        if (event.value(u"is_error"_s) == QJsonValue(true) || subtype != QJsonValue(u"success"_s)) {
            failure = !lastMessage.isEmpty()
                          ? lastMessage
                          : u"Claude stopped ("_s +
                                (subtype.isString() ? subtype.toString() : u"error"_s) + u")."_s;
        }
    }
    return std::nullopt;
}

std::optional<QString> AgentEvents::handleCodex(const QJsonObject &event) {
    const QString type = event.value(u"type"_s).toString();
    const QJsonObject item = event.value(u"item"_s).toObject();
    // Codex tool names are returned as given, with no prefix removal.
    if (type == u"item.started"_s && item.value(u"type"_s) == u"mcp_tool_call"_s)
        return item.value(u"tool"_s).toString();
    if (type == u"item.completed"_s && item.value(u"type"_s) == u"agent_message"_s) {
        const QJsonValue text = item.value(u"text"_s);
        if (text.isString() && !text.toString().isEmpty())
            lastMessage = text.toString();
    } else if (type == u"turn.failed"_s) {
        const QJsonValue error = event.value(u"error"_s);
        const QJsonValue message = error.toObject().value(u"message"_s);
        failure =
            error.isObject() && message.isString() ? message.toString() : u"ChatGPT stopped."_s;
    } else if (type == u"error"_s) {
        if (event.value(u"message"_s).isString())
            failure = event.value(u"message"_s).toString();
    }
    return std::nullopt;
}

namespace AgentStream {

QString serverName() { return u"lumo-k5"_s; }

QString activityWord(const QString &tool) {
    // Built once, on first use, as a function-local static. Tools absent from the table fall back
    // to "thinking" below.
    static const QHash<QString, QString> words = [] {
        QHash<QString, QString> map;
        const auto add = [&map](std::initializer_list<const char *> names, const char *word) {
            for (const char *name : names)
                map.insert(QString::fromLatin1(name), QString::fromLatin1(word));
        };
        add({"list_media", "get_project", "list_looks"}, "reading");
        add({"look_at_media"}, "watching");
        add({"note_media"}, "noting");
        add({"analyze_media"}, "studying");
        add({"get_transcript"}, "listening");
        add({"add_clip", "trim_clip", "move_clip", "split_clip", "delete_clips", "set_sequence",
             "add_track"},
            "cutting");
        add({"set_grade"}, "grading");
        add({"add_title", "set_title_style"}, "titling");
        add({"search_media"}, "searching");
        add({"set_marker", "delete_markers", "set_in_out"}, "marking");
        add({"set_transform", "freeze_frame", "reverse_clip", "detach_audio", "duplicate_clip",
             "add_solid", "set_solid_color", "set_track"},
            "editing");
        add({"set_audio", "set_transition"}, "finishing");
        add({"get_frame", "playback", "history"}, "checking");
        return map;
    }();
    return words.value(tool, u"thinking"_s);
}

} // namespace AgentStream
