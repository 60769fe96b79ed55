#include "k5/commands/K5CommandLine.h"

#include "k5/K5Gateway.h"
#include "k5/K5Jobs.h"
#include "k5/K5WebSession.h"
#include "k5/acp/K5AnalysisACP.h"
#include "k5/commands/K5Commands.h"
#include "model/JsonText.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace K5CommandLine {

namespace {

// The one run of this process: its cancel token, and its answer given once.
struct CommandRun {
    K5ReferenceCancelPtr cancel = std::make_shared<K5ReferenceCancel>();
    std::function<void(QByteArray, int)> finished;
    bool answered = false;
    int signal = 0;
    // A paid submission's own answer stands after a signal: once its create is sent, a
    // "cancelled" would hide a job the user pays for.
    bool paid = false;

    void answer(QByteArray output, int status, bool fromTool = true) {
        if (answered || !finished)
            return;
        answered = true;
        if (signal && !(paid && fromTool)) {
            output = errorText(paid ? K5Commands::Text::cancelledOutcomeUnknown
                                    : K5Commands::Text::cancelled);
            status = 128 + signal;
        }
        // The answer goes out on the next pass of the loop: by then the tool's frames have
        // let go of its agents, whose stops and clean-ups (on threads of their own) it waits
        // for. An agent something still holds is stopped and its folder removed here, so none
        // outlives the process.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [finished = finished, output = std::move(output), status]() mutable {
                K5AnalysisACP::stopAll();
                K5AnalysisACP::awaitStopped(15000);
                finished(std::move(output), status);
            },
            Qt::QueuedConnection);
    }
};

CommandRun &commandRun() {
    static CommandRun run;
    return run;
}

QString parseFault(QJsonParseError::ParseError error) {
    switch (error) {
    case QJsonParseError::UnterminatedObject:
        return u"对象没有正确结束（缺少逗号或 }）"_s;
    case QJsonParseError::MissingNameSeparator:
        return u"键后缺少冒号"_s;
    case QJsonParseError::UnterminatedArray:
        return u"数组没有正确结束（缺少逗号或 ]）"_s;
    case QJsonParseError::MissingValueSeparator:
        return u"值之间缺少逗号"_s;
    case QJsonParseError::IllegalValue:
        return u"不是合法的 JSON 值"_s;
    case QJsonParseError::TerminationByNumber:
        return u"数字后意外结束"_s;
    case QJsonParseError::IllegalNumber:
        return u"数字写法不合法"_s;
    case QJsonParseError::IllegalEscapeSequence:
        return u"字符串中的转义不合法"_s;
    case QJsonParseError::IllegalUTF8String:
        return u"字符串不是合法的 UTF-8"_s;
    case QJsonParseError::UnterminatedString:
        return u"字符串没有结束（缺少 \"）"_s;
    case QJsonParseError::MissingObject:
        return u"这里应当是一个对象"_s;
    case QJsonParseError::DeepNesting:
        return u"嵌套层数过多"_s;
    case QJsonParseError::DocumentTooLarge:
        return u"文档过大"_s;
    case QJsonParseError::GarbageAtEnd:
        return u"JSON 之后还有多余内容"_s;
    case QJsonParseError::NoError:
        break;
    }
    return u"无法读取"_s;
}

QCoro::Task<> runTool(QString name, QByteArray input, Forward forward,
                      std::function<void(QByteArray, int)> finished) {
    if (const std::optional<QString> problem = requestProblem(input)) {
        finished(errorText(*problem), 1);
        co_return;
    }
    const QJsonDocument request = QJsonDocument::fromJson(input);
    std::optional<K5Result<QJsonObject>> answer;
    if (K5Commands::editorTools().contains(name)) {
        answer.emplace(forward(name, request.object()));
    } else {
        QCoro::Task<K5Result<QJsonObject>> running =
            K5Commands::dispatch(name, request.object(), nullptr, commandRun().cancel);
        answer.emplace(co_await std::move(running));
    }
    if (!*answer) {
        finished(errorText(answer->message()), 1);
        co_return;
    }
    finished(JsonText::write(answer->value(), JsonText::Layout::compact), 0);
}

QCoro::Task<> connectSession(QByteArray input, K5Jobs *jobs,
                             std::function<void(QByteArray, int)> finished) {
    K5Result<K5WebSession> session = K5WebSession::fromJson(input);
    if (!session) {
        finished(errorText(session.message()), 1);
        co_return;
    }
    const QString credential = session.value().storedCredential();
    // The gateway outlives the request it makes.
    const K5Gateway gateway(credential);
    QCoro::Task<K5Result<QJsonObject>> asking = gateway.json(u"/auth/status"_s);
    K5Result<QJsonObject> status = co_await std::move(asking);
    if (!status) {
        finished(errorText(status.message()), 1);
        co_return;
    }
    const QJsonValue csrf = status.value().value("csrf_token"_L1);
    if (status.value().value("authenticated"_L1) != QJsonValue(true) || !csrf.isString() ||
        csrf.toString() != session.value().csrf) {
        finished(errorText(Text::sessionUnconfirmed), 1);
        co_return;
    }
    K5Result<K5Done> stored = (jobs ? *jobs : K5Jobs::shared()).store(session.value());
    if (!stored) {
        finished(errorText(stored.message()), 1);
        co_return;
    }
    finished(QByteArrayLiteral("{\"connected\":true}"), 0);
}

} // namespace

std::optional<QString> requestProblem(const QByteArray &input) {
    if (input.trimmed().isEmpty())
        return Text::emptyInput;
    QJsonParseError error;
    const QJsonDocument request = QJsonDocument::fromJson(input, &error);
    if (error.error != QJsonParseError::NoError) {
        // Where, as an editor counts: lines from 1, characters (not bytes) from 1.
        // The reader stops past the character it could not take; the place named is that
        // character's.
        const bool pastFault = error.error == QJsonParseError::MissingNameSeparator ||
                               error.error == QJsonParseError::MissingValueSeparator ||
                               error.error == QJsonParseError::IllegalValue;
        const qsizetype at = pastFault ? error.offset - 1 : error.offset;
        QByteArray before = input.left(std::clamp<qsizetype>(at, 0, input.size()));
        // A character cut in the middle counts whole.
        while (!before.isEmpty() && (uchar(before.back()) & 0xC0) == 0x80)
            before.chop(1);
        if (!before.isEmpty() && uchar(before.back()) >= 0xC0)
            before.chop(1);
        const qsizetype lineStart = before.lastIndexOf('\n') + 1;
        const qsizetype line = before.count('\n') + 1;
        const qsizetype column = QString::fromUtf8(before.mid(lineStart)).size() + 1;
        return u"请求不是有效的 JSON：第 %1 行第 %2 列%3。"_s.arg(line).arg(column).arg(
            parseFault(error.error));
    }
    if (!request.isObject())
        return Text::needsObject;
    return std::nullopt;
}

std::optional<QByteArray> readAtMost(int descriptor, qint64 cap) {
    QByteArray bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return bytes;
        if (bytes.size() + got > cap)
            return std::nullopt;
        bytes.append(buffer, qsizetype(got));
    }
}

QByteArray help() {
    QJsonArray listed;
    for (const QJsonValue &definition : K5Commands::catalogue()) {
        const QString name = definition.toObject().value("name"_L1).toString();
        if (K5Commands::localTools().contains(name) || K5Commands::editorTools().contains(name))
            listed.append(definition);
    }
    QByteArray text = JsonText::write(listed, JsonText::Layout::pretty);
    // The pretty layout ends in a line feed; the caller adds the one line feed printed.
    while (text.endsWith('\n'))
        text.chop(1);
    return text;
}

QByteArray errorText(const QString &message) {
    return QJsonDocument(QJsonObject{{u"error"_s, message}}).toJson(QJsonDocument::Compact);
}

void cancel(int signal, int graceMilliseconds) {
    CommandRun &run = commandRun();
    if (run.answered || !run.finished)
        return;
    run.signal = signal;
    run.cancel->cancel();
    K5AnalysisACP::stopAll();
    // A tool waiting on the network has no child to stop: it is not waited for long.
    QTimer::singleShot(graceMilliseconds, QCoreApplication::instance(),
                       [] { commandRun().answer({}, 0, false); });
}

void run(const QStringList &words, ReadInput input, Forward forward,
         std::function<void(QByteArray output, int status)> given, K5Jobs *jobs) {
    // A fresh run: a test may run several in one process.
    CommandRun &current = commandRun();
    current = CommandRun{};
    current.finished = std::move(given);
    const auto finished = [](QByteArray output, int status) {
        commandRun().answer(std::move(output), status);
    };
    if (words.isEmpty() ||
        (words.size() == 1 && (words[0] == "--help"_L1 || words[0] == "help"_L1))) {
        finished(help(), 0);
        return;
    }
    if (words[0] == "connect-session"_L1 && words.size() == 1) {
        const std::optional<QByteArray> bytes = input();
        if (!bytes) {
            finished(errorText(Text::tooLarge), 1);
            return;
        }
        connectSession(*bytes, jobs, std::move(finished));
        return;
    }
    const QString name = u"k5_"_s + words[0];
    current.paid = K5Commands::mayCreateRun(name);
    if (!K5Commands::localTools().contains(name) && !K5Commands::editorTools().contains(name)) {
        finished(errorText(Text::unknownCommand), 1);
        return;
    }
    const std::optional<QByteArray> bytes = input();
    if (!bytes) {
        finished(errorText(Text::tooLarge), 1);
        return;
    }
    // The task keeps running after this returns; it reports through `finished`.
    runTool(name, *bytes, std::move(forward), std::move(finished));
}

} // namespace K5CommandLine
