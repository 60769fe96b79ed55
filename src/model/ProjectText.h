// The document's text for large projects: the long lists of a project (clips, assets, ...)
// are written and read a slice at a time on several threads, so neither a whole tree of
// QJsonObjects nor one thread's worth of work stands between the user and the file.
//
// Both give exactly what the plain path gives (Project::toJson written by JsonText, and
// QJsonDocument read into Project::fromJson): the same bytes, the same project. Neither
// words errors: on any failure the caller takes the plain path, which does.
// Any thread; each call uses a few threads of its own.
#pragma once

#include "JsonText.h"
#include "Project.h"

#include <QByteArray>
#include <QByteArrayList>

#include <functional>
#include <optional>

namespace ProjectText {

// Takes the text's pieces in order; false stops the writing.
using Sink = std::function<bool(QByteArray &&)>;
// Hands the envelope {"project": ..., "version": ...} to `sink` in pieces whose
// concatenation is the text, each long list's slices as soon as they and those before them
// are made. False when a number is not finite, a record refuses to encode or the sink
// refuses a piece; the pieces already handed on are then no document.
bool write(const Project &project, qint64 version, JsonText::Layout layout, const Sink &sink);
// The same pieces kept in a list; none when write() would fail.
std::optional<QByteArrayList> encode(const Project &project, qint64 version,
                                     JsonText::Layout layout);

struct Decoded {
    qint64 version = 0;
    Project project{Project::Empty{}};
};
// None when the text is not a well-formed document of the usual shape.
std::optional<Decoded> decode(const QByteArray &bytes);

} // namespace ProjectText
