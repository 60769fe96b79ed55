// What search_media answers: library items by what their scene tags show and what their
// transcripts say, from what media understanding has already made. Pure over the lookups it is
// given; any thread.
#pragma once

#include "media/SceneTags.h"
#include "media/Transcript.h"
#include "model/MediaAsset.h"

#include <QJsonObject>
#include <QList>

#include <functional>
#include <optional>

namespace MCPTools {

struct MediaSearchSources {
    std::function<std::optional<SceneTags>(const MediaAsset &)> tags;
    std::function<std::optional<Transcript>(const MediaAsset &)> transcript;
};

// The answer object {"found", "times", "note"?}; "Give shows and/or said." when both are empty.
QJsonObject searchMedia(const QString &shows, const QString &said, const QList<MediaAsset> &library,
                        const MediaSearchSources &sources);

} // namespace MCPTools
