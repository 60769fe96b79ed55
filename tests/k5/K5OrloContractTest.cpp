// Recipe records and contracts: the request and its run inputs, the modes and description of a
// version, every rule of the contract reader, the catalogue order and the final-video choice.
#include "K5JobFixtures.h"

#include "k5/orlo/K5OrloWorkflow.h"

#include <functional>

namespace {

// Every media input gets a label of its name plus " label". Keys in `extra` are copied afterwards,
// so they override any of the four base keys.
QJsonObject mediaInput(const QString &name, const QString &type, bool required,
                       const QJsonObject &extra = {}) {
    QJsonObject input{{u"name"_s, name},
                      {u"type"_s, type},
                      {u"required"_s, required},
                      {u"label"_s, name + u" label"_s}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        input.insert(it.key(), it.value());
    return input;
}

// A contract of the verified recipe that passes every rule.
QJsonObject validContract() {
    // Prompt is a required string. Seed is an optional integer from 0 to 2147483647. Duration runs
    // 4–10 s with default 6. Aspect ratio is a required select of two options with default 16:9.
    // Three optional media inputs follow: a first frame, up to four reference images with a
    // minimum width of 300, and at most one reference video.
    const QJsonArray inputs{
        QJsonObject{{u"name"_s, u"prompt"_s}, {u"type"_s, u"string"_s}, {u"required"_s, true}},
        QJsonObject{{u"name"_s, u"seed"_s},
                    {u"type"_s, u"integer"_s},
                    {u"required"_s, false},
                    {u"minimum"_s, 0},
                    {u"maximum"_s, 2147483647}},
        QJsonObject{{u"name"_s, u"duration_seconds"_s},
                    {u"type"_s, u"integer"_s},
                    {u"required"_s, true},
                    {u"minimum"_s, 4},
                    {u"maximum"_s, 10},
                    {u"default"_s, 6}},
        QJsonObject{{u"name"_s, u"aspect_ratio"_s},
                    {u"type"_s, u"select"_s},
                    {u"required"_s, true},
                    {u"options"_s, QJsonArray{u"16:9"_s, u"9:16"_s}},
                    {u"default"_s, u"16:9"_s}},
        mediaInput(u"first_frame"_s, u"image"_s, false),
        mediaInput(
            u"reference_images"_s, u"image_array"_s, false,
            {{u"max_items"_s, 4}, {u"media_limits"_s, QJsonObject{{u"minimum_width"_s, 300}}}}),
        mediaInput(u"reference_videos"_s, u"video_array"_s, false, {{u"max_items"_s, 1}}),
    };
    // Each top-level field here is checked by the reader; the rule table below breaks them one at
    // a time. There is no "constraints" key, so no total is set.
    return {{u"id"_s, u"minimax-k5-r2v-optimized"_s},
            {u"version"_s, u"2.4.0"_s},
            {u"runtime_id"_s, u"orlo-k5k"_s},
            {u"stage"_s, u"production"_s},
            {u"kind"_s, u"video"_s},
            {u"workbench_visible"_s, true},
            {u"available_for_execution"_s, true},
            {u"k5_mode"_s, u"ref2va"_s},
            {u"artifact_kinds"_s, QJsonArray{u"videos"_s}},
            {u"runtime_controls"_s, QJsonObject{{u"type"_s, u"k5"_s}, {u"version"_s, 1}}},
            {u"inputs"_s, inputs},
            {u"label"_s, u"参考生视频"_s}};
}

// Changes the named input of the contract (appends one when it is absent).
void changeInput(QJsonObject &contract, const QString &name,
                 const std::function<void(QJsonObject &)> &change) {
    // QJsonObject::value returns a copy, so the array is edited and then written back. Only the
    // first input with the name is changed.
    QJsonArray inputs = contract.value(u"inputs"_s).toArray();
    for (qsizetype i = 0; i < inputs.size(); ++i) {
        QJsonObject input = inputs[i].toObject();
        if (input.value(u"name"_s).toString() == name) {
            change(input);
            // A change that empties the object deletes the input; this is how "no prompt" drops
            // the prompt.
            if (input.isEmpty())
                inputs.removeAt(i);
            else
                inputs[i] = input;
            contract.insert(u"inputs"_s, inputs);
            return;
        }
    }
    // An absent input is appended, starting from just its name, so a change that replaces the
    // whole object defines it fully.
    QJsonObject input{{u"name"_s, name}};
    change(input);
    inputs.append(input);
    contract.insert(u"inputs"_s, inputs);
}

// An undefined value means "remove the key"; `removed` below is that marker.
std::function<void(QJsonObject &)> setKey(const QString &key, const QJsonValue &value) {
    return [=](QJsonObject &o) {
        if (value.isUndefined())
            o.remove(key);
        else
            o.insert(key, value);
    };
}

std::function<void(QJsonObject &)> inInput(const QString &name, const QString &key,
                                           const QJsonValue &value) {
    // Composes the two helpers: edit one key of one named input.
    return [=](QJsonObject &c) { changeInput(c, name, setKey(key, value)); };
}

// Appends without checking names, so an input can be duplicated, as in "same name twice".
std::function<void(QJsonObject &)> addInput(const QJsonObject &input) {
    return [=](QJsonObject &c) {
        QJsonArray inputs = c.value(u"inputs"_s).toArray();
        inputs.append(input);
        c.insert(u"inputs"_s, inputs);
    };
}

// Replaces the whole constraints list with the given one.
std::function<void(QJsonObject &)> constraints(const QJsonArray &list) {
    return setKey(u"constraints"_s, list);
}

// The marker setKey reads as removal, used to delete keys such as available_for_execution or
// max_items.
const QJsonValue removed = QJsonValue(QJsonValue::Undefined);

} // namespace

TEST(K5OrloContract, ValidContractReads) {
    const auto workflow = K5OrloWorkflow::fromContract(validContract());
    ASSERT_TRUE(workflow);
    // id() joins the recipe id and version with '@'.
    EXPECT_EQ(workflow->id(), u"minimax-k5-r2v-optimized@2.4.0"_s);
    EXPECT_EQ(workflow->label, u"参考生视频"_s);
    EXPECT_EQ(workflow->secondsMinimum, 4);
    EXPECT_EQ(workflow->secondsMaximum, 10);
    EXPECT_EQ(workflow->defaultSeconds, 6);
    EXPECT_EQ(workflow->seedMaximum, 2147483647);
    EXPECT_EQ(workflow->ratios, (QStringList{u"16:9"_s, u"9:16"_s}));
    // Each of the three media inputs becomes one slot, looked up by role.
    EXPECT_EQ(workflow->mediaSlots.size(), 3);
    // The first frame has no max_items, yet its slot allows exactly one item.
    EXPECT_EQ(workflow->mediaSlots[K5OrloRole::first].maximum, 1);
    EXPECT_EQ(workflow->mediaSlots[K5OrloRole::images].limits.value(u"minimum_width"_s), 300);
    // No constraints means no total-items cap.
    EXPECT_FALSE(workflow->totalItems);
}

TEST(K5OrloContract, RuleTable) {
    struct Case {
        const char *name;
        std::function<void(QJsonObject &)> change;
        bool accepted;
        // Runs only for accepted cases, to inspect what the reader derived.
        std::function<void(const K5OrloWorkflow &)> check = {};
    };
    // A total_items cap over both list inputs, maximum 3. totalOfTwo is the same cap at 2, to show
    // which of two caps wins.
    const QJsonObject totalOfLists{
        {u"type"_s, u"total_items"_s},
        {u"inputs"_s, QJsonArray{u"reference_images"_s, u"reference_videos"_s}},
        {u"maximum"_s, 3}};
    QJsonObject totalOfTwo = totalOfLists;
    totalOfTwo.insert(u"maximum"_s, 2);
    // Defines integer inputs "clips" and "used" whose defaults are `total` and `used`, plus one
    // minimum_remaining constraint naming them. The reader accepts when total − used ≥ minimum: 10
    // − 4 = 6 passes at minimum 6 and fails at 7. The inner lambdas capture the outer copies by
    // reference, which live while the outer lambda runs.
    const auto remaining = [](qint64 total, qint64 used, qint64 minimum) {
        return [=](QJsonObject &c) {
            changeInput(c, u"clips"_s, [&](QJsonObject &i) {
                i = {{u"name"_s, u"clips"_s},
                     {u"type"_s, u"integer"_s},
                     {u"required"_s, false},
                     {u"default"_s, total}};
            });
            changeInput(c, u"used"_s, [&](QJsonObject &i) {
                i = {{u"name"_s, u"used"_s},
                     {u"type"_s, u"integer"_s},
                     {u"required"_s, false},
                     {u"default"_s, used}};
            });
            // Replaces any constraints with just this one.
            c.insert(u"constraints"_s, QJsonArray{QJsonObject{{u"type"_s, u"minimum_remaining"_s},
                                                              {u"total_input"_s, u"clips"_s},
                                                              {u"used_input"_s, u"used"_s},
                                                              {u"minimum"_s, minimum}}});
        };
    };
    // Each case changes one thing in the valid contract. Notable boundaries: workbench_visible
    // must be boolean true, while historical_version rejects only boolean true, so text "true"
    // passes. Only the listed recipe at its verified version is accepted. Exactly one artifact
    // kind, "videos", is allowed. Required inputs need a non-null default, but 0, false and ""
    // count. Seed bounds of ±1e300 are rejected, while a duration typed number is accepted and
    // typed string is not.
    const Case cases[] = {
        {"empty contract", [](QJsonObject &c) { c = {}; }, false},
        {"id not a string", setKey(u"id"_s, 7), false},
        {"listed recipe at another version", setKey(u"version"_s, u"2.4.1"_s), false},
        {"unlisted recipe", setKey(u"id"_s, u"other"_s), false},
        {"runtime", setKey(u"runtime_id"_s, u"orlo"_s), false},
        {"stage", setKey(u"stage"_s, u"staging"_s), false},
        {"kind", setKey(u"kind"_s, u"image"_s), false},
        {"not visible", setKey(u"workbench_visible"_s, false), false},
        {"visible as text", setKey(u"workbench_visible"_s, u"true"_s), false},
        {"not executable", setKey(u"available_for_execution"_s, removed), false},
        {"historical true", setKey(u"historical_version"_s, true), false},
        {"historical false", setKey(u"historical_version"_s, false), true},
        {"historical as text", setKey(u"historical_version"_s, u"true"_s), true},
        {"mode", setKey(u"k5_mode"_s, u"t2v"_s), false},
        {"two artifact kinds", setKey(u"artifact_kinds"_s, QJsonArray{u"videos"_s, u"videos"_s}),
         false},
        {"other artifact kind",
         setKey(u"artifact_kinds"_s, QJsonArray{u"videos"_s, u"images"_s}), false},
        {"no artifact kinds", setKey(u"artifact_kinds"_s, QJsonArray{}), false},
        {"empty controls", setKey(u"runtime_controls"_s, QJsonObject{}), false},
        {"controls version 2",
         setKey(u"runtime_controls"_s, QJsonObject{{u"type"_s, u"k5"_s}, {u"version"_s, 2}}),
         false},
        {"controls without version",
         setKey(u"runtime_controls"_s, QJsonObject{{u"type"_s, u"k5"_s}}), false},
        {"inputs not objects", setKey(u"inputs"_s, QJsonArray{1}), false},
        {"empty label", setKey(u"label"_s, u""_s), false},
        {"image list typed image", inInput(u"reference_images"_s, u"type"_s, u"image"_s), false},
        {"first frame without max_items", inInput(u"first_frame"_s, u"max_items"_s, removed),
         true},
        {"plain input typed image_array",
         addInput({{u"name"_s, u"style"_s}, {u"type"_s, u"image_array"_s}, {u"required"_s, false}}),
         false},
        {"plain input typed video",
         addInput({{u"name"_s, u"style"_s}, {u"type"_s, u"video"_s}, {u"required"_s, false}}),
         false},
        {"plain input typed audio",
         addInput({{u"name"_s, u"style"_s}, {u"type"_s, u"audio"_s}, {u"required"_s, false}}),
         false},
        {"plain input type containing array",
         addInput({{u"name"_s, u"style"_s}, {u"type"_s, u"subarrays"_s}, {u"required"_s, false}}),
         false},
        {"plain optional string",
         addInput({{u"name"_s, u"style"_s}, {u"type"_s, u"string"_s}, {u"required"_s, false}}),
         true},
        {"plain required without default",
         addInput({{u"name"_s, u"style"_s}, {u"type"_s, u"string"_s}, {u"required"_s, true}}),
         false},
        {"plain required with null default",
         addInput({{u"name"_s, u"style"_s}, {u"type"_s, u"string"_s}, {u"required"_s, true},
                   {u"default"_s, QJsonValue()}}),
         false},
        {"plain required with default 0",
         addInput({{u"name"_s, u"style"_s}, {u"type"_s, u"integer"_s}, {u"required"_s, true},
                   {u"default"_s, 0}}),
         true},
        {"plain required with default false",
         addInput({{u"name"_s, u"style"_s}, {u"type"_s, u"boolean"_s}, {u"required"_s, true},
                   {u"default"_s, false}}),
         true},
        {"plain required with empty default",
         addInput({{u"name"_s, u"style"_s}, {u"type"_s, u"string"_s}, {u"required"_s, true},
                   {u"default"_s, u""_s}}),
         true},
        {"input without required",
         addInput({{u"name"_s, u"style"_s}, {u"type"_s, u"string"_s}}), false},
        {"max_items 0", inInput(u"reference_videos"_s, u"max_items"_s, 0), false},
        {"min_items -3 and required",
         [](QJsonObject &c) {
             // A required list with a negative min_items is still accepted.
             changeInput(c, u"reference_videos"_s, [](QJsonObject &i) {
                 i.insert(u"min_items"_s, -3);
                 i.insert(u"required"_s, true);
             });
         },
         true,
         [](const K5OrloWorkflow &w) {
             // Being required lifts the slot's minimum to 1.
             EXPECT_EQ(w.mediaSlots[K5OrloRole::video].minimum, 1);
         }},
        {"min_items above max_items",
         [](QJsonObject &c) {
             // A minimum above the maximum is rejected rather than clamped.
             changeInput(c, u"reference_videos"_s, [](QJsonObject &i) {
                 i.insert(u"min_items"_s, 2);
                 i.insert(u"max_items"_s, 1);
             });
         },
         false},
        {"limit with another name",
         inInput(u"reference_images"_s, u"media_limits"_s, QJsonObject{{u"width"_s, 3}}), false},
        {"limit as text",
         inInput(u"reference_images"_s, u"media_limits"_s,
                 QJsonObject{{u"minimum_width"_s, u"3"_s}}),
         false},
        {"empty limits", inInput(u"reference_images"_s, u"media_limits"_s, QJsonObject{}), true,
         [](const K5OrloWorkflow &w) {
             // Empty media_limits is accepted and yields no limits. An unknown limit name or a
             // limit given as text rejects the contract.
             EXPECT_TRUE(w.mediaSlots[K5OrloRole::images].limits.isEmpty());
         }},
        {"same name twice", addInput({{u"name"_s, u"prompt"_s}, {u"type"_s, u"string"_s},
                                      {u"required"_s, true}}),
         false},
        {"no prompt", [](QJsonObject &c) { changeInput(c, u"prompt"_s, [](QJsonObject &i) { i = {}; }); },
         false},
        {"seed typed number", inInput(u"seed"_s, u"type"_s, u"number"_s), false},
        {"seed without bounds",
         [](QJsonObject &c) {
             // Removing both bounds leaves the seed unbounded within qint64.
             changeInput(c, u"seed"_s, [](QJsonObject &i) {
                 i.remove(u"minimum"_s);
                 i.remove(u"maximum"_s);
             });
         },
         true,
         [](const K5OrloWorkflow &w) {
             // The defaults are 0 and the qint64 maximum.
             EXPECT_EQ(w.seedMinimum, 0);
             EXPECT_EQ(w.seedMaximum, std::numeric_limits<qint64>::max());
         }},
        {"seed minimum above maximum",
         [](QJsonObject &c) {
             // Inverted seed bounds are rejected.
             changeInput(c, u"seed"_s, [](QJsonObject &i) {
                 i.insert(u"minimum"_s, 10);
                 i.insert(u"maximum"_s, 5);
             });
         },
         false},
        {"seed minimum 1e300", inInput(u"seed"_s, u"minimum"_s, 1e300), false},
        {"seed maximum -1e300", inInput(u"seed"_s, u"maximum"_s, -1e300), false},
        {"seed bounds with fractions",
         [](QJsonObject &c) {
             // Fractional bounds are accepted.
             changeInput(c, u"seed"_s, [](QJsonObject &i) {
                 i.insert(u"minimum"_s, 1.9);
                 i.insert(u"maximum"_s, 7.5);
             });
         },
         true,
         [](const K5OrloWorkflow &w) {
             // Both bounds drop to whole numbers: 1.9 gives 1 and 7.5 gives 7.
             EXPECT_EQ(w.seedMinimum, 1);
             EXPECT_EQ(w.seedMaximum, 7);
         }},
        {"duration minimum 0", inInput(u"duration_seconds"_s, u"minimum"_s, 0), false},
        {"duration minimum 5.5", inInput(u"duration_seconds"_s, u"minimum"_s, 5.5), false},
        {"duration default outside", inInput(u"duration_seconds"_s, u"default"_s, 11), false},
        {"duration typed number", inInput(u"duration_seconds"_s, u"type"_s, u"number"_s), true},
        {"duration typed string", inInput(u"duration_seconds"_s, u"type"_s, u"string"_s), false},
        {"ratio default not an option", inInput(u"aspect_ratio"_s, u"default"_s, u"1:1"_s),
         false},
        {"ratio without options", inInput(u"aspect_ratio"_s, u"options"_s, QJsonArray{}), false},
        {"no constraints", setKey(u"constraints"_s, QJsonArray{}), true,
         [](const K5OrloWorkflow &w) { EXPECT_FALSE(w.totalItems); }},
        {"constraints not an array", setKey(u"constraints"_s, QJsonObject{}), false},
        {"total of the lists", constraints({totalOfLists}), true,
         [](const K5OrloWorkflow &w) { EXPECT_EQ(w.totalItems, 3); }},
        {"later total wins",
         constraints({totalOfLists, totalOfTwo}),
         true, [](const K5OrloWorkflow &w) { EXPECT_EQ(w.totalItems, 2); }},
        {"total naming a single slot",
         constraints({QJsonObject{{u"type"_s, u"total_items"_s},
                                  {u"inputs"_s, QJsonArray{u"first_frame"_s, u"reference_images"_s,
                                                           u"reference_videos"_s}},
                                  {u"maximum"_s, 3}}}),
         false},
        {"total missing a list",
         constraints({QJsonObject{{u"type"_s, u"total_items"_s},
                                  {u"inputs"_s, QJsonArray{u"reference_images"_s}},
                                  {u"maximum"_s, 3}}}),
         false},
        {"total maximum 0",
         constraints({QJsonObject{{u"type"_s, u"total_items"_s},
                                  {u"inputs"_s,
                                   QJsonArray{u"reference_images"_s, u"reference_videos"_s}},
                                  {u"maximum"_s, 0}}}),
         false},
        {"unknown constraint", constraints({QJsonObject{{u"type"_s, u"ratio_lock"_s}}}), false},
        {"remaining 10 - 4 >= 6", remaining(10, 4, 6), true},
        {"remaining 10 - 4 >= 7", remaining(10, 4, 7), false},
        {"remaining overflows", remaining(std::numeric_limits<qint64>::min(), 1, 0), false},
        {"remaining without an integer default",
         [&](QJsonObject &c) {
             // Starts from the passing 10/4/6 case, then turns the used default into the text "4".
             // A non-integer default fails the constraint.
             remaining(10, 4, 6)(c);
             changeInput(c, u"used"_s, setKey(u"default"_s, u"4"_s));
         },
         false},
    };
    // Every case starts from a fresh valid contract, so changes never accumulate.
    for (const Case &c : cases) {
        QJsonObject contract = validContract();
        c.change(contract);
        const auto workflow = K5OrloWorkflow::fromContract(contract);
        // Acceptance means fromContract returned a workflow; the case name labels any mismatch.
        EXPECT_EQ(bool(workflow), c.accepted) << c.name;
        if (workflow && c.check)
            c.check(*workflow);
    }
}

TEST(K5OrloContract, ModesAndDescription) {
    // Dereferenced without a check; ValidContractReads shows this contract is accepted.
    K5OrloWorkflow w = *K5OrloWorkflow::fromContract(validContract());
    const auto codes = [](const K5OrloWorkflow &workflow) {
        QStringList list;
        for (K5OrloMode mode : workflow.modes())
            list.append(K5OrloModes::code(mode));
        return list;
    };
    // Without the video slot, an optional first frame and an optional image list give three modes:
    // text only, first frame and references.
    w.mediaSlots.remove(K5OrloRole::video);
    EXPECT_EQ(codes(w), (QStringList{u"T2VA"_s, u"I2VA"_s, u"Ref2VA"_s}));
    // A required first frame rules out the modes that do without one, leaving only I2VA.
    w.mediaSlots[K5OrloRole::first].minimum = 1;
    EXPECT_EQ(codes(w), QStringList{u"I2VA"_s});
    // Two optional single-item slots, first and last, with empty limits. The four modes are
    // neither, first only, last only and both.
    w.mediaSlots = {{K5OrloRole::first, {K5OrloRole::first, u"首帧"_s, 0, 1, {}}},
                    {K5OrloRole::last, {K5OrloRole::last, u"尾帧"_s, 0, 1, {}}}};
    EXPECT_EQ(codes(w), (QStringList{u"T2VA"_s, u"I2VA"_s, u"L2VA"_s, u"FL2VA"_s}));
    const QJsonObject description = w.toolDescription();
    // max_total_items appears only when totalItems is set, as the last check shows.
    EXPECT_FALSE(description.contains(u"max_total_items"_s));
    // The first slot's limits are an empty object, and it lists four extensions.
    const QJsonObject slot = description.value(u"slots"_s).toArray()[0].toObject();
    EXPECT_EQ(slot.value(u"limits"_s), QJsonObject());
    EXPECT_EQ(slot.value(u"extensions"_s).toArray().size(), 4);
    // The seconds default comes from the duration input's default of 6.
    EXPECT_EQ(description.value(u"seconds"_s).toObject().value(u"default"_s).toInt(), 6);
    w.totalItems = 5;
    EXPECT_EQ(w.toolDescription().value(u"max_total_items"_s).toInt(), 5);
}

TEST(K5OrloContract, CatalogueOrderAndShape) {
    // A copy of the valid contract at another version.
    const auto versionOf = [](const QString &version) {
        QJsonObject c = validContract();
        c.insert(u"version"_s, version);
        return c;
    };
    // Only 2.4.0 is verified; the order compares ids as text.
    QJsonObject twice = validContract();
    // Same id and version as the valid contract, told apart only by the label.
    twice.insert(u"label"_s, u"second"_s);
    // The unverified 1.0 entry is dropped without failing the whole reply, so two of the three
    // entries remain.
    const K5Result<QList<K5OrloWorkflow>> read = K5OrloWorkflow::readCatalogue(
        {{u"data"_s, QJsonArray{validContract(), versionOf(u"1.0"_s), twice}}});
    ASSERT_TRUE(read);
    ASSERT_EQ(read.value().size(), 2);
    EXPECT_EQ(read.value()[0].label, u"参考生视频"_s) << "equal ids keep the reply's order";
    EXPECT_EQ(read.value()[1].label, u"second"_s);
    // An empty data array is a valid, empty catalogue.
    EXPECT_TRUE(K5OrloWorkflow::readCatalogue({{u"data"_s, QJsonArray{}}}).value().isEmpty());
    // A missing data key, a data object and a non-object entry all give the format error.
    for (const QJsonObject &reply : {QJsonObject{}, QJsonObject{{u"data"_s, QJsonObject{}}},
                                     QJsonObject{{u"data"_s, QJsonArray{u"x"_s}}}})
        EXPECT_EQ(K5OrloWorkflow::readCatalogue(reply).message(), u"工作流目录格式无效。"_s);

    // "a@10" before "a@9": ids compare as text; a recipe id before a longer one it begins.
    K5OrloWorkflow nine = read.value()[0], ten = nine, longer = nine, first = nine;
    nine.workflowID = ten.workflowID = first.workflowID = u"a"_s;
    longer.workflowID = u"ab"_s;
    nine.version = u"9"_s;
    ten.version = u"10"_s;
    first.version = u"10"_s;
    first.label = u"first"_s;
    // Sorted by id as text: "a@10" comes before "a@9" because '1' sorts below '9'. "a@…" comes
    // before "ab@…" because '@' sorts below 'b'. The two equal "a@10" entries keep their input
    // order, first before ten, so the sort is stable.
    QList<K5OrloWorkflow> list{longer, nine, first, ten};
    K5OrloWorkflow::sortCatalogue(list);
    QStringList order;
    for (const K5OrloWorkflow &w : list)
        order.append(w.id() + u' ' + w.label);
    EXPECT_EQ(order, (QStringList{u"a@10 first"_s, u"a@10 参考生视频"_s, u"a@9 参考生视频"_s,
                                  u"ab@2.4.0 参考生视频"_s}))
        << qPrintable(order.join(u", "_s));
}

TEST(K5OrloContract, CatalogueFromTheMemberService) {
    ASSERT_TRUE(K5MemberFake::shared().ready());
    K5MemberFake::shared().use();
    K5CredentialScope credentials;
    K5Gateway gateway(u"member-key"_s);
    // A POST to this control path seeds the fake's catalogue, which fetchCatalogue then reads back
    // through the gateway.
    const QString control = u"/_control/catalogue"_s;
    ASSERT_TRUE(k5Wait(
        gateway.json(control, "POST", QJsonObject{{u"data"_s, QJsonArray{validContract()}}})));
    const K5Result<QList<K5OrloWorkflow>> catalogue =
        k5Wait(K5OrloWorkflow::fetchCatalogue(gateway));
    ASSERT_TRUE(catalogue) << qPrintable(catalogue.message());
    ASSERT_EQ(catalogue.value().size(), 1);
    EXPECT_EQ(catalogue.value()[0].id(), u"minimax-k5-r2v-optimized@2.4.0"_s);
    // Leaves no endpoint behind for later tests.
    K5GatewayTesting::setEndpoint({}, {});
}

TEST(K5OrloContract, FinalVideoRows) {
    // Only the listed recipe at version 2.4.0 maps to a final node, "214". Another version or an
    // empty id maps to none.
    EXPECT_EQ(verifiedFinalVideoNode(u"minimax-k5-r2v-optimized"_s, u"2.4.0"_s), u"214"_s);
    EXPECT_FALSE(verifiedFinalVideoNode(u"minimax-k5-r2v-optimized"_s, u"1.3.0"_s));
    EXPECT_FALSE(verifiedFinalVideoNode(u""_s, u"1.3.0"_s)) << "the empty maker table";
    // Only a "videos" artifact whose node is 214, given as text or as a number, counts for the
    // final video.
    const QJsonObject video214{{u"kind"_s, u"videos"_s}, {u"node_id"_s, u"214"_s}};
    const QJsonObject number214{{u"kind"_s, u"videos"_s}, {u"node_id"_s, 214}};
    const QJsonObject image214{{u"kind"_s, u"images"_s}, {u"node_id"_s, u"214"_s}};
    const QJsonObject video7{{u"kind"_s, u"videos"_s}, {u"node_id"_s, 7}};
    const QJsonObject noNode{{u"kind"_s, u"videos"_s}};
    const QString notUnique = u"最终视频节点 214 未返回唯一原片，保留任务供核对。"_s;
    const QString unverified = u"此配方版本的成片节点尚未验证。"_s;

    // recipe carries a request for the verified recipe. quick uses the quick profile id.
    // otherRecipe names another workflow in its request. legacy has neither a request nor a
    // version. recovered carries only a recovered version.
    K5Job recipe = k5MemberJob();
    recipe.orloRequest = k5OrloRequest();
    K5Job quick = k5MemberJob();
    quick.workflowID = K5Gateway::quickProfileStandardID;
    K5Job otherRecipe = recipe;
    otherRecipe.orloRequest->workflowID = u"other"_s;
    K5Job legacy = k5MemberJob();
    K5Job recovered = k5MemberJob();
    recovered.recoveredWorkflowVersion = u"2.4.0"_s;
    struct Case {
        const char *name;
        K5Job job;
        QJsonArray artifacts;
        std::optional<qint64> index;
        QString message;
    };
    // Exactly one matching artifact gives its index: in {image214, video7, video214} only index 2
    // matches. Two matches or none give the not-unique message. A job whose recipe and version
    // cannot be resolved to a verified node gets the unverified message, whatever the artifacts.
    const Case cases[] = {
        {"string node", recipe, {image214, video7, video214}, 2, {}},
        {"number node", recipe, {number214}, 0, {}},
        {"two from the node", recipe, {video214, number214}, std::nullopt, notUnique},
        {"none from the node", recipe, {image214, video7, noNode}, std::nullopt, notUnique},
        {"quick profile expects 214", quick, {video7, video214}, 1, {}},
        {"request of another recipe", otherRecipe, {video214}, std::nullopt, unverified},
        {"no request, no version", legacy, {video214}, std::nullopt, unverified},
        {"recovered verified version", recovered, {video214}, 0, {}},
    };
    for (const Case &c : cases) {
        // The result holds either the artifact index or the message, and each case checks only the
        // one it expects.
        const K5Result<qint64> index = finalVideoArtifactIndex(c.job, c.artifacts);
        if (c.index)
            EXPECT_EQ(index.value(), *c.index) << c.name;
        else
            EXPECT_EQ(index.message(), c.message) << c.name;
    }
}

TEST(K5OrloContract, RequestRecordAndRunInputs) {
    const K5OrloRequest request = k5OrloRequest();
    // Converting to JSON and back gives an equal request.
    EXPECT_EQ(K5OrloRequest::fromJson(*request.toJson()).value(), request);
    // Role raw values and mode codes must match exactly: the singular form and an upper-case code
    // are rejected.
    EXPECT_EQ(K5OrloRoles::fromRawValue(u"reference_images"_s), K5OrloRole::images);
    EXPECT_FALSE(K5OrloRoles::fromRawValue(u"reference_image"_s));
    EXPECT_EQ(K5OrloModes::fromCode(u"Ref2VA"_s), K5OrloMode::references);
    EXPECT_FALSE(K5OrloModes::fromCode(u"REF2VA"_s));

    K5OrloRequest empty = request;
    empty.inputs.clear();
    // With no attachments, the run inputs hold only the four plain inputs. QJsonObject::keys()
    // lists them in sorted order.
    EXPECT_EQ(empty.runInputs(u"p"_s, 5, {}).value().keys(),
              (QStringList{u"aspect_ratio"_s, u"duration_seconds"_s, u"prompt"_s, u"seed"_s}));

    const auto input = [](K5OrloRole role) {
        // Every attachment has the given role, the same local file and a 64-character string.
        return K5OrloAttachment{role, QUrl::fromLocalFile(u"/m"_s), QString(64, u'b'), 1, 1, 0};
    };
    K5OrloRequest mixed = request;
    mixed.inputs = {input(K5OrloRole::images), input(K5OrloRole::first), input(K5OrloRole::audio),
                    input(K5OrloRole::images)};
    // Ids are consumed in attachment order: images→ast_i1, first→ast_f, audio→ast_a,
    // images→ast_i2. The single first frame becomes a string, and image and audio roles become
    // arrays in order. With no video attachment there is no reference_videos key.
    const QJsonObject built =
        mixed.runInputs(u"p"_s, 5, {u"ast_i1"_s, u"ast_f"_s, u"ast_a"_s, u"ast_i2"_s}).value();
    EXPECT_EQ(built.value(u"first_frame"_s).toString(), u"ast_f"_s);
    EXPECT_EQ(built.value(u"reference_images"_s).toArray(), (QJsonArray{u"ast_i1"_s, u"ast_i2"_s}));
    EXPECT_EQ(built.value(u"reference_audios"_s).toArray(), QJsonArray{u"ast_a"_s});
    EXPECT_FALSE(built.contains(u"reference_videos"_s));

    const QString incomplete = u"已验证的素材回执不完整。"_s;
    struct Case {
        QStringList ids;
        QString message;
    };
    // An id needs the lower-case "ast_" prefix and at least one more character, drawn from
    // letters, digits, '-' and '_'. A '/' or a newline fails, while "ast_AZ09-_" passes. Two ids
    // for four attachments also fail. A passing case has an empty message.
    const Case cases[] = {
        {{u"ast_"_s, u"ast_f"_s, u"ast_a"_s, u"ast_i2"_s}, incomplete},
        {{u"AST_x"_s, u"ast_f"_s, u"ast_a"_s, u"ast_i2"_s}, incomplete},
        {{u"ast_a/b"_s, u"ast_f"_s, u"ast_a"_s, u"ast_i2"_s}, incomplete},
        {{u"ast_a\n"_s, u"ast_f"_s, u"ast_a"_s, u"ast_i2"_s}, incomplete},
        {{u"ast_AZ09-_"_s, u"ast_f"_s, u"ast_a"_s, u"ast_i2"_s}, {}},
        {{u"ast_1"_s, u"ast_2"_s}, incomplete},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mixed.runInputs(u"p"_s, 5, c.ids).message(), c.message) << qPrintable(c.ids[0]);
    K5OrloRequest twoFirst = request;
    // Two first-frame attachments are refused with their own message even though both ids are well
    // formed.
    twoFirst.inputs = {input(K5OrloRole::first), input(K5OrloRole::first)};
    EXPECT_EQ(twoFirst.runInputs(u"p"_s, 5, {u"ast_1"_s, u"ast_2"_s}).message(),
              u"首帧和尾帧各只接受一个素材编号。"_s);
}
