// The generation tools as one surface: the catalogue of the 21 `k5_*` tools (literal data,
// built afresh at every call) and the dispatcher that holds every call to it. A call names a
// catalogue tool and only argument names of its schema; then the tool either hands its
// arguments to the body another module owns, or works on a saved project document: the
// document is read as a regular file only, its generation identity must be stored, and tools
// that edit go through the editor tab that shows that document. The job tools report the
// intent's record as the job store left it. Main thread; bodies that take long wait without
// blocking it.
#pragma once

#include "k5/K5Error.h"
#include "k5/official/K5OfficialAPI.h"
#include "k5/reference/K5ReferenceCancel.h"
#include "model/K5Shot.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class EditorModel;
class K5Jobs;
struct K5Job;

namespace K5Commands {

namespace Text {
inline const QString outsideContract = QStringLiteral("操作或参数不在本版本合同内。");
inline const QString missing = QStringLiteral("缺少 ");
inline const QString notUUID = QStringLiteral(" 不是 UUID");
inline const QString badFine = QStringLiteral("fine 应为布尔值。");
inline const QString badDuration = QStringLiteral("duration 应为 5 至 15 的整数。");
inline const QString badWickPath = QStringLiteral("请指定工程绝对路径。");
inline const QString noIdentity = QStringLiteral("请先在镜头板中保存工程身份。");
inline const QString identityMismatch = QStringLiteral("工程身份不匹配。");
inline const QString notActive = QStringLiteral("请先激活指定的工程再编辑时间线。");
inline const QString otherProject = QStringLiteral("任务属于另一个工程。");
inline const QString needsConfirmCancel = QStringLiteral("取消需要 confirm_cancel: true。");
inline const QString unknownCommand = QStringLiteral("未知命令。");
inline const QString badShotOrReference = QStringLiteral("镜头或参考图无效。");
inline const QString shotNotInProject = QStringLiteral("工程里找不到目标镜头。");
inline const QString workflowUnavailable = QStringLiteral("该版本的工作流当前不可用。");
inline const QString memberChanged = QStringLiteral("成员登录已改变，请重新核对本次投递。");
inline const QString candidateUnverified = QStringLiteral("候选归属或文件摘要无法核对。");
inline const QString shotRemoved = QStringLiteral("目标镜头已移除。");
inline const QString badIncludeAudio = QStringLiteral("include_audio 应为布尔值。");
inline const QString boundKeepsSound =
    QStringLiteral("已绑定镜头只替换画面，保留原有声音。请省略 include_audio 或设为 false。");
inline const QString clipGone = QStringLiteral("请将镜头绑定到一个仍存在的视频或图片片段。");
inline const QString badPrompt = QStringLiteral("prompt 应为字符串。");
inline const QString badPlannedSeconds =
    QStringLiteral("planned_seconds 应为正数，或用 null 清除计划覆盖。");
inline const QString missingShot = QStringLiteral("目标镜头不存在。");
inline const QString notAvailable = QStringLiteral("该工具尚不可用。");
inline const QString cancelled = QStringLiteral("操作已取消。");
inline const QString cancelledOutcomeUnknown =
    QStringLiteral("操作已取消；若付费请求已发出，其受理结果未确认，请用 k5_status 查看任务。");
inline const QString titleTooLong = QStringLiteral("镜头标题最多 200 字符。");
inline const QString promptTooLong = QStringLiteral("镜头稿最多 7000 字符。");
} // namespace Text

// ---- the catalogue ----
// The 21 tool definitions, always in the same order.
QJsonArray catalogue();
// One definition: required names without an explicit schema become described strings.
QJsonObject tool(const QString &name, const QString &description, const QStringList &required,
                 const QJsonObject &properties, bool readOnly);

// Tools the command line runs in its own process, and those it forwards to the running editor.
const QStringList &localTools();
const QStringList &editorTools();

// ---- the dispatcher ----
// One `k5_*` call; `editor` is the tab the MCP server serves now (none from the command line).
// `cancel` is the caller's: once it is cancelled, the tool stops the children it started (the
// rules' sandbox, agents) and the call fails with "操作已取消。". The submissions (k5_submit,
// k5_orlo_submit, k5_official_submit) stop on it only before their create call is sent; once
// it is sent, they answer its outcome (the intent's record, or the failure). k5_resume, which
// may send one too, always answers its outcome.
QCoro::Task<K5Result<QJsonObject>> dispatch(QString name, QJsonObject arguments,
                                            QPointer<EditorModel> editor,
                                            K5ReferenceCancelPtr cancel = {});
// The tools above that may send a paid create: a cancel never hides their outcome.
bool mayCreateRun(const QString &name);

// The MCP server's way in (MCPGenerationTools.h): runs the call and hands `done` the answer
// object or the failure's sentence, once.
void serveCall(const QString &name, const QJsonObject &arguments, QPointer<EditorModel> editor,
               std::function<void(std::optional<QJsonObject> answer, QString error)> done);
// The same under the caller's `cancel` (a request its client closed): the tool's children stop
// and `done` gets "操作已取消。", but a submission whose create was sent answers its outcome.
void serveCancellableCall(
    const QString &name, const QJsonObject &arguments, QPointer<EditorModel> editor,
    std::function<void(std::optional<QJsonObject> answer, QString error)> done,
    K5ReferenceCancelPtr cancel);
// The same, cancelled when `caller` is destroyed before the answer (the MCP request's
// connection, closed by its client). Main thread only.
void serveCallUntilClosed(
    const QString &name, const QJsonObject &arguments, QPointer<EditorModel> editor,
    std::function<void(std::optional<QJsonObject> answer, QString error)> done,
    QPointer<QObject> caller);

// The body of k5_prompt: the reference tools' writer unless another is registered (tests); an
// empty one answers "该工具尚不可用。".
using PromptBody = std::function<QCoro::Task<K5Result<QJsonObject>>(QJsonObject arguments)>;
void registerPromptBody(PromptBody body);

// The job store the tools use: the process's own unless one is set (tests).
void setStore(K5Jobs *store);
K5Jobs &store();
// The official client k5_official_quote and k5_official_submit use: the process's own unless
// one is set (tests); none restores it.
void setOfficialAPI(std::optional<K5OfficialAPI> api);

// ---- readers and pieces the tools share ----
// A string of at least one character; else "缺少 <key>".
K5Result<QString> requiredString(const QString &key, const QJsonObject &arguments);
// Such a string in the 8-4-4-4-12 form (either case); else "<key> 不是 UUID".
K5Result<QUuid> requiredUUID(const QString &key, const QJsonObject &arguments);
// The editor when it shows the document whose canonical URL is `document`.
EditorModel *matchingEditor(EditorModel *editor, const QUrl &document);
// The matching editor whose open project carries `project`; else
// "请先激活指定的工程再编辑时间线。".
K5Result<EditorModel *> activeEditor(EditorModel *matching, const QUuid &project);
// A shot as k5_project lists it.
QJsonObject shotSummary(const K5Shot &shot);
// The record as the job tools report it.
QJsonObject jobResult(const K5Job &job, const QUuid &project);

} // namespace K5Commands
