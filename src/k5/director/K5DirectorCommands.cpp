/*
 * Runs the k5_plan and k5_director_options tools. plan checks its arguments and reads the saved
 * .wick file from disk. It then picks the current plan: the saved one refreshed against the
 * project, or a caller-given previous_plan that belongs to the project and validates. Next it
 * either splits the brief locally or builds a writer (the member gateway for "trivo", or an ACP
 * agent session) and drafts or reviews through it. An agent session is held in
 * K5DirectorAgentStop, so it closes on every return and on cancel. Draft answers carry the stored
 * plan's id, or "new", for a later k5_apply_plan to check.
 */
#include "k5/director/K5DirectorCommands.h"

#include "k5/K5Credentials.h"
#include "k5/K5Gateway.h"
#include "k5/director/K5DirectorWriters.h"
#include "model/K5DirectorPlanProject.h"
#include "model/SavedDocument.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Shared refusal texts. acpNeedsConsent and chooseAgent are also handed to startAgent along with
// the provider.
const QString wrongProject = u"候选所属工程与当前工程不匹配。"_s;
const QString acpNeedsConsent = u"ACP 需要已安装的导演和本次 share_with_agent: true。"_s;
const QString chooseAgent = u"请选择已安装的 codex 或 antigravity。"_s;

// Turns the agent's ready options into JSON in the agent's order. Each option keeps its id and
// current value, and its choices become id/name pairs.
QJsonObject optionsReply(const QString &director, const K5ACPReady &ready) {
    QJsonArray options;
    for (const K5ACPOption &option : ready.options) {
        QJsonArray choices;
        for (const K5ACPOption::Choice &choice : option.choices)
            choices.append(QJsonObject{{"id"_L1, choice.id}, {"name"_L1, choice.name}});
        options.append(QJsonObject{
            {"id"_L1, option.id}, {"current"_L1, option.current}, {"choices"_L1, choices}});
    }
    return {{"director"_L1, director}, {"options"_L1, options}};
}

} // namespace

// Stops an agent on every way out of a command, and at once when the caller cancels.
struct K5DirectorAgentStop {
    // Owning pointer, held until the holder is destroyed.
    std::shared_ptr<K5AnalysisACP> agent;
    K5ReferenceCancel::Subscription cancelling;
    // The cancel callback captures only a weak pointer. It therefore closes the agent while some
    // owner still holds it, and never keeps the agent alive by itself.
    void hold(std::shared_ptr<K5AnalysisACP> started, const K5ReferenceCancelPtr &cancel) {
        agent = std::move(started);
        cancelling =
            K5ReferenceCancel::onCancel(cancel, [stopping = std::weak_ptr<K5AnalysisACP>(agent)] {
                if (const std::shared_ptr<K5AnalysisACP> live = stopping.lock())
                    live->close();
            });
    }
    // Ends the cancel subscription, then closes the held agent. As a coroutine local, the holder
    // is destroyed on every co_return after hold, including error returns.
    ~K5DirectorAgentStop() {
        cancelling.reset();
        if (agent)
            agent->close();
    }
};

// Encodes the drafted plan for the caller. storedRevision is the id of the plan saved in the
// document, or "new"; the caller passes it back to k5_apply_plan as expected_plan_revision. An
// encoding failure becomes a platform error.
static K5Result<QJsonObject> draftAnswer(const K5DirectorPlan &drafted,
                                         const QString &storedRevision) {
    QString why;
    const std::optional<QJsonObject> encoded = encodeRecord(drafted, &why);
    if (!encoded)
        return K5PlatformError{why};
    return QJsonObject{{"plan"_L1, *encoded}, {"expected_plan_revision"_L1, storedRevision}};
}

QStringList K5DirectorCommands::planArguments() {
    return {u"wick_path"_s,     u"project_id"_s,       u"brief"_s,
            u"director"_s,      u"action"_s,           u"feedback"_s,
            u"previous_plan"_s, u"share_with_agent"_s, u"config"_s};
}

QStringList K5DirectorCommands::optionsArguments() { return {u"director"_s}; }

QCoro::Task<K5Result<QJsonObject>> K5DirectorCommands::plan(QJsonObject arguments,
                                                            K5ReferenceCancelPtr cancel) {
    const QJsonValue wick = arguments.value("wick_path"_L1);
    const QJsonValue projectText = arguments.value("project_id"_L1);
    const QJsonValue brief = arguments.value("brief"_L1);
    const QJsonValue director = arguments.value("director"_L1);
    const QJsonValue feedbackValue = arguments.value("feedback"_L1);
    const std::optional<QUuid> project =
        projectText.isString() ? json::parseUuid(projectText.toString()) : std::nullopt;
    // wick_path must start with '/' and end in a .wick suffix in any letter case; for example
    // "/home/a/film.WICK" passes. feedback may be absent, but when present it must be a string.
    if (!wick.isString() || !wick.toString().startsWith(u'/') ||
        QFileInfo(wick.toString()).suffix().toLower() != "wick"_L1 || !project ||
        !brief.isString() || !director.isString() ||
        (!feedbackValue.isUndefined() && !feedbackValue.isString()))
        co_return K5Problem{u"请提供已保存工程、工程身份、创意和导演选项。"_s};

    // When detail is non-empty it is appended to error after a space.
    QString error, detail;
    const std::optional<SavedDocument> document =
        SavedDocument::read(wick.toString(), &error, &detail);
    if (!document)
        co_return K5PlatformError{detail.isEmpty() ? error : error + u' ' + detail};
    const Project &saved = document->project;
    // k5ProjectID is optional, so this refuses both a document with a different id and a document
    // with none.
    if (saved.k5ProjectID != project)
        co_return K5Problem{wrongProject};

    // Starts from the saved plan refreshed against the saved project. A valid previous_plan below
    // replaces it, so drafting and review work on the caller's copy.
    std::optional<K5DirectorPlan> current;
    if (saved.k5DirectorPlan)
        current = refreshedK5DirectorPlan(*saved.k5DirectorPlan, saved);
    if (arguments.contains("previous_plan"_L1)) {
        const QJsonValue previous = arguments.value("previous_plan"_L1);
        if (!previous.isObject())
            co_return K5Problem{u"previous_plan 需要分镜对象。"_s};
        QString why;
        const std::optional<K5DirectorPlan> decoded =
            decodeRecord<K5DirectorPlan>(previous.toObject(), &why);
        if (!decoded)
            co_return K5PlatformError{why};
        if (decoded->projectID != *project)
            co_return K5Problem{wrongProject};
        if (const std::optional<K5Problem> refused = decoded->validate())
            co_return *refused;
        current = decoded;
    }
    // A missing or non-string action defaults to "draft".
    const QJsonValue actionValue = arguments.value("action"_L1);
    const QString action = actionValue.isString() ? actionValue.toString() : u"draft"_s;
    const QString feedback = feedbackValue.toString();
    if (action != "draft"_L1 && action != "review"_L1)
        co_return K5Problem{u"action 使用 draft 或 review。"_s};

    const QString name = director.toString();
    // The token always reflects the plan stored in the document, even when previous_plan supplied
    // the current rows.
    const QString storedRevision =
        saved.k5DirectorPlan ? json::uuidString(saved.k5DirectorPlan->id) : u"new"_s;

    // The local paragraph split needs no model. Review is refused because there is nobody to write
    // the critique.
    if (name == "paragraphs"_L1) {
        if (action == "review"_L1)
            co_return K5Problem{u"请为文本评审选择一个导演模型。"_s};
        K5Result<K5DirectorPlan> split = splitLocally(brief.toString(), *project, current);
        if (!split)
            co_return split.error();
        co_return draftAnswer(split.value(), storedRevision);
    }

    // Declared before any agent starts and alive to the end of the coroutine, so the agent stays
    // open through draft or review and is closed afterwards.
    Writer writer;
    K5DirectorAgentStop stop;
    if (name == "trivo"_L1) {
        K5Result<QString> credential = K5Credentials::current();
        if (!credential)
            co_return credential.error();
        writer = memberWriter(K5Gateway(credential.value()));
    } else {
        // Any name other than "paragraphs" or "trivo" must be a known provider. share_with_agent
        // must be JSON true exactly; the string "true" or the number 1 is refused.
        const std::optional<K5AnalysisProvider> agent = provider(name);
        if (!agent || arguments.value("share_with_agent"_L1) != QJsonValue(true))
            co_return K5Problem{acpNeedsConsent};
        // config is forwarded whenever the key is present, even with a null value. Only an absent
        // key becomes nullopt.
        const std::optional<QJsonValue> config =
            arguments.contains("config"_L1)
                ? std::optional<QJsonValue>(arguments.value("config"_L1))
                : std::nullopt;
        QCoro::Task<K5Result<AgentSession>> starting = startAgent(*agent, config, acpNeedsConsent);
        K5Result<AgentSession> session = co_await std::move(starting);
        if (!session)
            co_return session.error();
        stop.hold(session.value().agent, cancel);
        writer = agentWriter(session.value().agent, session.value().label);
    }

    if (action == "draft"_L1) {
        QCoro::Task<K5Result<K5DirectorPlan>> drafting =
            draft(brief.toString(), feedback, current, *project, writer);
        K5Result<K5DirectorPlan> drafted = co_await std::move(drafting);
        if (!drafted)
            co_return drafted.error();
        co_return draftAnswer(drafted.value(), storedRevision);
    }
    // Review needs rows: either a saved plan or a previous_plan.
    if (!current)
        co_return K5Problem{u"请先提供或保存要评审的镜头稿。"_s};
    QCoro::Task<K5Result<WriterReply>> reviewing = review(*current, feedback, writer);
    K5Result<WriterReply> reviewed = co_await std::move(reviewing);
    if (!reviewed)
        co_return reviewed.error();
    // A review never stores anything, so applied is always false here.
    co_return QJsonObject{{"review"_L1, reviewed.value().text},
                          {"reviewer"_L1, reviewed.value().label},
                          {"applied"_L1, false}};
}

// Accepts only a provider whose executable is found. It starts a session with no config and
// reports that session's ready options. The holder is created after the start succeeds, so it only
// ever holds a running agent, which it closes once the reply is built.
QCoro::Task<K5Result<QJsonObject>>
K5DirectorCommands::directorOptions(QJsonObject arguments, K5ReferenceCancelPtr cancel) {
    const QJsonValue director = arguments.value("director"_L1);
    const std::optional<K5AnalysisProvider> agent =
        director.isString() ? provider(director.toString()) : std::nullopt;
    if (!agent || !K5AnalysisProviders::executable(*agent))
        co_return K5Problem{chooseAgent};
    QCoro::Task<K5Result<AgentSession>> starting = startAgent(*agent, std::nullopt, chooseAgent);
    K5Result<AgentSession> session = co_await std::move(starting);
    if (!session)
        co_return session.error();
    K5DirectorAgentStop stop;
    stop.hold(session.value().agent, cancel);
    co_return optionsReply(director.toString(), session.value().ready);
}
