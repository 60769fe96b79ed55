// What the recognition module's sources give its entry point. Internal to the module.
#pragma once

#include "platform/recognition/RecognitionModule.h"

namespace RecognitionParts {

bool faceDetectorAvailable();
QList<QRectF> detectFaces(const QImage &image);
std::shared_ptr<const ImageClassifier> cascades();
bool cascadesLoaded(const ImageClassifier &classifier);
std::shared_ptr<const ImageClassifier> onnx(const QString &folder);
std::unique_ptr<SpeechDecoder> openSpeech(const QByteArray &hmm, const QByteArray &lm,
                                          const QByteArray &dict);

} // namespace RecognitionParts
