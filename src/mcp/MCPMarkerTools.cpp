// set_marker, delete_markers and set_in_out: one change edit each, answered from the project
// after the edit.
#include "mcp/MCPToolBodies.h"

#include "editor/EditorModel.h"
#include "mcp/MCPAnswers.h"
#include "mcp/MCPDescriptions.h"
#include "mcp/MCPReaders.h"
#include "mcp/MCPToolError.h"

#include <QJsonObject>

namespace MCPTools {

namespace {

// Gives none when no color argument is present, and accepts a text only when it round-trips
// exactly through tintFromRaw and rawValue. Anything else throws, naming every tint in allTints as
// its rawValue, joined with ", ".
std::optional<Marker::Tint> markerTint(const QJsonObject &arguments) {
    const auto text = string(QStringLiteral("color"), arguments);
    if (!text)
        return std::nullopt;
    if (const auto tint = Marker::tintFromRaw(*text); tint && Marker::rawValue(*tint) == *text)
        return tint;
    QStringList names;
    for (Marker::Tint tint : Marker::allTints)
        names.append(Marker::rawValue(tint));
    throw MCPToolError{QStringLiteral("color is ") + names.join(QStringLiteral(", ")) + u'.'};
}

// Overwrites only the fields that were given, on the first marker with that id. With no marker
// list or no match, the project is left as it was.
void updateMarker(Project &p, const QUuid &id, std::optional<double> time,
                  std::optional<QString> name, std::optional<Marker::Tint> tint) {
    if (!p.markers)
        return;
    for (qsizetype i = 0; i < p.markers->size(); ++i) {
        if (p.markers->at(i).id != id)
            continue;
        Marker &m = p.markers->edit(i);
        if (time)
            m.time = *time;
        if (name)
            m.name = *name;
        if (tint)
            m.tint = *tint;
        return;
    }
}

// Removes every marker whose id is in the set. An emptied list is reset to none rather than kept
// empty, the same state that setMarker's change fills with emplace.
void removeMarkers(Project &p, const QSet<QUuid> &ids) {
    if (!p.markers)
        return;
    p.markers->removeIf([&](const Marker &m) { return ids.contains(m.id); });
    if (p.markers->isEmpty())
        p.markers.reset();
}

// A missing time becomes JSON null.
QJsonValue timeValue(std::optional<double> t) { return t ? decimal(*t) : QJsonValue(); }

} // namespace

// With marker_id, changes that existing marker; without it, adds a new one, which needs time.
// newID is made once outside the build, so a build run again after a wait reuses the same id.
// target is shared by the build and answer closures so the answer can find the marker in the
// project after the edit.
void setMarker(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    const QUuid newID = QUuid::createUuid();
    // The id the edit ends up naming; the build may run again after a wait.
    auto target = std::make_shared<QUuid>();
    throughGate(
        c,
        [args, newID, target](const Project &p) {
            // Color, time and name are read before the marker lookup, so a bad color throws even
            // when marker_id names no marker.
            const auto tint = markerTint(args);
            const auto time = frameTime(QStringLiteral("time"), args, p);
            const auto name = string(QStringLiteral("name"), args);
            if (const auto wanted = string(QStringLiteral("marker_id"), args)) {
                // The given id is upper-cased before comparing with uuidText, so a lower-case id
                // still matches an upper-case uuidText. The loop does not stop at a match, so with
                // duplicates the last in sorted order wins.
                const QString upper = wanted->toUpper();
                std::optional<QUuid> found;
                for (const Marker &m : p.sortedMarkers())
                    if (uuidText(m.id) == upper)
                        found = m.id;
                if (!found)
                    throw MCPToolError{QStringLiteral("No marker ") + *wanted +
                                       QStringLiteral("; get_project lists them.")};
                *target = *found;
                // The change looks the id up again when it is applied. If the marker is gone by
                // then, updateMarker does nothing and the answer throws "didn't stick".
                const QUuid id = *found;
                return QList<MagicEdit>{
                    MagicEdit::change(std::nullopt, QStringLiteral("Marker"),
                                      [=](Project &q) { updateMarker(q, id, time, name, tint); })};
            }
            if (!time)
                throw MCPToolError{QStringLiteral("time is needed for a new marker.")};
            Marker marker;
            marker.id = newID;
            marker.time = *time;
            // The default name counts the existing markers: with 2 markers it is "Marker 3", with
            // none "Marker 1". After deletions such names can repeat.
            marker.name = name.value_or(
                QStringLiteral("Marker %1").arg(p.markers ? p.markers->size() + 1 : 1));
            marker.tint = tint.value_or(Marker::Tint::yellow);
            *target = newID;
            return QList<MagicEdit>{
                MagicEdit::change(std::nullopt, QStringLiteral("Marker"), [marker](Project &q) {
                    if (!q.markers)
                        q.markers.emplace();
                    q.markers->append(marker);
                })};
        },
        [c, target] {
            // Reads the project after the edit, with the draft, and reports the marker whose id is
            // in target.
            const Project after = currentProject(c.model, c.draft.get());
            for (const Marker &m : after.sortedMarkers()) {
                if (m.id != *target)
                    continue;
                return jsonText(QJsonObject{{QStringLiteral("id"), uuidText(m.id)},
                                            {QStringLiteral("time"), decimal(m.time)},
                                            {QStringLiteral("name"), m.name},
                                            {QStringLiteral("color"), Marker::rawValue(m.tint)}});
            }
            throw MCPToolError{QStringLiteral("The marker didn't stick.")};
        },
        done);
}

// all: true collects every marker id. Otherwise marker_ids must be an array holding only strings;
// a non-array or any non-string entry leaves the set empty. all: true on a project with no markers
// also ends in the "Give marker_ids" error.
void deleteMarkers(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    throughGate(
        c,
        [args](const Project &p) {
            QSet<QUuid> ids;
            if (boolean(QStringLiteral("all"), args).value_or(false)) {
                for (const Marker &m : p.sortedMarkers())
                    ids.insert(m.id);
            } else {
                const QJsonValue list = args.value(QStringLiteral("marker_ids"));
                const QJsonArray texts = list.toArray();
                const bool allStrings =
                    list.isArray() && std::all_of(texts.begin(), texts.end(),
                                                  [](const QJsonValue &v) { return v.isString(); });
                if (allStrings)
                    for (const QUuid &id : clipIDs(texts))
                        ids.insert(id);
            }
            if (ids.isEmpty())
                throw MCPToolError{QStringLiteral("Give marker_ids, or all: true.")};
            // Ids that match no marker are simply not removed; the answer only counts what is
            // left.
            return QList<MagicEdit>{
                MagicEdit::change(std::nullopt, QStringLiteral("Markers"),
                                  [ids](Project &q) { removeMarkers(q, ids); })};
        },
        [c] {
            const qsizetype left = currentProject(c.model, c.draft.get()).sortedMarkers().size();
            // 1 gives "1 marker left.", while 0 or 2 take the plural "s".
            return text(QStringLiteral("%1 marker%2 left.")
                            .arg(left)
                            .arg(left == 1 ? QString() : QStringLiteral("s")));
        },
        done);
}

void setInOut(const ToolCall &c, const Done &done) {
    const QJsonObject args = c.arguments;
    // With clear: true, any in or out arguments are ignored and both points are reset.
    if (boolean(QStringLiteral("clear"), args).value_or(false)) {
        throughGate(
            c,
            [](const Project &) {
                return QList<MagicEdit>{
                    MagicEdit::change(std::nullopt, QStringLiteral("Clear in/out"), [](Project &q) {
                        q.inPoint.reset();
                        q.outPoint.reset();
                    })};
            },
            [] { return text(QStringLiteral("No in/out range.")); }, done);
        return;
    }
    throughGate(
        c,
        [args](const Project &p) {
            const auto in = frameTime(QStringLiteral("in"), args, p);
            const auto out = frameTime(QStringLiteral("out"), args, p);
            if (!in && !out)
                throw MCPToolError{QStringLiteral("Give in and/or out, or clear: true.")};
            // When both are given, out must be strictly later: in 5 with out 5 is refused.
            if (in && out && !(*in < *out))
                throw MCPToolError{QStringLiteral("out has to be after in.")};
            return QList<MagicEdit>{
                MagicEdit::change(std::nullopt, QStringLiteral("In/out"), [in, out](Project &q) {
                    // A single new point that crosses the existing other point removes that other
                    // point. For example, in 10 with an existing out of 8 resets out and leaves
                    // only in. When both are given they are already ordered, so neither reset
                    // fires.
                    if (in) {
                        q.inPoint = *in;
                        if (q.outPoint && *in >= *q.outPoint)
                            q.outPoint.reset();
                    }
                    if (out) {
                        q.outPoint = *out;
                        if (q.inPoint && *out <= *q.inPoint)
                            q.inPoint.reset();
                    }
                })};
        },
        [c] {
            // When inOutRange gives none, both in and out are answered as null.
            const auto range = currentProject(c.model, c.draft.get()).inOutRange();
            return jsonText(
                QJsonObject{{QStringLiteral("in"),
                             timeValue(range ? std::optional(range->lower) : std::nullopt)},
                            {QStringLiteral("out"),
                             timeValue(range ? std::optional(range->upper) : std::nullopt)}});
        },
        done);
}

} // namespace MCPTools
