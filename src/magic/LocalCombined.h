// One request that asks for several local commands at once ("add @beach at the end and add
// captions and a title"): the split into parts and one plan that runs them one after the other
// on a working copy, so each part sees what the earlier ones did. Main thread.
#pragma once

#include "magic/LocalOutcome.h"
#include "magic/MagicMention.h"
#include "render/CaptionLayout.h"

#include <QList>
#include <QString>

#include <functional>

#include <qcoro/qcorotask.h>

class EditorModel;

namespace LocalCombined {

enum class Part { add, title, captions };

QList<Part> split(const QString &request, const Project &project);

// The parts planned over `project`, with `transcript` for the captions part.
LocalPointed::Outcome planParts(const QList<Part> &parts, const QString &request,
                                const QString &typed, const MagicPointers &pointers,
                                const Project &project,
                                const CaptionLayout::TranscriptLookup &transcript);

// The media store's transcript of an asset.
CaptionLayout::TranscriptLookup transcript(EditorModel &model);

// The same over the model's project, waiting for the captions part's transcripts (calling
// `listening` once first) before planning it.
QCoro::Task<LocalPointed::Outcome> plan(QList<Part> parts, QString request, QString typed,
                                        MagicPointers pointers, EditorModel &model,
                                        std::function<void()> listening);

} // namespace LocalCombined
