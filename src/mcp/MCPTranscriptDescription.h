// What get_transcript hands an agent once a file's transcript exists: the item's identity and
// length, then either that nobody talks in it, or its sentences and pauses with their times in
// the file and, when asked, every word's times. Pure; any thread.
#pragma once

#include "media/Transcript.h"
#include "model/MediaAsset.h"

#include <QJsonObject>
#include <QList>

namespace MCPTools {

// Silences of at least 0.5 s between stretches of speech (words within 0.45 s of each other
// join a stretch), also before the first and after the last, up to `duration`.
QList<Transcript::Range> pauses(const Transcript &transcript, double duration);

QJsonObject describeTranscript(const Transcript &transcript, const MediaAsset &asset, bool words);

} // namespace MCPTools
