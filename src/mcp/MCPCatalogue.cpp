// The catalogue: the server's instructions and every tool definition, in catalogue order.
#include "mcp/MCPTools.h"

#include "model/Marker.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace MCPTools {

namespace {

// One row of the included table. `readOnly` becomes the readOnlyHint annotation.
struct Definition {
    const char *name;
    const char *title;
    bool readOnly;
    const char *description;
    // The "properties" object as JSON text; empty for none.
    const char *properties;
    QStringList required;
};

#include "mcp/MCPCatalogueTable.inc"

QJsonObject definitionObject(const Definition &d) {
    // A null or empty `properties` gives an empty schema. Text that does not parse to an object
    // also yields an empty object.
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

// Gives the tool names in table order.
QStringList namesOf(const Definition *table, qsizetype count) {
    QStringList names;
    for (qsizetype i = 0; i < count; ++i)
        names.append(QString::fromUtf8(table[i].name));
    return names;
}

} // namespace

QString instructions() { return QString::fromUtf8(serverInstructions); }

QJsonArray definitions() {
    // Made once: the tables and the marker tints are fixed for the life of the program.
    static const QJsonArray made = [] {
        QJsonArray all;
        for (const Definition &d : firstGroup)
            all.append(definitionObject(d));
        for (const Definition &d : secondGroup) {
            QJsonObject definition = definitionObject(d);
            // The set_marker colour enum is filled in here from Marker::allTints instead of being
            // written in the table text.
            if (QByteArrayView(d.name) == "set_marker") {
                // The colours are every marker tint the model knows, in its order.
                QJsonArray tints;
                for (const Marker::Tint tint : Marker::allTints)
                    tints.append(Marker::rawValue(tint));
                // QJsonObject values are copies, so each nesting level is edited and then written
                // back outward. Without the write-backs, the enum would be lost.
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
    return made;
}

const QStringList &firstGroupNames() {
    // Built once on first use, in the same order as the table.
    static const QStringList names = namesOf(firstGroup, std::size(firstGroup));
    return names;
}

const QStringList &secondGroupNames() {
    static const QStringList names = namesOf(secondGroup, std::size(secondGroup));
    return names;
}

} // namespace MCPTools
