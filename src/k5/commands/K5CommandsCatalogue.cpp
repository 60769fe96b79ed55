// The tool catalogue: literal data, the contract the dispatcher and the command line hold calls
// to. Implicit string properties take a shared description or their own name.
#include "k5/commands/K5Commands.h"

#include <QHash>

using namespace Qt::Literals::StringLiterals;

namespace K5Commands {

namespace {

// Descriptions for required keys that a tool gives no schema of its own. A key not listed here is
// described by its own name: `brief` in k5_plan, for example, becomes {"type": "string",
// "description": "brief"}. The table is built once, on the first call.
const QHash<QString, QString> &sharedDescriptions() {
    static const QHash<QString, QString> descriptions{
        {u"wick_path"_s, u"Saved .wick absolute path"_s},
        {u"project_id"_s, u"Persistent UUID of the target project"_s},
        {u"shot_id"_s, u"Saved K5 shot UUID"_s},
        {u"intent_id"_s, u"Client-generated UUID; reuse after an uncertain reply"_s},
        {u"reference_path"_s, u"Local PNG or JPEG path"_s},
        {u"clip_id"_s, u"Target video clip UUID"_s},
        {u"title"_s, u"Shot title"_s},
        {u"prompt"_s, u"K5 shot prompt"_s}};
    return descriptions;
}

// Sets `openWorldHint` for ten of the tools; every other tool gets false. k5_official_quote, for
// instance, is absent even though k5_official_submit is listed.
bool isOpenWorld(const QString &name) {
    static const QStringList names{u"k5_director_options"_s, u"k5_plan"_s,        u"k5_cancel"_s,
                                   u"k5_orlo_workflows"_s,   u"k5_orlo_submit"_s, u"k5_prompt"_s,
                                   u"k5_submit"_s,           u"k5_resume"_s,      u"k5_status"_s,
                                   u"k5_official_submit"_s};
    return names.contains(name);
}

// Schema fragments, built as fresh objects on each call. The dispatcher holds calls only to
// argument names (see `declares`), so these types and bounds reach the client but are not enforced
// here.
QJsonObject string() { return {{u"type"_s, u"string"_s}}; }
QJsonObject boolean() { return {{u"type"_s, u"boolean"_s}}; }
QJsonObject object() { return {{u"type"_s, u"object"_s}}; }
QJsonObject enumeration(const QStringList &values) {
    return {{u"type"_s, u"string"_s}, {u"enum"_s, QJsonArray::fromStringList(values)}};
}
// `exclusiveMinimum` 0 keeps zero out: 0 is refused and 0.5 is accepted.
QJsonObject positiveNumber() { return {{u"type"_s, u"number"_s}, {u"exclusiveMinimum"_s, 0}}; }
QJsonObject integerBetween(int minimum, int maximum) {
    return {{u"type"_s, u"integer"_s}, {u"minimum"_s, minimum}, {u"maximum"_s, maximum}};
}

// The mode list shared by k5_check_prompt and k5_official_quote, so both schemas offer the same
// five modes.
const QStringList modes{u"T2VA"_s, u"I2VA"_s, u"L2VA"_s, u"FL2VA"_s, u"Ref2VA"_s};

} // namespace

// Required keys that `properties` already declares keep that schema; only the rest become
// described strings. k5_new_shot passes no properties, so wick_path, project_id, title and prompt
// all become strings with their shared descriptions. The `required` array is copied as given.
// `additionalProperties` false is the same rule `declares` applies in the dispatcher.
QJsonObject tool(const QString &name, const QString &description, const QStringList &required,
                 const QJsonObject &properties, bool readOnly) {
    QJsonObject all = properties;
    for (const QString &key : required) {
        if (all.contains(key))
            continue;
        all.insert(key, QJsonObject{{u"type"_s, u"string"_s},
                                    {u"description"_s, sharedDescriptions().value(key, key)}});
    }
    // `readOnlyHint` comes from the caller and `openWorldHint` from the list above. Only
    // k5_official_submit also carries `destructiveHint`.
    QJsonObject annotations{{u"readOnlyHint"_s, readOnly}, {u"openWorldHint"_s, isOpenWorld(name)}};
    if (name == u"k5_official_submit"_s)
        annotations.insert(u"destructiveHint"_s, true);
    return {{u"name"_s, name},
            {u"description"_s, description},
            {u"inputSchema"_s, QJsonObject{{u"type"_s, u"object"_s},
                                           {u"properties"_s, all},
                                           {u"required"_s, QJsonArray::fromStringList(required)},
                                           {u"additionalProperties"_s, false}}},
            {u"annotations"_s, annotations}};
}

// Rebuilt on every call. The dispatcher calls it once per dispatched call, to find the definition
// it checks the arguments against.
QJsonArray catalogue() {
    // Every tool that works on a saved project starts its required list with these two keys;
    // `intent` adds intent_id for the job tools.
    const QStringList saved{u"wick_path"_s, u"project_id"_s};
    const QStringList intent = saved + QStringList{u"intent_id"_s};
    // The ORLO materials accept any role string and have no item limit.
    const QJsonObject materialsOrlo{
        {u"type"_s, u"array"_s},
        {u"items"_s, QJsonObject{{u"type"_s, u"object"_s},
                                 {u"required"_s, QJsonArray{u"role"_s, u"path"_s}},
                                 {u"additionalProperties"_s, false},
                                 {u"properties"_s,
                                  QJsonObject{{u"role"_s, string()}, {u"path"_s, string()}}}}}};
    // The official materials take at most 15 items, each with one of five enumerated roles and a
    // path.
    const QJsonObject materialsOfficial{
        {u"type"_s, u"array"_s},
        {u"maxItems"_s, 15},
        {u"items"_s,
         QJsonObject{
             {u"type"_s, u"object"_s},
             {u"additionalProperties"_s, false},
             {u"required"_s, QJsonArray{u"role"_s, u"path"_s}},
             {u"properties"_s,
              QJsonObject{
                  {u"role"_s, enumeration({u"first_frame"_s, u"last_frame"_s, u"reference_image"_s,
                                           u"reference_video"_s, u"reference_audio"_s})},
                  {u"path"_s,
                   QJsonObject{{u"type"_s, u"string"_s},
                               {u"description"_s,
                                u"Absolute path to the chosen media on this computer."_s}}}}}}}};

    // The order of the appends below is the catalogue's order: 21 tools, each appended once.
    QJsonArray all;
    all.append(tool(u"k5_director_options"_s,
                    u"Open an ACP session to discover actual model and thinking settings; does not "
                    "send a script or media."_s,
                    {u"director"_s}, {{u"director"_s, enumeration({u"codex"_s, u"antigravity"_s})}},
                    true));
    all.append(tool(u"k5_check_prompt"_s,
                    u"Review the local prompt structure against the pinned K5 Skill for the "
                    "selected mode and duration. No account or generation."_s,
                    {u"prompt"_s, u"mode"_s, u"duration"_s},
                    {{u"duration"_s, positiveNumber()}, {u"mode"_s, enumeration(modes)}}, true));
    // `director` is required with an explicit enumeration, so it keeps that schema. `brief` has
    // none and becomes a string described by its own name. `action`, `feedback` and the others are
    // declared but optional.
    all.append(tool(
        u"k5_plan"_s,
        u"Draft a storyboard from a creative brief or script for the specified project. "
        "paragraphs is offline; trivo sends the brief, prior shots and feedback to member Qwen. "
        "Returns a candidate without modifying the document."_s,
        saved + QStringList{u"brief"_s, u"director"_s},
        {{u"director"_s, enumeration({u"paragraphs"_s, u"trivo"_s, u"codex"_s, u"antigravity"_s})},
         {u"action"_s, enumeration({u"draft"_s, u"review"_s})},
         {u"feedback"_s, string()},
         {u"previous_plan"_s, object()},
         {u"share_with_agent"_s, boolean()},
         {u"config"_s, object()}},
        false));
    all.append(tool(
        u"k5_apply_plan"_s,
        u"Save a proposed director draft or explicitly adopt its shot documents in the "
        "matching open project. Existing shot drafts use optimistic revision checks; "
        "this action does not submit video generation."_s,
        saved + QStringList{u"plan"_s, u"expected_plan_revision"_s, u"action"_s},
        {{u"plan"_s, object()}, {u"action"_s, enumeration({u"save_draft"_s, u"adopt_shots"_s})}},
        false));
    // `confirm_cancel` is both required and declared as a boolean.
    all.append(tool(u"k5_cancel"_s,
                    u"Request cancellation of this member's identified TRIVO run. Retain the run "
                    "ID and confirm the server's final status. Never creates a run."_s,
                    intent + QStringList{u"confirm_cancel"_s}, {{u"confirm_cancel"_s, boolean()}},
                    false));
    // Declares no properties, so a call to this tool that passes any argument at all falls outside
    // the contract.
    all.append(tool(u"k5_orlo_workflows"_s,
                    u"Read currently executable advanced ORLO recipe versions, modes, media roles "
                    "and limits from the member catalogue. Quick cinematic profiles use "
                    "k5_submit."_s,
                    {}, {}, true));
    all.append(tool(
        u"k5_orlo_submit"_s,
        u"Submit the saved shot to one advanced ORLO recipe returned by "
        "k5_orlo_workflows. Uses the member GPU and may upload the chosen media. Keep "
        "intent_id across retries."_s,
        saved + QStringList{u"shot_id"_s, u"intent_id"_s, u"workflow_id"_s, u"workflow_version"_s,
                            u"mode"_s, u"aspect_ratio"_s, u"duration"_s, u"materials"_s},
        {{u"duration"_s, QJsonObject{{u"type"_s, u"integer"_s}}}, {u"materials"_s, materialsOrlo}},
        false));
    all.append(tool(u"k5_prompt"_s,
                    u"Draft an K5 prompt with the TRIVO member Qwen model. Optional local image "
                    "goes to TRIVO only with explicit share_keyframe. No video generation or "
                    "project writes."_s,
                    {u"title"_s, u"duration"_s},
                    {{u"duration"_s, positiveNumber()},
                     {u"keep"_s, string()},
                     {u"replace"_s, string()},
                     {u"keyframe_path"_s, string()},
                     {u"share_keyframe"_s, boolean()}},
                    false));
    // wick_path and project_id are declared explicitly here. They are therefore plain strings
    // without the shared descriptions, and they stay optional.
    all.append(tool(u"k5_reference"_s,
                    u"Analyze a local reference video offline and write a new VIDEO.md directory "
                    "with shot times, keyframes and reproduction notes. Optional wick_path and "
                    "project_id restore saved shot boundaries."_s,
                    {u"video_path"_s, u"output_directory"_s},
                    {{u"wick_path"_s, string()},
                     {u"project_id"_s, string()},
                     {u"analysis"_s, enumeration({u"auto"_s, u"native"_s, u"rea"_s})},
                     {u"keep"_s, string()},
                     {u"replace"_s, string()}},
                    false));
    // Only wick_path is declared, so passing project_id to k5_project is refused by the contract
    // check. The dispatcher answers this tool before it reads project_id.
    all.append(tool(u"k5_project"_s,
                    u"Read a saved project's K5 identity, shot IDs, clip bindings and current "
                    "candidate jobs."_s,
                    {u"wick_path"_s}, {}, true));
    all.append(tool(u"k5_new_shot"_s,
                    u"Add a shot to the matching open project and persist its draft."_s,
                    saved + QStringList{u"title"_s, u"prompt"_s}, {}, false));
    all.append(tool(u"k5_restore_shot"_s,
                    u"Restore a chosen historical title, prompt and planned cut length as a new "
                    "native revision. Leaves prior versions and timeline clips intact."_s,
                    saved + QStringList{u"shot_id"_s, u"version_id"_s, u"expected_revision"_s}, {},
                    false));
    all.append(tool(u"k5_shot_history"_s,
                    u"Read the active target shot's native draft history, current version and "
                    "compare-and-swap token."_s,
                    saved + QStringList{u"shot_id"_s}, {}, true));
    // planned_seconds accepts a number above 0 or null; null clears the planned override.
    all.append(
        tool(u"k5_edit_shot"_s,
             u"Save a revision of the specified shot in the matching active editor. Supply "
             "the draft_revision read from its history. This is one native Undo step."_s,
             saved + QStringList{u"shot_id"_s, u"expected_revision"_s, u"title"_s, u"prompt"_s},
             {{u"planned_seconds"_s, QJsonObject{{u"type"_s, QJsonArray{u"number"_s, u"null"_s}},
                                                 {u"exclusiveMinimum"_s, 0}}}},
             false));
    all.append(tool(u"k5_bind"_s,
                    u"Bind an existing video clip in the matching open project to a shot."_s,
                    saved + QStringList{u"shot_id"_s, u"clip_id"_s}, {}, false));
    // The 5 to 15 range on duration is also enforced in the dispatcher: 10 passes, while 16 or
    // 10.5 is refused.
    all.append(tool(u"k5_submit"_s,
                    u"Submit one saved shot to TRIVO/ORLO-PC. This uses GPU resources. Reuse the "
                    "same intent_id when retrying."_s,
                    saved + QStringList{u"shot_id"_s, u"intent_id"_s, u"reference_path"_s},
                    {{u"fine"_s, boolean()}, {u"duration"_s, integerBetween(5, 15)}}, false));
    // The official quote allows 4 to 15 seconds, one more than k5_submit at the low end.
    all.append(tool(
        u"k5_official_quote"_s,
        u"Inspect only the selected local inputs and freeze a regional MiniMax K5 quote. Show "
        "its prompt, materials and estimated charge to the person before requesting consent."_s,
        saved + QStringList{u"shot_id"_s, u"intent_id"_s, u"region"_s, u"mode"_s, u"resolution"_s,
                            u"duration"_s, u"ratio"_s, u"materials"_s},
        {{u"region"_s, enumeration({u"china"_s, u"international"_s})},
         {u"mode"_s, enumeration(modes)},
         {u"resolution"_s, enumeration({u"768P"_s, u"2K"_s})},
         {u"duration"_s, integerBetween(4, 15)},
         {u"ratio"_s, enumeration({u"adaptive"_s, u"21:9"_s, u"16:9"_s, u"4:3"_s, u"1:1"_s,
                                   u"3:4"_s, u"9:16"_s})},
         {u"materials"_s, materialsOfficial}},
        false));
    // quote_sha256 must be 64 lowercase hex characters, and confirm_charge may only be true.
    all.append(tool(
        u"k5_official_submit"_s,
        u"After the person explicitly approves this quote's paid external submission, "
        "submit exactly the frozen inputs to MiniMax. Reuse the same intent and "
        "digest after uncertainty."_s,
        saved + QStringList{u"shot_id"_s, u"intent_id"_s, u"quote_sha256"_s, u"confirm_charge"_s},
        {{u"quote_sha256"_s,
          QJsonObject{{u"type"_s, u"string"_s}, {u"pattern"_s, u"^[a-f0-9]{64}$"_s}}},
         {u"confirm_charge"_s, QJsonObject{{u"type"_s, u"boolean"_s}, {u"const"_s, true}}}},
        false));
    // k5_status and k5_resume take exactly the saved-project keys plus intent_id.
    all.append(tool(u"k5_status"_s,
                    u"Look up an intent; refresh an already accepted task and fetch its finished "
                    "original."_s,
                    intent, {}, false));
    all.append(tool(u"k5_resume"_s,
                    u"Resume the original intent or download; never make a new generation "
                    "version."_s,
                    intent, {}, false));
    all.append(tool(u"k5_adopt"_s,
                    u"Adopt a verified candidate. For a new timeline insertion include_audio links "
                    "the candidate\u2019s original sound; default is picture only. Bound "
                    "replacements preserve the existing sound."_s,
                    saved + QStringList{u"shot_id"_s, u"intent_id"_s},
                    {{u"include_audio"_s, boolean()}}, false));
    return all;
}

// Fourteen tools run in the command line's own process. Together with `editorTools` they cover
// each of the 21 catalogue names exactly once.
const QStringList &localTools() {
    static const QStringList names{
        u"k5_director_options"_s, u"k5_check_prompt"_s,   u"k5_plan"_s,   u"k5_cancel"_s,
        u"k5_orlo_workflows"_s,   u"k5_orlo_submit"_s,    u"k5_prompt"_s, u"k5_reference"_s,
        u"k5_project"_s,          u"k5_submit"_s,         u"k5_status"_s, u"k5_resume"_s,
        u"k5_official_quote"_s,   u"k5_official_submit"_s};
    return names;
}

// Seven tools that edit the open project. In the dispatcher, k5_apply_plan and k5_adopt take their
// own routes, and the other five go to `shotTool`.
const QStringList &editorTools() {
    static const QStringList names{u"k5_restore_shot"_s, u"k5_edit_shot"_s, u"k5_shot_history"_s,
                                   u"k5_apply_plan"_s,   u"k5_new_shot"_s,  u"k5_bind"_s,
                                   u"k5_adopt"_s};
    return names;
}

} // namespace K5Commands
