// The local command for captions: turning the caption track on for the clips that talk, or
// taking it off. The matchers and the planner are pure; `captionSpeech` edits an open model
// after waiting for transcripts, on the main thread.
#pragma once

#include "magic/LocalOutcome.h"
#include "magic/MagicMention.h"
#include "render/CaptionLayout.h"

#include <QString>

#include <qcoro/qcorotask.h>

class EditorModel;

namespace LocalCaptions {

bool asksToRemove(const QString &request);
bool handles(const QString &request, const Project &project);
bool wantsCaptions(const QString &request);
IDSet targets(const MagicPointers &pointers, const Project &project);
LocalPointed::Outcome plan(const QString &request, const MagicPointers &pointers,
                           const Project &project,
                           const CaptionLayout::TranscriptLookup &transcript);

// Seconds each transcript is waited for.
inline constexpr double transcriptLimit = 60;

// Waits, one after the other, for the transcripts of `ids`' media that have sound files.
QCoro::Task<void> waitForTranscripts(EditorModel &model, const Project &project, IDSet ids);

// Turns captions on for every talking clip of the model's project as part of its latest undo
// step, after waiting for their transcripts; returns the sentence.
QCoro::Task<QString> captionSpeech(EditorModel &model);

} // namespace LocalCaptions
