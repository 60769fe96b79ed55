// Turns a project's captions into what is shown: each captioned clip's transcript words placed
// on the timeline through its source range and speed, with the media's word corrections, cut
// into phrases at pauses and sentence ends and into blocks by length and duration. Derived on
// demand, never stored. Pure; any thread.
#pragma once

#include "media/Transcript.h"
#include "model/Project.h"

#include <QList>
#include <QUuid>

#include <functional>
#include <optional>

class MediaStore;

namespace CaptionLayout {

inline constexpr int maxCharacters = 26;   // per block before a phrase is cut
inline constexpr double maxDuration = 2.6; // seconds per block before a phrase is cut
inline constexpr double pauseGap = 0.5;    // seconds of silence that start a new phrase

// The blocks of one clip in time order; every block carries the clip's id and `assetID`.
QList<CaptionBlock> blocks(const Clip &clip, const QUuid &assetID,
                           const QList<Transcript::Word> &words, const QList<CaptionFix> &fixes);

using TranscriptLookup = std::function<std::optional<Transcript>(const MediaAsset &)>;

// The blocks of every captioned clip, sorted by start, an earlier block cut to the start of the
// next one that overlaps it (but shown at least 0.05 s). Clips without a transcript have none.
QList<CaptionBlock> captionBlocks(const Project &project, const TranscriptLookup &transcript);

// The media store's transcripts: a handoff package's first, else a made one; never waits.
TranscriptLookup storeLookup(const MediaStore &media);

// The number of user-perceived characters of a text.
int characterCount(const QString &text);

} // namespace CaptionLayout
