// Reading an agent's output: standard output cut into lines (each one JSON event), the events of
// Claude Code's stream-json and Codex's JSON lines turned into tool calls, the last message and
// a failure, and standard error kept within bounds. Pure values; main thread only.
#pragma once

#include "magic/AgentModels.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// Cuts a byte stream into lines. A line longer than `maxLine` is dropped whole (the rest of it
// is skipped up to its newline), so one endless line cannot grow the buffer without bound.
class AgentLineSplitter {
  public:
    static constexpr qsizetype defaultMaxLine = 64ll * 1024 * 1024;
    explicit AgentLineSplitter(qsizetype maxLine = defaultMaxLine) : m_maxLine(maxLine) {}

    // Calls `line` for each complete line in order, without its newline.
    void take(const QByteArray &chunk, const std::function<void(const QByteArray &)> &line);
    // The end of the stream: a last line without a newline still counts.
    void finish(const std::function<void(const QByteArray &)> &line);
    qsizetype pendingSize() const { return m_pending.size(); }
    qsizetype droppedLines() const { return m_dropped; }

  private:
    QByteArray m_pending;
    qsizetype m_maxLine;
    bool m_skipping = false;
    qsizetype m_dropped = 0;
};

// Standard error as kept for the alerts: its first 16 KiB and its last 48 KiB.
class AgentErrorText {
  public:
    static constexpr qsizetype headBytes = 16 * 1024;
    static constexpr qsizetype tailBytes = 48 * 1024;
    void append(const QByteArray &chunk);
    // Head and tail, with a line saying how much lay between them when something was dropped.
    QByteArray bytes() const;
    qsizetype totalSize() const { return m_total; }

  private:
    QByteArray m_head;
    QByteArray m_tail;
    qsizetype m_total = 0;
};

// What the events of one run said so far.
struct AgentEvents {
    QString lastMessage;
    std::optional<QString> failure;
    // Tool names in the order the agent called them, server prefix removed.
    QList<QString> tools;

    // Handles one line of the kind's stream; lines that are not JSON objects are skipped.
    // Gives the tool name when the line started a tool call.
    std::optional<QString> handle(AgentKind kind, const QByteArray &line);
    std::optional<QString> handleClaude(const QJsonObject &event);
    std::optional<QString> handleCodex(const QJsonObject &event);
};

namespace AgentStream {
// The MCP server's name in the agents' configs; Claude prefixes its tools with
// "mcp__" + it + "__".
QString serverName();
// "reading", "cutting", ... for a tool name; "thinking" for any other.
QString activityWord(const QString &tool);
} // namespace AgentStream
