// The tool table and what reads it: the server's instructions, the catalogue and the
// dispatcher.
#include "mcp/MCPToolTable.h"

#include "magic/MCPDraft.h"
#include "mcp/MCPGenerationTools.h"
#include "mcp/MCPToolBodies.h"
#include "mcp/MCPToolError.h"
#include "model/Marker.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace MCPTools {

namespace {

// Null means the row has no refusal, so call() lets the tool run on a Magic run's draft.
constexpr const char *worksInMagicRun = nullptr;
// They work on saved documents and the job store, never on a Magic run's draft.
constexpr const char *notInMagicRun =
    "Generation tools aren't available while making a Magic edit.";

#include "mcp/MCPToolTable.inc"

// Null or empty properties text gives an empty "properties" object. readOnlyHint comes from the
// row, while destructiveHint and openWorldHint are false for every row.
QJsonObject definitionObject(const Tool &d) {
    QJsonObject properties;
    if (d.properties && *d.properties)
        properties = QJsonDocument::fromJson(QByteArray(d.properties)).object();
    return QJsonObject{
        {QStringLiteral("name"), QString::fromUtf8(d.name)},
        {QStringLiteral("title"), QString::fromUtf8(d.title)},
        {QStringLiteral("description"), QString::fromUtf8(d.description)},
        {QStringLiteral("inputSchema"),
         QJsonObject{{QStringLiteral("type"), QStringLiteral("object")},
                     {QStringLiteral("properties"), properties},
                     {QStringLiteral("required"), QJsonArray::fromStringList(d.required)}}},
        {QStringLiteral("annotations"), QJsonObject{{QStringLiteral("readOnlyHint"), d.readOnly},
                                                    {QStringLiteral("destructiveHint"), false},
                                                    {QStringLiteral("openWorldHint"), false}}}};
}

} // namespace

std::span<const Tool> toolTable() { return tools; }

const Tool *findTool(const QString &name) {
    // The map is built on the first lookup. Because insert replaces, a repeated name would keep
    // its later row, and an unknown name gives nullptr.
    static const QHash<QString, const Tool *> byName = [] {
        QHash<QString, const Tool *> rows;
        for (const Tool &tool : tools)
            rows.insert(QString::fromUtf8(tool.name), &tool);
        return rows;
    }();
    return byName.value(name);
}

QString instructions() { return QString::fromUtf8(serverInstructions); }

QJsonArray definitions() {
    // Made once: the table and the marker tints are fixed for the life of the program.
    static const QJsonArray made = [] {
        QJsonArray all;
        for (const Tool &d : tools) {
            // Generation rows are skipped in the cached array, because their definitions come from
            // the installed catalogue on each call below.
            if (d.group == ToolGroup::generation)
                continue;
            QJsonObject definition = definitionObject(d);
            if (QByteArrayView(d.name) == "set_marker") {
                // The colours are every marker tint the model knows, in its order.
                QJsonArray tints;
                for (const Marker::Tint tint : Marker::allTints)
                    tints.append(Marker::rawValue(tint));
                // QJsonObject values are copies, so each nested object is edited and then written
                // back level by level to put the "enum" into set_marker's color property.
                QJsonObject schema = definition[QStringLiteral("inputSchema")].toObject();
                QJsonObject properties = schema[QStringLiteral("properties")].toObject();
                QJsonObject color = properties[QStringLiteral("color")].toObject();
                color[QStringLiteral("enum")] = tints;
                properties[QStringLiteral("color")] = color;
                schema[QStringLiteral("properties")] = properties;
                definition[QStringLiteral("inputSchema")] = schema;
            }
            all.append(definition);
        }
        return all;
    }();
    // With no catalogue installed, the generation tools are left out of the list.
    if (!generationTools().catalogue)
        return made;
    // The generation rows, in table order, as the installed catalogue defines them.
    QJsonArray all = made;
    const QJsonArray generation = generationTools().catalogue();
    // The loop runs over the table rows, so the order follows the table and not the catalogue. A
    // catalogue entry with no matching row is left out, and a name the catalogue lists twice is
    // appended twice.
    for (const Tool &d : tools) {
        if (d.group != ToolGroup::generation)
            continue;
        const QString name = QString::fromUtf8(d.name);
        for (const QJsonValue &definition : generation)
            if (definition[QStringLiteral("name")].toString() == name)
                all.append(definition);
    }
    return all;
}

void call(const ToolCall &c, std::function<void(ToolAnswer)> done) {
    // This is noted before any check, so names that are then refused are noted too.
    if (c.draft)
        c.draft->note(c.name);
    try {
        if (!c.model)
            throw MCPToolError{notReady};
        const Tool *tool = findTool(c.name);
        if (!tool)
            throw MCPToolError{QStringLiteral("No tool called ") + c.name + u'.'};
        // A run's refusal is given before the body runs, so the body never sees a draft it can't
        // work on.
        if (c.draft && tool->refusedInMagicRun)
            throw MCPToolError{QString::fromUtf8(tool->refusedInMagicRun)};
        // The body may answer later. Only what it throws before it returns is caught here;
        // refusals raised later come through throughGate.
        tool->body(c, done);
    } catch (const MCPToolError &error) {
        refuse(done, error.message);
    }
}

} // namespace MCPTools
