/*
 * Reads and writes a director plan and its nested records through the project's json::Reader and
 * json::Writer. It also checks a plan, fingerprints its content and rebuilds an adopted plan from
 * the current shots. `validate` guards every store. `revision` hashes only the brief and each
 * row's id, title, prompt and seconds. `refreshed` replaces an applied plan's rows with the shots'
 * present state.
 */
#include "K5DirectorPlan.h"

#include "platform/Sha256.h"

#include <QHash>
#include <QJsonDocument>
#include <QSet>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// "seconds" or "slot" of JSON null counts as absent, like a missing key.
std::optional<QString> optionalString(const json::Reader &in, QLatin1StringView key) {
    return in.has(key) ? std::optional<QString>(in.string(key)) : std::nullopt;
}

} // namespace

K5DirectorPlan::SuggestedShot K5DirectorPlan::SuggestedShot::fromJson(const json::Reader &in) {
    // Each field is read with the Reader's required accessors, unlike the optional fields of a
    // row.
    return {in.uuid("id"_L1), in.string("title"_L1), in.string("revision"_L1)};
}

QJsonObject K5DirectorPlan::SuggestedShot::toJson() const {
    json::Writer out;
    out.uuid("id"_L1, id);
    out.string("title"_L1, title);
    out.string("revision"_L1, revision);
    return out.result();
}

K5DirectorPlan::Critique K5DirectorPlan::Critique::fromJson(const json::Reader &in) {
    return {in.string("source"_L1), in.string("text"_L1), in.string("target"_L1)};
}

QJsonObject K5DirectorPlan::Critique::toJson() const {
    json::Writer out;
    out.string("source"_L1, source);
    out.string("text"_L1, text);
    out.string("target"_L1, target);
    return out.result();
}

K5DirectorPlan::Row K5DirectorPlan::Row::fromJson(const json::Reader &in) {
    Row row;
    row.id = in.uuid("id"_L1);
    row.title = in.string("title"_L1);
    row.prompt = in.string("prompt"_L1);
    row.seconds = in.optNumber("seconds"_L1);
    row.expectedDraft = optionalString(in, "expectedDraft"_L1);
    if (auto suggested = in.optObject("suggestedShot"_L1))
        row.suggestedShot = SuggestedShot::fromJson(*suggested);
    // Left empty when the key is missing. Readers treat an empty value as false.
    row.reuseSuggestedShot = in.optBool("reuseSuggestedShot"_L1);
    return row;
}

QJsonObject K5DirectorPlan::Row::toJson() const {
    json::Writer out;
    out.uuid("id"_L1, id);
    out.string("title"_L1, title);
    out.string("prompt"_L1, prompt);
    out.optNumber("seconds"_L1, seconds);
    out.optString("expectedDraft"_L1, expectedDraft);
    // Written only when present, so a row without a suggestion round-trips without the key.
    if (suggestedShot)
        out.value("suggestedShot"_L1, suggestedShot->toJson());
    out.optBool("reuseSuggestedShot"_L1, reuseSuggestedShot);
    return out.result();
}

K5DirectorPlan::Draft::Item K5DirectorPlan::Draft::Item::fromJson(const json::Reader &in) {
    Item item;
    // "slot" is read only when present. "seconds" uses the required accessor, so a reply item
    // without it fails as a whole.
    if (in.has("slot"_L1))
        item.slot = in.integer("slot"_L1);
    item.title = in.string("title"_L1);
    item.prompt = in.string("prompt"_L1);
    item.seconds = in.number("seconds"_L1);
    return item;
}

K5DirectorPlan::Draft K5DirectorPlan::Draft::fromJson(const json::Reader &in) {
    Draft draft;
    for (const QJsonValue &item : in.array("shots"_L1))
        draft.shots.append(Item::fromJson(json::Reader(item, "shots"_L1)));
    return draft;
}

K5DirectorPlan K5DirectorPlan::fromJson(const json::Reader &in) {
    K5DirectorPlan plan;
    plan.id = in.uuid("id"_L1);
    plan.projectID = in.uuid("projectID"_L1);
    plan.brief = in.string("brief"_L1);
    plan.feedback = in.string("feedback"_L1);
    plan.writer = in.string("writer"_L1);
    plan.skillRevision = optionalString(in, "skillRevision"_L1);
    for (const QJsonValue &row : in.array("shots"_L1))
        plan.shots.append(Row::fromJson(json::Reader(row, "shots"_L1)));
    plan.applied = in.boolean("applied"_L1);
    plan.matchingNote = optionalString(in, "matchingNote"_L1);
    if (auto critique = in.optObject("critique"_L1))
        plan.critique = Critique::fromJson(*critique);
    return plan;
}

QJsonObject K5DirectorPlan::toJson() const {
    json::Writer out;
    out.uuid("id"_L1, id);
    out.uuid("projectID"_L1, projectID);
    out.string("brief"_L1, brief);
    out.string("feedback"_L1, feedback);
    out.string("writer"_L1, writer);
    out.optString("skillRevision"_L1, skillRevision);
    // Rows are collected as an array of each row's own JSON object, keeping their order.
    QJsonArray rows;
    for (const Row &row : shots)
        rows.append(row.toJson());
    out.value("shots"_L1, rows);
    out.boolean("applied"_L1, applied);
    out.optString("matchingNote"_L1, matchingNote);
    if (critique)
        out.value("critique"_L1, critique->toJson());
    return out.result();
}

std::optional<K5Problem> K5DirectorPlan::validate() const {
    // Duplicate row ids collapse in the set. Three rows with two sharing an id give a set of 2
    // against 3 rows, and the plan is refused.
    QSet<QUuid> ids;
    for (const Row &row : shots)
        ids.insert(row.id);
    if (brief.trimmed().isEmpty() || shots.isEmpty() || ids.size() < shots.size())
        return K5Problem{u"请核对简报和镜头身份。"_s};
    // Seconds may be absent. When present, the value must be finite and above zero. NaN fails
    // because every comparison with it is false.
    for (const Row &row : shots)
        if (row.title.trimmed().isEmpty() || row.prompt.trimmed().isEmpty() ||
            (row.seconds && !(std::isfinite(*row.seconds) && *row.seconds > 0)))
            return K5Problem{u"每镜需要名称、创作稿以及有效的剪入时长。"_s};
    return std::nullopt;
}

QString K5DirectorPlan::revision(const std::optional<QString> &replacement) const {
    QJsonArray content;
    for (const Row &row : shots) {
        // A non-finite length cannot go into the JSON text, so the method returns an empty string
        // instead of a hash.
        if (row.seconds && !std::isfinite(*row.seconds))
            return {};
        QJsonObject item{{"id"_L1, json::uuidString(row.id)},
                         {"title"_L1, row.title},
                         {"prompt"_L1, row.prompt}};
        // A row without seconds has no key here, so it hashes differently from one with an
        // explicit value.
        if (row.seconds)
            item.insert("seconds"_L1, *row.seconds);
        content.append(item);
    }
    // Feedback, writer, expected drafts, suggestions and critique are left out, so changing them
    // keeps the revision. `replacement` hashes the same rows under another brief.
    const QJsonObject input{{"brief"_L1, replacement.value_or(brief)}, {"shots"_L1, content}};
    // QJsonObject keeps its keys sorted, so the compact form is the same wherever it is made.
    return Sha256::hex(QJsonDocument(input).toJson(QJsonDocument::Compact));
}

K5DirectorPlan K5DirectorPlan::refreshed(const QList<ShotState> &states) const {
    // A plan that was only saved is returned unchanged, id included.
    if (!applied)
        return *this;
    QHash<QUuid, qsizetype> byID;
    // Only the first state of a repeated shot id is indexed, so later duplicates are never read.
    for (qsizetype i = 0; i < states.size(); ++i)
        if (!byID.contains(states[i].id))
            byID.insert(states[i].id, i);
    K5DirectorPlan plan = *this;
    plan.shots.clear();
    for (const Row &row : shots) {
        const auto found = byID.constFind(row.id);
        // A row whose shot no longer exists is dropped. Rows A, B, C against states for A and C
        // give rows A and C.
        if (found == byID.constEnd())
            continue;
        const ShotState &shot = states[*found];
        // A fresh row keeps none of the old row's suggestion or reuse fields. Its generated id is
        // replaced by the shot's own.
        Row fresh;
        fresh.id = shot.id;
        fresh.title = shot.title;
        fresh.prompt = shot.prompt;
        fresh.seconds = shot.plannedSeconds;
        fresh.expectedDraft = shot.draftRevision;
        plan.shots.append(fresh);
    }
    return plan;
}
