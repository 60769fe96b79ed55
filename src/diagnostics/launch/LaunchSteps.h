// The scenarios the launch chain hands over to. Each runs on the main thread against the
// chain's model, writes its lines to standard error and returns to the chain; the loop probe
// ends the process instead. The imports of the handoff and captions tests start their
// scenarios from their completions, so those are not awaited by the chain.
#pragma once

#include "diagnostics/launch/MediaScenarioText.h"
#include "model/MediaAsset.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class EditorModel;
class ImageClassifier;

namespace Launch {

// Measuring probes.
QCoro::Task<> runLoopProbe(QPointer<EditorModel> model, QStringList arguments);
QCoro::Task<> runScrubProbe(QPointer<EditorModel> model, QStringList arguments); // then seeks
QCoro::Task<> countFilmstripFrames(QPointer<EditorModel> model);

// Media understanding on one file.
QCoro::Task<> runScenesStep(QPointer<EditorModel> model, QString path);
// The tagger's direct entry points on `path` with `classifier` (none: no classifier is
// installed). Any thread; blocks while frames are read.
SceneReport readScenes(const QString &path, std::shared_ptr<const ImageClassifier> classifier);
QCoro::Task<> runTranscriptionStep(QPointer<EditorModel> model, QString path);

// Scenarios that follow an import of their file.
QCoro::Task<> runHandoffScenario(QPointer<EditorModel> model, QList<MediaAsset> assets,
                                 QStringList arguments);
QCoro::Task<> runCaptionsScenario(QPointer<EditorModel> model, QList<MediaAsset> assets,
                                  QStringList arguments, qsizetype switchIndex);

// Writes "<switch> SKIP needs <what>, not built yet" for a step whose scenario is missing.
void writeNotBuilt(const QString &switchText, const QString &what);

} // namespace Launch
