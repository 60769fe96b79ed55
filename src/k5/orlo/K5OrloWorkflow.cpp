/*
 * Turns a workflow contract into a `K5OrloWorkflow` only when every checked rule holds, and first
 * requires a verified final-video node for that id and version, taken from one fixed id/version
 * pair or from the maker recipe table parsed once from a build setting. `orloSlotOf` reads each
 * input named after a role into a media slot, and `fromContract` then checks the prompt, seed,
 * duration, aspect ratio and constraints before copying the checked values. `readCatalogue`
 * applies `fromContract` to each entry of a catalogue reply, drops those it rejects and sorts the
 * rest; `fetchCatalogue` downloads the reply first. `modes` and `toolDescription` are derived from
 * the media slots. `finalVideoArtifactIndex` uses the same node lookup to pick exactly one video
 * among a finished run's artifacts.
 */
#include "k5/orlo/K5OrloWorkflow.h"

#include "k5/jobs/K5Job.h"
#include "k5/jobs/K5JobJson.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// The only keys allowed in "media_limits"; any other key refuses the input.
const QStringList orloLimitNames{u"minimum_width"_s,
                                 u"minimum_height"_s,
                                 u"maximum_pixels"_s,
                                 u"minimum_duration_seconds"_s,
                                 u"maximum_duration_seconds"_s,
                                 u"maximum_total_duration_seconds"_s};

// True only for a string equal to `expected`; a missing key or any other type gives false.
bool isString(const QJsonObject &object, QLatin1StringView key, const QString &expected) {
    const QJsonValue value = object.value(key);
    return value.isString() && value.toString() == expected;
}

// Only a JSON boolean true counts; a string "true" or the number 1 does not.
bool isTrue(const QJsonObject &object, QLatin1StringView key) {
    const QJsonValue value = object.value(key);
    return value.isBool() && value.toBool();
}

// None whenever `checkedInteger` rejects the value, a missing key included.
std::optional<qint64> integerAt(const QJsonObject &object, QLatin1StringView key) {
    return K5Json::checkedInteger(object.value(key));
}

// One media input into its slot; none when a rule fails.
std::optional<K5OrloMediaSlot> orloSlotOf(K5OrloRole role, const QJsonObject &input) {
    // The input's "type" must be exactly the contract kind of its role.
    if (!isString(input, "type"_L1, K5OrloRoles::contractKind(role)))
        return std::nullopt;
    const QJsonValue label = input.value("label"_L1);
    if (!label.isString())
        return std::nullopt;
    // "required" is already known to be a boolean, since `fromContract` checks it before calling
    // here.
    const bool required = input.value("required"_L1).toBool();
    // A role that is not a reference takes a single item: minimum 1 if required, else 0, and
    // maximum 1.
    K5OrloMediaSlot slot{role, label.toString(), required ? 1 : 0, 1, {}};
    if (K5OrloRoles::isReference(role)) {
        // Example: min_items absent with required true gives minimum 1; max_items 3 then gives a
        // 1..3 slot. A max_items that is missing, 0, or below the minimum refuses the input.
        const qint64 least = integerAt(input, "min_items"_L1).value_or(0);
        slot.minimum = std::max<qint64>(least, required ? 1 : 0);
        const auto most = integerAt(input, "max_items"_L1);
        if (!most || *most < slot.minimum || *most == 0)
            return std::nullopt;
        slot.maximum = *most;
    }
    // "media_limits" is optional, but when present it must be an object holding only known names
    // with numeric values.
    if (input.contains("media_limits"_L1)) {
        const QJsonValue limits = input.value("media_limits"_L1);
        if (!limits.isObject())
            return std::nullopt;
        const QJsonObject object = limits.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!orloLimitNames.contains(it.key()) || !it.value().isDouble())
                return std::nullopt;
            slot.limits.insert(it.key(), it.value().toDouble());
        }
    }
    return slot;
}

} // namespace

// Example: "a, b ,c,d" gives a→521, b→521, c→36, d→36. "a,b,a,d", "a,,c,d" and "" all give an
// empty table, the last because splitting an empty string yields one entry.
QList<QPair<QString, QString>> makerRecipeTable(const QString &setting) {
    // Read by position: an entry left out would move the others onto the wrong node.
    const QStringList entries = setting.split(u',');
    if (entries.size() != 4)
        return {};
    QList<QPair<QString, QString>> table;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        const QString id = entries[i].trimmed();
        for (const auto &earlier : table)
            if (earlier.first == id)
                return {};
        if (id.isEmpty())
            return {};
        table.append({id, i < 2 ? u"521"_s : u"36"_s});
    }
    return table;
}

// Parsed once, on first use, from the build setting; every later call returns the same table.
static const QList<QPair<QString, QString>> &makerRecipeTable() {
    static const QList<QPair<QString, QString>> table =
        makerRecipeTable(QString::fromUtf8(LUMO_K5_MAKER_RECIPES));
    return table;
}

// The table is either empty or holds four non-empty ids, so the count is 0 or 4.
int makerRecipeCount() {
    int count = 0;
    for (const auto &entry : makerRecipeTable())
        count += entry.first.isEmpty() ? 0 : 1;
    return count;
}

// One fixed id/version pair maps to node "214" ahead of the table; otherwise only
// `makerRecipeVersion` is looked up, and a matching id gives its table node.
std::optional<QString> verifiedFinalVideoNode(const QString &workflowID, const QString &version) {
    if (workflowID == u"minimax-k5-r2v-optimized"_s && version == u"2.4.0"_s)
        return u"214"_s;
    if (version != makerRecipeVersion)
        return std::nullopt;
    const QList<QPair<QString, QString>> &table = makerRecipeTable();
    for (const auto &[id, node] : table)
        if (!id.isEmpty() && id == workflowID)
            return node;
    return std::nullopt;
}

// A mode fits when every required slot (minimum not 0) has a role that the mode feeds, plus the
// mode's own slot demands below; so even text mode is excluded when a required slot has a role
// text does not feed.
QList<K5OrloMode> K5OrloWorkflow::modes() const {
    QList<K5OrloMode> allowed;
    for (K5OrloMode mode : K5OrloModes::all()) {
        const QList<K5OrloRole> feeds = K5OrloModes::roles(mode);
        bool fits = true;
        for (const K5OrloMediaSlot &slot : mediaSlots)
            if (slot.minimum != 0 && !feeds.contains(slot.role))
                fits = false;
        // True for any slot of that role, optional or required.
        const auto has = [&](K5OrloRole role) { return mediaSlots.contains(role); };
        switch (mode) {
        case K5OrloMode::text:
            break;
        case K5OrloMode::first:
            fits = fits && has(K5OrloRole::first);
            break;
        case K5OrloMode::last:
            fits = fits && has(K5OrloRole::last);
            break;
        case K5OrloMode::frames:
            fits = fits && has(K5OrloRole::first) && has(K5OrloRole::last);
            break;
        case K5OrloMode::references:
            // Reference mode needs at least one images, video or audio slot.
            fits = fits &&
                   (has(K5OrloRole::images) || has(K5OrloRole::video) || has(K5OrloRole::audio));
            break;
        }
        if (fits)
            allowed.append(mode);
    }
    return allowed;
}

// Slots are listed in the fixed role order first, last, images, audio, video whatever the map
// order; "max_total_items" appears only when a total_items constraint was read.
QJsonObject K5OrloWorkflow::toolDescription() const {
    QJsonArray modeCodes;
    for (K5OrloMode mode : modes())
        modeCodes.append(K5OrloModes::code(mode));
    QJsonArray slotList;
    for (K5OrloRole role : {K5OrloRole::first, K5OrloRole::last, K5OrloRole::images,
                            K5OrloRole::audio, K5OrloRole::video}) {
        if (!mediaSlots.contains(role))
            continue;
        const K5OrloMediaSlot &slot = mediaSlots[role];
        QJsonObject limitObject;
        for (auto it = slot.limits.begin(); it != slot.limits.end(); ++it)
            limitObject.insert(it.key(), it.value());
        slotList.append(QJsonObject{
            {u"role"_s, K5OrloRoles::rawValue(role)},
            {u"label"_s, slot.label},
            {u"kind"_s, K5OrloRoles::mediaKind(role)},
            {u"minimum"_s, slot.minimum},
            {u"maximum"_s, slot.maximum},
            {u"limits"_s, limitObject},
            {u"extensions"_s, QJsonArray::fromStringList(K5OrloRoles::fileExtensions(role))}});
    }
    QJsonObject description{{u"workflow_id"_s, workflowID},
                            {u"workflow_version"_s, version},
                            {u"name"_s, label},
                            {u"seconds"_s, QJsonObject{{u"min"_s, secondsMinimum},
                                                       {u"max"_s, secondsMaximum},
                                                       {u"default"_s, defaultSeconds}}},
                            {u"aspect_ratios"_s, QJsonArray::fromStringList(ratios)},
                            {u"default_aspect_ratio"_s, defaultRatio},
                            {u"modes"_s, modeCodes},
                            {u"slots"_s, slotList}};
    if (totalItems)
        description.insert(u"max_total_items"_s, *totalItems);
    return description;
}

// Rules are checked in order and the first failure returns none; no partial workflow is ever
// produced.
std::optional<K5OrloWorkflow> K5OrloWorkflow::fromContract(const QJsonObject &c) {
    const auto none = std::nullopt;
    if (c.isEmpty() || !c.value("id"_L1).isString() || !c.value("version"_L1).isString())
        return none;
    const QString id = c.value("id"_L1).toString();
    const QString version = c.value("version"_L1).toString();
    // An id/version without a verified final-video node is refused before any other rule.
    if (!verifiedFinalVideoNode(id, version))
        return none;
    if (!isString(c, "runtime_id"_L1, u"orlo-k5k"_s) || !isString(c, "stage"_L1, u"production"_s) ||
        !isString(c, "kind"_L1, u"video"_s))
        return none;
    if (!isTrue(c, "workbench_visible"_L1) || !isTrue(c, "available_for_execution"_L1))
        return none;
    if (isTrue(c, "historical_version"_L1))
        return none;
    if (!isString(c, "k5_mode"_L1, u"ref2va"_s))
        return none;
    const QJsonValue kinds = c.value("artifact_kinds"_L1);
    // "artifact_kinds" must be exactly the one-element array ["videos"].
    if (!kinds.isArray() || kinds.toArray() != QJsonArray{u"videos"_s})
        return none;
    const QJsonValue controls = c.value("runtime_controls"_L1);
    // "runtime_controls" must be a non-empty object with type "k5" and integer version 1.
    if (!controls.isObject() || controls.toObject().isEmpty() ||
        !isString(controls.toObject(), "type"_L1, u"k5"_s) ||
        integerAt(controls.toObject(), "version"_L1) != 1)
        return none;
    const QJsonValue inputsValue = c.value("inputs"_L1);
    if (!inputsValue.isArray())
        return none;
    // Every input must be an object before any is read.
    for (const QJsonValue &input : inputsValue.toArray())
        if (!input.isObject())
            return none;
    const QJsonValue label = c.value("label"_L1);
    if (!label.isString() || label.toString().isEmpty())
        return none;

    // `named` holds the inputs by name for the later checks of the built-in inputs and
    // constraints; `mediaSlots` holds at most one slot per role.
    QHash<QString, QJsonObject> named;
    QMap<K5OrloRole, K5OrloMediaSlot> mediaSlots;
    for (const QJsonValue &value : inputsValue.toArray()) {
        const QJsonObject input = value.toObject();
        const QJsonValue name = input.value("name"_L1);
        // Each input needs a unique string name, a string type and a boolean "required"; a
        // repeated name refuses the contract.
        if (input.isEmpty() || !name.isString() || named.contains(name.toString()) ||
            !input.value("type"_L1).isString() || !input.value("required"_L1).isBool())
            return none;
        named.insert(name.toString(), input);
        const QString type = input.value("type"_L1).toString();
        // An input whose name is a role's raw value becomes that role's slot, and any rule failing
        // in it refuses the contract.
        if (const auto role = K5OrloRoles::fromRawValue(name.toString())) {
            const auto slot = orloSlotOf(*role, input);
            if (!slot)
                return none;
            mediaSlots.insert(*role, *slot);
            continue;
        }
        // Any other input whose type is an array or a media type refuses the contract, so media
        // reach a run only through role-named inputs.
        if (type.contains(u"array"_s) || type == u"video"_s || type == u"image"_s ||
            type == u"audio"_s)
            return none;
        static const QStringList builtIn{u"prompt"_s, u"duration_seconds"_s, u"aspect_ratio"_s,
                                         u"seed"_s};
        // A required input outside the four built-in ones is accepted only with a "default" that
        // is present and not null.
        if (input.value("required"_L1).toBool() && !builtIn.contains(name.toString())) {
            const QJsonValue fallback = input.value("default"_L1);
            if (fallback.isUndefined() || fallback.isNull())
                return none;
        }
    }

    if (!named.contains(u"prompt"_s) || !isString(named[u"prompt"_s], "type"_L1, u"string"_s))
        return none;
    if (!named.contains(u"seed"_s))
        return none;
    const QJsonObject seed = named[u"seed"_s];
    if (!isString(seed, "type"_L1, u"integer"_s))
        return none;
    // Seed bounds, when present, must be numbers; they are converted further down.
    for (QLatin1StringView key : {"minimum"_L1, "maximum"_L1})
        if (seed.contains(key) && !seed.value(key).isDouble())
            return none;
    if (!named.contains(u"duration_seconds"_s))
        return none;
    const QJsonObject seconds = named[u"duration_seconds"_s];
    // Duration needs integer minimum, maximum and default with 1 ≤ minimum ≤ default ≤ maximum: 4,
    // 10, 5 passes, while default 12 or minimum 0 refuses.
    if (!isString(seconds, "type"_L1, u"number"_s) && !isString(seconds, "type"_L1, u"integer"_s))
        return none;
    const auto least = integerAt(seconds, "minimum"_L1);
    const auto most = integerAt(seconds, "maximum"_L1);
    if (!least || !most || *least < 1 || *most < *least)
        return none;
    const auto offered = integerAt(seconds, "default"_L1);
    if (!offered || *offered < *least || *offered > *most)
        return none;
    if (!named.contains(u"aspect_ratio"_s))
        return none;
    const QJsonObject ratio = named[u"aspect_ratio"_s];
    // A select whose options are all strings and whose default is one of them; empty options can
    // never contain the default, so they refuse.
    if (!isString(ratio, "type"_L1, u"select"_s) || !ratio.value("options"_L1).isArray())
        return none;
    QStringList ratios;
    for (const QJsonValue &option : ratio.value("options"_L1).toArray()) {
        if (!option.isString())
            return none;
        ratios.append(option.toString());
    }
    const QJsonValue defaultRatio = ratio.value("default"_L1);
    if (!defaultRatio.isString() || !ratios.contains(defaultRatio.toString()))
        return none;

    std::optional<qint64> totalItems;
    // "constraints" is optional; each entry must be an object with a known string type, and any
    // unknown type refuses the contract.
    if (c.contains("constraints"_L1)) {
        const QJsonValue constraints = c.value("constraints"_L1);
        if (!constraints.isArray())
            return none;
        for (const QJsonValue &value : constraints.toArray()) {
            if (!value.isObject())
                return none;
            const QJsonObject constraint = value.toObject();
            if (constraint.isEmpty() || !constraint.value("type"_L1).isString())
                return none;
            const QString type = constraint.value("type"_L1).toString();
            // The listed names must equal the set of reference slots present: with images and
            // video slots, "inputs" must name exactly those two. The maximum must be at least 1
            // and is kept as `totalItems`.
            if (type == u"total_items"_s) {
                const QJsonValue listed = constraint.value("inputs"_L1);
                if (!listed.isArray())
                    return none;
                QSet<QString> names;
                for (const QJsonValue &entry : listed.toArray()) {
                    if (!entry.isString())
                        return none;
                    names.insert(entry.toString());
                }
                QSet<QString> lists;
                for (const K5OrloMediaSlot &slot : mediaSlots)
                    if (K5OrloRoles::isReference(slot.role))
                        lists.insert(K5OrloRoles::rawValue(slot.role));
                const auto maximum = integerAt(constraint, "maximum"_L1);
                if (names != lists || !maximum || *maximum < 1)
                    return none;
                totalItems = *maximum;
            } else if (type == u"minimum_remaining"_s) {
                const QJsonValue total = constraint.value("total_input"_L1);
                const QJsonValue used = constraint.value("used_input"_L1);
                if (!total.isString() || !used.isString())
                    return none;
                std::optional<qint64> defaults[2];
                const QString names[2] = {total.toString(), used.toString()};
                for (int i = 0; i < 2; ++i) {
                    if (!named.contains(names[i]))
                        return none;
                    defaults[i] = integerAt(named[names[i]], "default"_L1);
                    if (!defaults[i])
                        return none;
                }
                const auto minimum = integerAt(constraint, "minimum"_L1);
                qint64 remaining = 0;
                // A difference that leaves 64 bits refuses the contract.
                if (!minimum || __builtin_sub_overflow(*defaults[0], *defaults[1], &remaining) ||
                    remaining < *minimum)
                    return none;
            } else {
                return none;
            }
        }
    }

    K5OrloWorkflow workflow;
    // Without bounds in the contract, any seed from 0 to the largest qint64 is allowed.
    workflow.seedMinimum = 0;
    workflow.seedMaximum = std::numeric_limits<qint64>::max();
    // A bound beyond 64 bits (1e300) refuses the contract rather than wrapping.
    if (seed.contains("minimum"_L1)) {
        const auto bound = K5Json::truncatedInteger(seed.value("minimum"_L1));
        if (!bound)
            return none;
        workflow.seedMinimum = *bound;
    }
    if (seed.contains("maximum"_L1)) {
        const auto bound = K5Json::truncatedInteger(seed.value("maximum"_L1));
        if (!bound)
            return none;
        workflow.seedMaximum = *bound;
    }
    // A minimum above the maximum refuses the contract.
    if (workflow.seedMaximum < workflow.seedMinimum)
        return none;
    workflow.workflowID = id;
    workflow.version = version;
    workflow.label = label.toString();
    workflow.secondsMinimum = *least;
    workflow.secondsMaximum = *most;
    workflow.defaultSeconds = *offered;
    workflow.ratios = ratios;
    workflow.defaultRatio = defaultRatio.toString();
    workflow.mediaSlots = mediaSlots;
    workflow.totalItems = totalItems;
    return workflow;
}

// Stable, so entries with equal `id()` keep the order of the reply.
void K5OrloWorkflow::sortCatalogue(QList<K5OrloWorkflow> &catalogue) {
    std::stable_sort(
        catalogue.begin(), catalogue.end(),
        [](const K5OrloWorkflow &a, const K5OrloWorkflow &b) { return a.id() < b.id(); });
}

// A non-object entry refuses the whole reply, while object entries that `fromContract` rejects are
// dropped without any error.
K5Result<QList<K5OrloWorkflow>> K5OrloWorkflow::readCatalogue(const QJsonObject &reply) {
    const K5Problem malformed{u"工作流目录格式无效。"_s};
    const QJsonValue data = reply.value("data"_L1);
    if (!data.isArray())
        return malformed;
    QList<K5OrloWorkflow> catalogue;
    for (const QJsonValue &entry : data.toArray()) {
        if (!entry.isObject())
            return malformed;
    }
    for (const QJsonValue &entry : data.toArray())
        if (auto workflow = fromContract(entry.toObject()))
            catalogue.append(std::move(*workflow));
    sortCatalogue(catalogue);
    return catalogue;
}

QCoro::Task<K5Result<QList<K5OrloWorkflow>>> K5OrloWorkflow::fetchCatalogue(K5Gateway gateway) {
    const QString path = u"/v1/workflows"_s;
    QCoro::Task<K5Result<QJsonObject>> asking = gateway.json(path);
    K5Result<QJsonObject> reply = co_await std::move(asking);
    if (!reply)
        co_return reply.error();
    co_return readCatalogue(reply.value());
}

// The node comes from the request's version only when the request names the job's own workflow;
// without a request it comes from the recovered version, and failing that the two quick profile
// ids use "214". Exactly one "videos" artifact must carry that node; zero or several refuse.
K5Result<qint64> finalVideoArtifactIndex(const K5Job &job, const QJsonArray &artifacts) {
    const K5Problem unverified{u"此配方版本的成片节点尚未验证。"_s};
    std::optional<QString> node;
    if (job.orloRequest) {
        if (job.orloRequest->workflowID == job.workflowID)
            node = verifiedFinalVideoNode(job.workflowID, job.orloRequest->version);
    } else {
        if (job.recoveredWorkflowVersion)
            node = verifiedFinalVideoNode(job.workflowID, *job.recoveredWorkflowVersion);
        if (!node && (job.workflowID == K5Gateway::quickProfileStandardID ||
                      job.workflowID == K5Gateway::quickProfileFineID))
            node = u"214"_s;
    }
    if (!node)
        return unverified;
    std::optional<qint64> found;
    int count = 0;
    for (qsizetype i = 0; i < artifacts.size(); ++i) {
        // Entries that are not objects read as empty objects and are skipped by the kind check.
        const QJsonObject artifact = artifacts[i].toObject();
        if (!isString(artifact, "kind"_L1, u"videos"_s))
            continue;
        const QJsonValue nodeID = artifact.value("node_id"_L1);
        QString text;
        // node_id is compared as text: a string as it is, an integer in decimal, any other number
        // with 17 significant digits, so 214 and "214" both match node "214".
        if (nodeID.isString())
            text = nodeID.toString();
        else if (const auto whole = K5Json::checkedInteger(nodeID))
            text = QString::number(*whole);
        else if (nodeID.isDouble())
            text = QString::number(nodeID.toDouble(), 'g', 17);
        if (text == *node) {
            ++count;
            found = i;
        }
    }
    if (count != 1)
        return K5Problem{u"最终视频节点 "_s + *node + u" 未返回唯一原片，保留任务供核对。"_s};
    return *found;
}
