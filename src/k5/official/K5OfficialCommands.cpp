/*
 * Runs the two official tool commands. call checks the shared arguments (an absolute .wick path
 * and three UUIDs) and dispatches by name. Quoting reads the saved document on a worker and finds
 * the shot in the named project. It then checks region, mode, duration, materials, resolution and
 * ratio, and inspects each material. It builds a quote, rereads the document to see that the shot
 * did not change meanwhile, and records the quote on a worker. Submitting needs an explicit charge
 * confirmation and a digest, hands off to K5OfficialQuote::submit, and turns the returned quote
 * and job into a JSON reply.
 */
#include "k5/official/K5OfficialCommands.h"

#include "k5/K5Jobs.h"
#include "k5/official/K5OfficialQuote.h"
#include "k5/official/K5OfficialWorker.h"
#include "model/SavedDocument.h"

#include <QJsonArray>
#include <QMap>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Upper-case text without braces; every UUID in a submit reply uses this form.
QString commandsUUID(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

K5OfficialError commandsProblem(const QString &message) {
    return K5OfficialError(K5Problem{message});
}

// The saved document on a worker: a regular file only, opened without waiting, size-capped.
QCoro::Task<K5OfficialResult<Project>> commandsReadDocument(QUrl wick) {
    // Only the path string goes to the worker. A failed read and a failed decode both become
    // platform errors carrying the detail text.
    QCoro::Task<K5OfficialResult<Project>> reading =
        k5OfficialOnWorker<K5OfficialResult<Project>>([path = wick.toLocalFile()] {
            QString detail;
            const std::optional<QByteArray> bytes = SavedDocument::readBytes(path, &detail);
            if (!bytes)
                return K5OfficialResult<Project>(K5OfficialError(K5PlatformError{detail}));
            std::optional<SavedDocument> document = SavedDocument::decode(*bytes, &detail);
            if (!document)
                return K5OfficialResult<Project>(K5OfficialError(K5PlatformError{detail}));
            return K5OfficialResult<Project>(std::move(document->project));
        });
    co_return co_await std::move(reading);
}

// Each check returns at its first failure, in the order written, so a shot outside the project is
// reported before a bad region, and a bad region before a bad mode.
QCoro::Task<K5OfficialResult<QJsonObject>>
commandsQuote(QJsonObject arguments, QUrl wick, QUuid project, QUuid shotID, QUuid intent) {
    using namespace K5OfficialCommands;
    QCoro::Task<K5OfficialResult<Project>> reading = commandsReadDocument(wick);
    K5OfficialResult<Project> document = co_await std::move(reading);
    if (!document)
        co_return document.error();
    std::optional<K5Shot> shot;
    // A document with another project ID, or without K5 shots, leaves `shot` empty and yields
    // shotNotInProject.
    if (document.value().k5ProjectID == project && document.value().k5Shots)
        for (const K5Shot &candidate : *document.value().k5Shots)
            if (candidate.id == shotID) {
                shot = candidate;
                break;
            }
    if (!shot)
        co_return commandsProblem(Text::shotNotInProject);

    K5OfficialResult<QString> regionText = requiredString(u"region"_s, arguments);
    if (!regionText)
        co_return regionText.error();
    const std::optional<K5OfficialRegion> region =
        K5OfficialRegions::fromRawValue(regionText.value());
    if (!region)
        co_return commandsProblem(Text::badContract);
    K5OfficialResult<QString> modeText = requiredString(u"mode"_s, arguments);
    if (!modeText)
        co_return modeText.error();
    const std::optional<K5OfficialMode> mode = K5OfficialModes::fromCode(modeText.value());
    const QJsonValue duration = arguments.value("duration"_L1);
    const QJsonValue materials = arguments.value("materials"_L1);
    // Duration must be a whole number from 4 to 15 inclusive: 5.0 passes, while 4.5 and 16 fail.
    // At most 15 materials are accepted.
    if (!mode || !duration.isDouble() || duration.toDouble() != std::floor(duration.toDouble()) ||
        duration.toDouble() < 4 || duration.toDouble() > 15 || !materials.isArray() ||
        materials.toArray().size() > 15)
        co_return commandsProblem(Text::badContract);
    // Every element is checked before any inspection starts, so a non-object anywhere fails
    // without inspecting any file.
    for (const QJsonValue &material : materials.toArray())
        if (!material.isObject())
            co_return commandsProblem(Text::badContract);
    K5OfficialResult<QString> resolution = requiredString(u"resolution"_s, arguments);
    if (!resolution)
        co_return resolution.error();
    K5OfficialResult<QString> ratio = requiredString(u"ratio"_s, arguments);
    if (!ratio)
        co_return ratio.error();

    K5OfficialRequest request;
    request.region = *region;
    request.mode = *mode;
    request.resolution = resolution.value();
    request.ratio = ratio.value();
    request.duration = int(duration.toDouble());
    // QMap's operator[] starts an unseen role at 0, so its first use counts 1 before the
    // comparison with maxCount.
    QMap<K5OfficialRole, int> counts;
    const QList<K5OfficialRole> allowed = K5OfficialRoles::allowed(*mode);
    for (const QJsonValue &element : materials.toArray()) {
        const QJsonObject material = element.toObject();
        const QJsonValue roleText = material.value("role"_L1);
        const QJsonValue path = material.value("path"_L1);
        const std::optional<K5OfficialRole> role =
            roleText.isString() ? K5OfficialRoles::fromRawValue(roleText.toString()) : std::nullopt;
        // A size of 2 with "role" present and a string "path" means the object holds exactly these
        // two keys; the role must also be allowed for the mode and the path absolute.
        if (material.size() != 2 || !material.contains("role"_L1) || !role ||
            !allowed.contains(*role) || !path.isString() || !path.toString().startsWith(u'/'))
            co_return commandsProblem(Text::badMaterial);
        if (++counts[*role] > K5OfficialRoles::maxCount(*role))
            co_return commandsProblem(K5OfficialRoles::label(*role) + Text::tooMany);
        // Materials are inspected one at a time, in list order, and the first failure ends the
        // quote.
        QCoro::Task<K5OfficialResult<K5OfficialInput>> inspecting =
            K5OfficialInput::inspect(QUrl::fromLocalFile(path.toString()), *role);
        K5OfficialResult<K5OfficialInput> input = co_await std::move(inspecting);
        if (!input)
            co_return input.error();
        request.inputs.append(input.value());
    }

    K5OfficialResult<K5OfficialQuote> quote =
        K5OfficialQuote::make(intent, project, wick, *shot, request);
    if (!quote)
        co_return quote.error();
    // The hook runs here so a test can change the document between inspection and the reread.
    if (afterInspectionForTesting)
        afterInspectionForTesting();
    // The document is read again after the awaits above, since it may have been saved meanwhile;
    // the quote must still match the new project.
    QCoro::Task<K5OfficialResult<Project>> rereading = commandsReadDocument(wick);
    K5OfficialResult<Project> again = co_await std::move(rereading);
    if (!again)
        co_return again.error();
    if (!quote.value().matches(again.value()))
        co_return commandsProblem(Text::shotChanged);
    // The worker gets its own copy of the quote, and the string it returns is passed to toolJSON.
    QCoro::Task<K5OfficialResult<QString>> recording =
        k5OfficialOnWorker<K5OfficialResult<QString>>(
            [made = quote.value()] { return made.record(); });
    K5OfficialResult<QString> digest = co_await std::move(recording);
    if (!digest)
        co_return digest.error();
    co_return quote.value().toolJSON(digest.value());
}

// Refuses unless confirm_charge is exactly JSON true (a string "true" or the number 1 fails),
// before any other argument is looked at.
QCoro::Task<K5OfficialResult<QJsonObject>> commandsSubmit(QJsonObject arguments, QUrl wick,
                                                          QUuid project, QUuid shotID, QUuid intent,
                                                          K5OfficialAPI api, K5Jobs *store,
                                                          K5ReferenceCancelPtr cancel) {
    using namespace K5OfficialCommands;
    if (arguments.value("confirm_charge"_L1) != QJsonValue(true))
        co_return commandsProblem(Text::needsConfirmation);
    K5OfficialResult<QString> digest = requiredString(u"quote_sha256"_s, arguments);
    if (!digest)
        co_return digest.error();
    // The cancel pointer moves into submit; on success the pair holds the submitted quote and the
    // job it produced.
    QCoro::Task<K5OfficialResult<std::pair<K5OfficialQuote, K5Job>>> submitting =
        K5OfficialQuote::submit(intent, digest.value(), project, wick, shotID, api, store,
                                std::move(cancel));
    K5OfficialResult<std::pair<K5OfficialQuote, K5Job>> submitted = co_await std::move(submitting);
    if (!submitted)
        co_return submitted.error();
    const auto &[quote, job] = submitted.value();
    // The job's id from submit and the quoted intent from the arguments are both reported, each
    // upper-cased without braces.
    QJsonObject result{{"intent_id"_L1, commandsUUID(job.id)},
                       {"quoted_intent_id"_L1, commandsUUID(intent)},
                       {"phase"_L1, job.phase},
                       {"provider"_L1, "minimax"_L1},
                       {"project_id"_L1, commandsUUID(project)},
                       {"shot_id"_L1, commandsUUID(shotID)},
                       {"estimated_charge"_L1, quote.displayedEstimate}};
    // run_id and message appear only when the job has them.
    if (job.runID)
        result.insert("run_id"_L1, *job.runID);
    if (job.message)
        result.insert("message"_L1, *job.message);
    co_return result;
}

} // namespace

// A missing key, a non-string value and an empty string all fail with missingField followed by the
// key's name.
K5OfficialResult<QString> K5OfficialCommands::requiredString(const QString &key,
                                                             const QJsonObject &arguments) {
    const QJsonValue value = arguments.value(key);
    if (!value.isString() || value.toString().isEmpty())
        return commandsProblem(Text::missingField + key);
    return value.toString();
}

K5OfficialResult<QUuid> K5OfficialCommands::requiredUUID(const QString &key,
                                                         const QJsonObject &arguments) {
    K5OfficialResult<QString> text = requiredString(key, arguments);
    if (!text)
        return text.error();
    // Text that QUuid cannot parse gives the null UUID, which is refused with the key's name
    // followed by notUUID.
    const QUuid id = QUuid::fromString(text.value());
    if (id.isNull())
        return commandsProblem(key + Text::notUUID);
    return id;
}

QCoro::Task<K5OfficialResult<QJsonObject>>
K5OfficialCommands::call(QString name, QJsonObject arguments, std::optional<K5OfficialAPI> api,
                         K5Jobs *store, K5ReferenceCancelPtr cancel) {
    // These checks run before the name is looked at, so an unknown command with bad arguments
    // reports the argument error, not unknownCommand.
    K5OfficialResult<QString> path = requiredString(u"wick_path"_s, arguments);
    if (!path)
        co_return path.error();
    // The extension test ignores case ("A.WICK" passes); the path must also start with a slash.
    if (!path.value().startsWith(u'/') || !path.value().toLower().endsWith(u".wick"_s))
        co_return commandsProblem(Text::badWickPath);
    // The path is put through K5Jobs::canonicalURL first, so quote and submit both work with its
    // canonical form.
    const QUrl wick = K5Jobs::canonicalURL(QUrl::fromLocalFile(path.value()));
    // `ids` follows the order of `keys` (project, shot, intent), and the first missing or
    // malformed one is reported.
    QUuid ids[3];
    const QString keys[3] = {u"project_id"_s, u"shot_id"_s, u"intent_id"_s};
    for (int i = 0; i < 3; ++i) {
        K5OfficialResult<QUuid> id = requiredUUID(keys[i], arguments);
        if (!id)
            co_return id.error();
        ids[i] = id.value();
    }
    if (name == u"k5_official_submit"_s) {
        QCoro::Task<K5OfficialResult<QJsonObject>> submitting = commandsSubmit(
            arguments, wick, ids[0], ids[1], ids[2], api.value_or(K5OfficialAPI::shared()),
            store ? store : &K5Jobs::shared(), std::move(cancel));
        co_return co_await std::move(submitting);
    }
    if (name == u"k5_official_quote"_s) {
        QCoro::Task<K5OfficialResult<QJsonObject>> quoting =
            commandsQuote(arguments, wick, ids[0], ids[1], ids[2]);
        co_return co_await std::move(quoting);
    }
    co_return commandsProblem(Text::unknownCommand);
}
