// The quick reader of large documents must read exactly what the JSON tree reads: whatever it
// accepts, the tree accepts too, into the same project.
#include "FuzzTarget.h"

#include "model/JsonCoding.h"
#include "model/ProjectText.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

LUMO_FUZZ_TARGET(project_text) {
    const QByteArray bytes = Fuzz::bytes(data, size);
    const auto quick = ProjectText::decode(bytes);
    if (!quick)
        return 0;
    QJsonParseError parseError;
    const QJsonDocument tree = QJsonDocument::fromJson(bytes, &parseError);
    FUZZ_CHECK(parseError.error == QJsonParseError::NoError);
    FUZZ_CHECK(tree.isObject());
    try {
        const json::Reader envelope(QJsonValue(tree.object()), "document"_L1);
        FUZZ_CHECK(envelope.integer("version"_L1) == quick->version);
        FUZZ_CHECK(Project::fromJson(envelope.object("project"_L1)) == quick->project);
    } catch (const json::CodingError &) {
        FUZZ_CHECK(!"the tree refused what the quick reader accepted");
    }
    return 0;
}
