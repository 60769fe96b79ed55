// The dispatcher: the contract check, the tools that need no saved project, the pre-checks,
// locating and guarding the saved document, and the routing of the rest (K5CommandsTools.cpp).
#include "k5/commands/K5Commands.h"

#include "k5/commands/K5CommandsTools.h"

#include "editor/EditorModel.h"
#include "k5/K5Credentials.h"
#include "k5/K5Jobs.h"
#include "k5/director/K5DirectorCommands.h"
#include "k5/official/K5OfficialCommands.h"
#include "k5/official/K5PromptReview.h"
#include "k5/orlo/K5OrloWorkflow.h"
#include "k5/rea/K5ReferenceCommand.h"
#include "k5/reference/K5ReferencePrompt.h"
#include "model/JsonCoding.h"
#include "model/SavedDocument.h"

#include <QRegularExpression>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace K5Commands {

namespace {

// The k5_prompt body. `registerPromptBody` may replace it, including with an empty function, in
// which case the tool answers `notAvailable`.
PromptBody &promptBody() {
    static PromptBody body = [](QJsonObject arguments) {
        return K5ReferencePrompt::call(std::move(arguments));
    };
    return body;
}

// Null means `store()` falls back to `K5Jobs::shared()`.
K5Jobs *&storeOverride() {
    static K5Jobs *set = nullptr;
    return set;
}

// Passed unchanged to `K5OfficialCommands::call`; an empty value there stands for the process's
// own client.
std::optional<K5OfficialAPI> &officialAPIOverride() {
    static std::optional<K5OfficialAPI> set;
    return set;
}

// Turns any outcome type with ok/value/message into a K5Result. On failure only the message
// survives, as a K5Problem.
template <class T> K5Result<QJsonObject> asK5Result(const T &outcome) {
    if (outcome.ok())
        return outcome.value();
    return K5Problem{outcome.message()};
}

// Checks argument names only: any key missing from the schema's properties fails the check. Values
// and required keys are not checked here, so an empty `arguments` passes and the required readers
// report what is missing later.
bool declares(const QJsonObject &definition, const QJsonObject &arguments) {
    const QJsonObject properties =
        definition.value("inputSchema"_L1).toObject().value("properties"_L1).toObject();
    for (auto it = arguments.begin(); it != arguments.end(); ++it)
        if (!properties.contains(it.key()))
            return false;
    return true;
}

// Accepts only a finite JSON number with no fraction inside the bounds. With bounds 5 and 15: 7
// and 7.0 pass; 7.5, "7", 4 and 16 fail.
bool isWholeNumberIn(const QJsonValue &value, double low, double high) {
    if (!value.isDouble())
        return false;
    const double number = value.toDouble();
    return std::isfinite(number) && std::floor(number) == number && number >= low && number <= high;
}

// The member credential is read first; without one the tool answers that error and makes no
// request. The gateway is built from the credential, and each workflow is reported by its
// `toolDescription()`.
QCoro::Task<K5Result<QJsonObject>> orloWorkflows() {
    K5Result<QString> credential = K5Credentials::current();
    if (!credential)
        co_return credential.error();
    QCoro::Task<K5Result<QList<K5OrloWorkflow>>> fetching =
        K5OrloWorkflow::fetchCatalogue(store().gateway()(credential.value()));
    K5Result<QList<K5OrloWorkflow>> catalogue = co_await std::move(fetching);
    if (!catalogue)
        co_return catalogue.error();
    QJsonArray workflows;
    for (const K5OrloWorkflow &workflow : catalogue.value())
        workflows.append(workflow.toolDescription());
    co_return QJsonObject{{u"workflows"_s, workflows}};
}

// The arguments and the cancel handle are captured by value into the worker's lambda. The result
// comes back through the future, which the coroutine awaits without blocking the main thread.
QCoro::Task<K5Result<QJsonObject>> referenceOnWorker(QJsonObject arguments,
                                                     K5ReferenceCancelPtr cancel) {
    // The scan and the rules run block; the main thread keeps turning meanwhile. A cancel
    // stops the rules' sandbox from the worker's loop.
    QFuture<K5Result<QJsonObject>> running = QtConcurrent::run([arguments, cancel] {
        return asK5Result(K5ReferenceCommand::reference(arguments, cancel));
    });
    co_return co_await running;
}

// Tools that need no saved project; none for the others.
std::optional<QCoro::Task<K5Result<QJsonObject>>>
projectFreeTool(const QString &name, const QJsonObject &arguments,
                const K5ReferenceCancelPtr &cancel) {
    // Every branch returns a Task, so the caller can await any of them the same way.
    // k5_check_prompt is synchronous and is wrapped in an immediate coroutine for that reason.
    if (name == "k5_director_options"_L1)
        return K5DirectorCommands::directorOptions(arguments, cancel);
    if (name == "k5_check_prompt"_L1)
        return [](QJsonObject arguments) -> QCoro::Task<K5Result<QJsonObject>> {
            co_return K5PromptReview::call(arguments);
        }(arguments);
    if (name == "k5_plan"_L1)
        return K5DirectorCommands::plan(arguments, cancel);
    if (name == "k5_orlo_workflows"_L1)
        return orloWorkflows();
    // An empty registered body answers `notAvailable` instead of being called.
    if (name == "k5_prompt"_L1) {
        if (promptBody())
            return promptBody()(arguments);
        return []() -> QCoro::Task<K5Result<QJsonObject>> {
            co_return K5Problem{Text::notAvailable};
        }();
    }
    if (name == "k5_reference"_L1)
        return referenceOnWorker(arguments, cancel);
    // Both official tools share one entry point, which receives the store, the optional client
    // override and the cancel handle. An official result is turned into a K5Result by keeping its
    // message.
    if (name == "k5_official_quote"_L1 || name == "k5_official_submit"_L1)
        return [](QString name, QJsonObject arguments,
                  K5ReferenceCancelPtr cancel) -> QCoro::Task<K5Result<QJsonObject>> {
            QCoro::Task<K5OfficialResult<QJsonObject>> running =
                K5OfficialCommands::call(name, arguments, officialAPIOverride(), &store(), cancel);
            const K5OfficialResult<QJsonObject> answer = co_await std::move(running);
            co_return asK5Result(answer);
        }(name, arguments, cancel);
    // No match means the tool needs the saved document, and the dispatcher continues with its
    // later steps.
    return std::nullopt;
}

} // namespace

namespace {

// Awaits `dispatch` and calls `done` exactly once: with the answer and an empty error, or with no
// answer and the failure's message.
QCoro::Task<> serving(QString name, QJsonObject arguments, QPointer<EditorModel> editor,
                      std::function<void(std::optional<QJsonObject>, QString)> done,
                      K5ReferenceCancelPtr cancel) {
    QCoro::Task<K5Result<QJsonObject>> running = dispatch(name, arguments, editor, cancel);
    const K5Result<QJsonObject> answer = co_await std::move(running);
    if (answer)
        done(answer.value(), QString());
    else
        done(std::nullopt, answer.message());
}

} // namespace

// Runs the call with an empty cancel handle.
void serveCall(const QString &name, const QJsonObject &arguments, QPointer<EditorModel> editor,
               std::function<void(std::optional<QJsonObject> answer, QString error)> done) {
    serveCancellableCall(name, arguments, editor, std::move(done), {});
}

void serveCancellableCall(
    const QString &name, const QJsonObject &arguments, QPointer<EditorModel> editor,
    std::function<void(std::optional<QJsonObject> answer, QString error)> done,
    K5ReferenceCancelPtr cancel) {
    // The task keeps running after this returns; it answers through `done`.
    serving(name, arguments, editor, std::move(done), std::move(cancel));
}

// A caller that is already gone cancels before dispatch starts. `dispatchCall` then answers
// "操作已取消。" before even the contract check, for paid tools too, since none of them has sent
// anything yet.
void serveCallUntilClosed(
    const QString &name, const QJsonObject &arguments, QPointer<EditorModel> editor,
    std::function<void(std::optional<QJsonObject> answer, QString error)> done,
    QPointer<QObject> caller) {
    const auto cancel = std::make_shared<K5ReferenceCancel>();
    // Dropped with the answer, so a caller closed after it leaves nothing behind.
    auto *watch = new QObject;
    if (caller)
        QObject::connect(caller, &QObject::destroyed, watch, [cancel] { cancel->cancel(); });
    else
        cancel->cancel();
    serving(
        name, arguments, editor,
        [watch, done = std::move(done)](std::optional<QJsonObject> answer, QString error) {
            // Deleting `watch` also drops its connection to `caller`, so the caller's later
            // destruction no longer touches `cancel`.
            watch->deleteLater();
            done(std::move(answer), std::move(error));
        },
        cancel);
}

void registerPromptBody(PromptBody body) { promptBody() = std::move(body); }

void setStore(K5Jobs *jobs) { storeOverride() = jobs; }

void setOfficialAPI(std::optional<K5OfficialAPI> api) { officialAPIOverride() = std::move(api); }

// A set override always wins over the process's shared store.
K5Jobs &store() { return storeOverride() ? *storeOverride() : K5Jobs::shared(); }

// A missing key, a non-string such as 5, and "" all give the same "缺少 <key>".
K5Result<QString> requiredString(const QString &key, const QJsonObject &arguments) {
    const QJsonValue value = arguments.value(key);
    if (!value.isString() || value.toString().isEmpty())
        return K5Problem{Text::missing + key};
    return value.toString();
}

// A missing or empty value reports "缺少 <key>", not "不是 UUID"; only a present string that fails to
// parse reports the latter.
K5Result<QUuid> requiredUUID(const QString &key, const QJsonObject &arguments) {
    K5Result<QString> text = requiredString(key, arguments);
    if (!text)
        return text.error();
    const std::optional<QUuid> id = json::parseUuid(text.value());
    if (!id)
        return K5Problem{key + Text::notUUID};
    return *id;
}

// An editor without a file URL, such as an unsaved tab, never matches. Otherwise its file is
// canonicalised the same way as the requested path before the two are compared.
EditorModel *matchingEditor(EditorModel *editor, const QUrl &document) {
    if (!editor || !editor->fileURL())
        return nullptr;
    return K5Jobs::canonicalURL(QUrl::fromLocalFile(*editor->fileURL())) == document ? editor
                                                                                     : nullptr;
}

QCoro::Task<K5Result<QJsonObject>> dispatchCall(QString name, QJsonObject arguments,
                                                QPointer<EditorModel> editor,
                                                K5ReferenceCancelPtr cancel);

// Both a missing editor and an editor whose project carries a different K5 identity give the same
// `notActive`.
K5Result<EditorModel *> activeEditor(EditorModel *matching, const QUuid &project) {
    if (!matching || matching->project().k5ProjectID != project)
        return K5Problem{Text::notActive};
    return matching;
}

// Once a paid create is sent, its outcome is the answer, even to a caller that cancelled
// meanwhile.
bool mayCreateRun(const QString &name) {
    // These four names keep their own outcome even after a cancel.
    return name == "k5_submit"_L1 || name == "k5_orlo_submit"_L1 ||
           name == "k5_official_submit"_L1 || name == "k5_resume"_L1;
}

QCoro::Task<K5Result<QJsonObject>> dispatch(QString name, QJsonObject arguments,
                                            QPointer<EditorModel> editor,
                                            K5ReferenceCancelPtr cancel) {
    // Read before `name` is moved into `dispatchCall`.
    const bool paid = mayCreateRun(name);
    QCoro::Task<K5Result<QJsonObject>> running =
        dispatchCall(std::move(name), std::move(arguments), editor, cancel);
    K5Result<QJsonObject> answer = co_await std::move(running);
    // Whatever the interrupted tool said, the caller asked it to stop; a paid submission
    // stopped itself before its create, or its outcome stands.
    if (isCancelled(cancel) && !paid)
        co_return K5Problem{Text::cancelled};
    co_return answer;
}

// Checks run in a fixed order: cancel, contract, project-free tools, value pre-checks, the
// document, identity, then routing. Each failure ends the call with its own sentence.
QCoro::Task<K5Result<QJsonObject>> dispatchCall(QString name, QJsonObject arguments,
                                                QPointer<EditorModel> editor,
                                                K5ReferenceCancelPtr cancel) {
    // A call already cancelled answers at once, before any lookup or read.
    if (isCancelled(cancel))
        co_return K5Problem{Text::cancelled};
    // 1. The contract: a catalogue tool, and only its declared argument names.
    std::optional<QJsonObject> definition;
    // The first catalogue entry with that name is the definition; the catalogue is rebuilt for
    // this lookup.
    for (const QJsonValue &entry : catalogue())
        if (entry.toObject().value("name"_L1).toString() == name) {
            definition = entry.toObject();
            break;
        }
    // An unknown tool and an undeclared argument name get the same `outsideContract` sentence.
    if (!definition || !declares(*definition, arguments))
        co_return K5Problem{Text::outsideContract};

    // 2. Tools that hand their arguments on.
    if (std::optional<QCoro::Task<K5Result<QJsonObject>>> running =
            projectFreeTool(name, arguments, cancel)) {
        K5Result<QJsonObject> answer = co_await std::move(*running);
        co_return answer;
    }

    // 3. Pre-checks that come before the document is read.
    if (arguments.contains("fine"_L1) && !arguments.value("fine"_L1).isBool())
        co_return K5Problem{Text::badFine};
    // Of the tools that reach this point, only k5_submit declares `fine` and this duration. Both
    // are checked before the document is read.
    if (name == "k5_submit"_L1 && arguments.contains("duration"_L1) &&
        !isWholeNumberIn(arguments.value("duration"_L1), 5, 15))
        co_return K5Problem{Text::badDuration};

    // 4. The saved project.
    K5Result<QString> path = requiredString(u"wick_path"_s, arguments);
    if (!path)
        co_return path.error();
    // The path must start with '/' and end in ".wick" in any case: "/a/B.WICK" passes, while
    // "B.wick" and "/a/b.txt" are refused.
    if (!path.value().startsWith(u'/') || !path.value().toLower().endsWith(".wick"_L1))
        co_return K5Problem{Text::badWickPath};
    ToolContext context;
    context.arguments = arguments;
    context.cancel = cancel;
    // One canonical URL serves both to match the editor and as the document the tools work on.
    context.document = K5Jobs::canonicalURL(QUrl::fromLocalFile(path.value()));
    context.editor = matchingEditor(editor, context.document);
    // A regular file only: a FIFO under that name is refused at once instead of holding the
    // main thread until someone writes to it.
    QString why;
    // A failed read or decode answers as a platform error carrying the reason the reader gave.
    const std::optional<QByteArray> bytes = SavedDocument::readBytes(path.value(), &why);
    if (!bytes)
        co_return K5PlatformError{why};
    std::optional<SavedDocument> saved = SavedDocument::decode(*bytes, &why);
    if (!saved)
        co_return K5PlatformError{why};
    // A document with no stored identity is refused before project_id is read, so k5_project too
    // needs the identity.
    if (!saved->project.k5ProjectID)
        co_return K5Problem{Text::noIdentity};
    context.project = *saved->project.k5ProjectID;
    context.saved = std::move(saved->project);
    // k5_project answers from the saved document alone and never compares project_id.
    if (name == "k5_project"_L1)
        co_return projectTool(context);
    K5Result<QUuid> project = requiredUUID(u"project_id"_s, arguments);
    if (!project)
        co_return project.error();
    // The caller's project_id must equal the identity stored in the document.
    if (project.value() != context.project)
        co_return K5Problem{Text::identityMismatch};

    // 6. Routing.
    if (name == "k5_apply_plan"_L1) {
        // Needs the matching editor carrying this project. It hands the plan to the director
        // commands together with the document's local path.
        K5Result<EditorModel *> active = activeEditor(context.editor, context.project);
        if (!active)
            co_return active.error();
        co_return K5DirectorCommands::applyPlan(arguments, active.value(),
                                                context.document.toLocalFile(), context.project);
    }
    // The five shot-editing tools need the active editor. k5_adopt falls through to the intent
    // route with cancel, orlo_submit, submit, status and resume, each of which declares intent_id.
    if (editorTools().contains(name) && name != "k5_adopt"_L1) {
        K5Result<EditorModel *> active = activeEditor(context.editor, context.project);
        if (!active)
            co_return active.error();
        co_return shotTool(name, context, active.value());
    }
    K5Result<QUuid> intent = requiredUUID(u"intent_id"_s, arguments);
    if (!intent)
        co_return intent.error();
    context.intent = intent.value();
    // The intent tools get the context, now carrying the parsed intent.
    QCoro::Task<K5Result<QJsonObject>> running = intentTool(name, context);
    K5Result<QJsonObject> answer = co_await std::move(running);
    co_return answer;
}

} // namespace K5Commands
