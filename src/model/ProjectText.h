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

#include <optional>

namespace ProjectText {

// The envelope {"project": ..., "version": ...} in pieces whose concatenation is the text;
// none when a number is not finite or a record refuses to encode.
std::optional<QByteArrayList> encode(const Project &project, qint64 version,
                                     JsonText::Layout layout);

struct Decoded {
    qint64 version = 0;
    Project project{Project::Empty{}};
};
// None when the text is not a well-formed document of the usual shape.
std::optional<Decoded> decode(const QByteArray &bytes);

} // namespace ProjectText
