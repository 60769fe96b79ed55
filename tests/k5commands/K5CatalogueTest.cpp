// The catalogue as the contract agents read: order, required lists, implicit descriptions,
// hints and the exact shapes the Parts list.
#include "k5/commands/K5Commands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Scans the catalogue in order and returns the first definition whose name matches. An unknown
// name gives an empty object, so chained lookups on it read undefined values and the comparisons
// fail instead of crashing.
QJsonObject definitionNamed(const QString &name) {
    for (const QJsonValue &d : K5Commands::catalogue())
        if (d[u"name"_s].toString() == name)
            return d.toObject();
    return {};
}

// Turns a JSON array of strings into a list. A value that is not an array gives an empty list, and
// an element that is not a string becomes an empty string.
QStringList texts(const QJsonValue &array) {
    QStringList out;
    for (const QJsonValue &v : array.toArray())
        out.append(v.toString());
    return out;
}

} // namespace

// Checks each of the 21 definitions at its catalogue position: its top-level keys, the closed
// object schema, required names that are all declared, and the three hint flags.
TEST(K5Catalogue, TwentyOneToolsInOrderWithTheirRequiredListsAndHints) {
    const QJsonArray all = K5Commands::catalogue();
    // `order[i]` is read at the catalogue index `i`, so this list's order is the contract for
    // where each tool sits.
    const QStringList order{
        u"k5_director_options"_s, u"k5_check_prompt"_s,   u"k5_plan"_s,
        u"k5_apply_plan"_s,       u"k5_cancel"_s,         u"k5_orlo_workflows"_s,
        u"k5_orlo_submit"_s,      u"k5_prompt"_s,         u"k5_reference"_s,
        u"k5_project"_s,          u"k5_new_shot"_s,       u"k5_restore_shot"_s,
        u"k5_shot_history"_s,     u"k5_edit_shot"_s,      u"k5_bind"_s,
        u"k5_submit"_s,           u"k5_official_quote"_s, u"k5_official_submit"_s,
        u"k5_status"_s,           u"k5_resume"_s,         u"k5_adopt"_s};
    // This assertion stops the test before the loop can index `order` past its 21 entries when the
    // catalogue grows.
    ASSERT_EQ(all.size(), 21);
    // Tools named here must carry the hint as `true`. Every other tool must carry it as `false`
    // and not leave it out, because a missing key reads as undefined and does not equal
    // `QJsonValue(false)`.
    const QStringList readOnly{u"k5_director_options"_s, u"k5_check_prompt"_s,
                               u"k5_orlo_workflows"_s, u"k5_project"_s, u"k5_shot_history"_s};
    const QStringList openWorld{u"k5_director_options"_s, u"k5_plan"_s,        u"k5_cancel"_s,
                                u"k5_orlo_workflows"_s,   u"k5_orlo_submit"_s, u"k5_prompt"_s,
                                u"k5_submit"_s,           u"k5_resume"_s,      u"k5_status"_s,
                                u"k5_official_submit"_s};
    for (qsizetype i = 0; i < all.size(); ++i) {
        const QJsonObject d = all[i].toObject();
        const QString name = d[u"name"_s].toString();
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(name, order[i]);
        // `QJsonObject::keys` returns sorted keys, so this requires exactly these four top-level
        // keys and no others.
        EXPECT_EQ(d.keys(),
                  (QStringList{u"annotations"_s, u"description"_s, u"inputSchema"_s, u"name"_s}));
        const QJsonObject schema = d[u"inputSchema"_s].toObject();
        EXPECT_EQ(schema[u"type"_s].toString(), u"object"_s);
        // The value must be the boolean `false`; a schema that merely leaves the key out fails.
        EXPECT_EQ(schema[u"additionalProperties"_s], QJsonValue(false));
        // A schema without a `required` array gives no iterations here, so it passes this check
        // vacuously.
        for (const QString &required : texts(schema[u"required"_s]))
            EXPECT_TRUE(schema[u"properties"_s].toObject().contains(required));
        const QJsonObject hints = d[u"annotations"_s].toObject();
        EXPECT_EQ(hints[u"readOnlyHint"_s], QJsonValue(readOnly.contains(name)));
        EXPECT_EQ(hints[u"openWorldHint"_s], QJsonValue(openWorld.contains(name)));
        // Only `k5_official_submit` has a `destructiveHint` key at all; the check after the loop
        // confirms that its value is `true`.
        EXPECT_EQ(hints.contains(u"destructiveHint"_s), name == u"k5_official_submit"_s);
    }
    EXPECT_EQ(definitionNamed(u"k5_official_submit"_s)[u"annotations"_s][u"destructiveHint"_s],
              QJsonValue(true));

    // Required names keep their listed order, whatever was declared first.
    EXPECT_EQ(texts(definitionNamed(u"k5_check_prompt"_s)[u"inputSchema"_s][u"required"_s]),
              (QStringList{u"prompt"_s, u"mode"_s, u"duration"_s}));
    // All ten required names of the submit tool are listed, in this exact order.
    EXPECT_EQ(texts(definitionNamed(u"k5_orlo_submit"_s)[u"inputSchema"_s][u"required"_s]),
              (QStringList{u"wick_path"_s, u"project_id"_s, u"shot_id"_s, u"intent_id"_s,
                           u"workflow_id"_s, u"workflow_version"_s, u"mode"_s, u"aspect_ratio"_s,
                           u"duration"_s, u"materials"_s}));
    // A tool that takes no arguments still publishes an empty `properties` object and an empty
    // `required` array rather than leaving them out.
    const QJsonObject workflows =
        definitionNamed(u"k5_orlo_workflows"_s)[u"inputSchema"_s].toObject();
    EXPECT_EQ(workflows[u"properties"_s], QJsonValue(QJsonObject{}));
    EXPECT_EQ(workflows[u"required"_s], QJsonValue(QJsonArray{}));
}

// Each case compares the whole schema object of one property. An extra key, such as a stray
// description on an explicit property, makes the case fail.
TEST(K5Catalogue, ImplicitPropertiesTakeSharedOrOwnDescriptionsAndExplicitOnesStayBare) {
    struct Case {
        const char *tool, *property;
        QJsonObject schema;
    };
    // This is the shape of an implicit property: a string with a description. The description is a
    // shared sentence such as the `wick_path` one, or the property's own name, as with `brief`.
    const auto described = [](const QString &text) {
        return QJsonObject{{u"type"_s, u"string"_s}, {u"description"_s, text}};
    };
    // The first ten cases are implicit properties. The rest are explicit ones, whose schemas carry
    // their constraints and no description.
    const Case cases[] = {
        {"k5_plan", "wick_path", described(u"Saved .wick absolute path"_s)},
        {"k5_plan", "brief", described(u"brief"_s)},
        {"k5_apply_plan", "expected_plan_revision", described(u"expected_plan_revision"_s)},
        {"k5_orlo_submit", "aspect_ratio", described(u"aspect_ratio"_s)},
        {"k5_submit", "intent_id",
         described(u"Client-generated UUID; reuse after an uncertain reply"_s)},
        {"k5_submit", "reference_path", described(u"Local PNG or JPEG path"_s)},
        {"k5_bind", "clip_id", described(u"Target video clip UUID"_s)},
        {"k5_new_shot", "prompt", described(u"K5 shot prompt"_s)},
        {"k5_edit_shot", "expected_revision", described(u"expected_revision"_s)},
        {"k5_reference", "video_path", described(u"video_path"_s)},
        {"k5_director_options",
         "director",
         {{u"type"_s, u"string"_s}, {u"enum"_s, QJsonArray{u"codex"_s, u"antigravity"_s}}}},
        {"k5_check_prompt", "duration", {{u"type"_s, u"number"_s}, {u"exclusiveMinimum"_s, 0}}},
        {"k5_submit",
         "duration",
         {{u"type"_s, u"integer"_s}, {u"minimum"_s, 5}, {u"maximum"_s, 15}}},
        {"k5_submit", "fine", {{u"type"_s, u"boolean"_s}}},
        {"k5_reference", "wick_path", {{u"type"_s, u"string"_s}}},
        {"k5_edit_shot",
         "planned_seconds",
         {{u"type"_s, QJsonArray{u"number"_s, u"null"_s}}, {u"exclusiveMinimum"_s, 0}}},
        {"k5_official_submit",
         "quote_sha256",
         {{u"type"_s, u"string"_s}, {u"pattern"_s, u"^[a-f0-9]{64}$"_s}}},
        {"k5_official_submit", "confirm_charge", {{u"type"_s, u"boolean"_s}, {u"const"_s, true}}},
    };
    // The trace names the failing case as `tool.property`, for example `k5_submit.duration`.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.tool) + "." + c.property);
        EXPECT_EQ(definitionNamed(QString::fromUtf8(
                      c.tool))[u"inputSchema"_s][u"properties"_s][QString::fromUtf8(c.property)],
                  QJsonValue(c.schema));
    }
    // The quote tool's `materials` list is capped at 15 items. Each item has a described path and
    // a role drawn from five values in a fixed order.
    const QJsonObject materials =
        definitionNamed(u"k5_official_quote"_s)[u"inputSchema"_s][u"properties"_s][u"materials"_s]
            .toObject();
    EXPECT_EQ(materials[u"maxItems"_s].toInt(), 15);
    EXPECT_EQ(materials[u"items"_s][u"properties"_s][u"path"_s][u"description"_s].toString(),
              u"Absolute path to the chosen media on this computer."_s);
    EXPECT_EQ(texts(materials[u"items"_s][u"properties"_s][u"role"_s][u"enum"_s]),
              (QStringList{u"first_frame"_s, u"last_frame"_s, u"reference_image"_s,
                           u"reference_video"_s, u"reference_audio"_s}));
    EXPECT_EQ(
        texts(definitionNamed(
            u"k5_official_quote"_s)[u"inputSchema"_s][u"properties"_s][u"ratio"_s][u"enum"_s]),
        (QStringList{u"adaptive"_s, u"21:9"_s, u"16:9"_s, u"4:3"_s, u"1:1"_s, u"3:4"_s,
                     u"9:16"_s}));
    // The same-named list on `k5_orlo_submit` carries no item cap.
    EXPECT_FALSE(
        definitionNamed(u"k5_orlo_submit"_s)[u"inputSchema"_s][u"properties"_s][u"materials"_s]
            .toObject()
            .contains(u"maxItems"_s));
    // The apostrophe in the description is U+2019, so an ASCII apostrophe would not match.
    EXPECT_TRUE(definitionNamed(u"k5_adopt"_s)[u"description"_s].toString().contains(
        u"candidate\u2019s original sound"_s));
}

// The local and editor sets must split the catalogue exactly. Together they hold 14 + 7 = 21
// names, and after sorting they equal the catalogue's names, so every tool is in one set and
// appears once.
TEST(K5Catalogue, TheCommandLineSetsHoldEveryToolOnce) {
    QStringList names;
    for (const QJsonValue &d : K5Commands::catalogue())
        names.append(d[u"name"_s].toString());
    QStringList both = K5Commands::localTools() + K5Commands::editorTools();
    EXPECT_EQ(K5Commands::localTools().size(), 14);
    EXPECT_EQ(K5Commands::editorTools().size(), 7);
    both.sort();
    names.sort();
    EXPECT_EQ(both, names);
}
