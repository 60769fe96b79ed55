// `lumo-k5 k5 <command>`: one generation tool per run, its request one JSON object on standard
// input (at most 64 MiB), its answer one line on standard output, compact with sorted keys, or
// {"error": sentence} with status 1; `k5`, `k5 --help` and `k5 help` print the catalogue. Tools
// that edit the open project go to the running editor through `forward`; the others run here
// with no editor. Nothing is written to standard error. Main thread, with an event loop.
#pragma once

#include "k5/K5Error.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class K5Jobs;

namespace K5CommandLine {

inline constexpr qint64 maxRequestBytes = qint64(64) << 20;

namespace Text {
inline const QString unknownCommand =
    QStringLiteral("用 lumo-k5 k5 --help 查看本版本命令；时间线操作使用 --mcp。");
inline const QString needsObject = QStringLiteral("需要一个 JSON 请求对象。");
inline const QString emptyInput = QStringLiteral("标准输入为空：需要一个 JSON 请求对象。");
inline const QString tooLarge =
    QStringLiteral("请求超过 64 MiB 上限：需要一个较小的 JSON 请求对象。");
inline const QString sessionUnconfirmed = QStringLiteral("成员会话未获 TRIVO 确认。");
} // namespace Text

// Carries one editing tool to the running editor; its receipt or the failure's sentence.
using Forward =
    std::function<K5Result<QJsonObject>(const QString &tool, const QJsonObject &arguments)>;
// Standard input's bytes, or none when they run past `maxRequestBytes`.
using ReadInput = std::function<std::optional<QByteArray>()>;

// Why `input` is not one JSON object, in a sentence that says what is wrong and where (line and
// column of the first fault); none when it is one.
std::optional<QString> requestProblem(const QByteArray &input);

// Reads a descriptor to its end, stopping one byte past the cap (none then).
std::optional<QByteArray> readAtMost(int descriptor, qint64 cap = maxRequestBytes);

// The catalogue, pretty with sorted keys (no line feed).
QByteArray help();
// {"error": message}, compact (no line feed).
QByteArray errorText(const QString &message);

// Runs the words after "k5"; `finished` gets the bytes to print (without the line feed) and
// the exit status, once, after every agent the tool started has gone. `jobs` is the store a
// session is kept in (the process's by default).
void run(const QStringList &words, ReadInput input, Forward forward,
         std::function<void(QByteArray output, int status)> finished, K5Jobs *jobs = nullptr);

// The run was asked to end by `signal` (SIGINT, SIGTERM, SIGHUP): the tool's children are
// stopped (the agents, the rules' sandbox), the tool gets up to `graceMilliseconds` to clean up
// after them, and the one answer is {"error": "操作已取消。"} with the status 128 + `signal`. A
// submission that may have sent its paid create answers its own outcome instead, or, past the
// grace, that the outcome is unconfirmed.
// Main thread; a run that has answered already is left alone.
void cancel(int signal, int graceMilliseconds = 10000);

} // namespace K5CommandLine
