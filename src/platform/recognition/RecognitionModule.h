// The code that recognises faces, scenes and speech (OpenCV's detectors and DNN, PocketSphinx)
// lives in a module of its own, opened the first time a picture or a sound is to be recognised:
// its libraries are a good part of what the loader would otherwise bind before the first window
// shows, and most starts never recognise anything. The module is looked for beside the program,
// in the install tree (lib/lumo-k5 beside bin), then in the build tree.
#pragma once

#include "platform/vision/ImageClassifier.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <memory>

// A PocketSphinx decoder over one model, fed 16 kHz mono; an utterance ends at each pause.
class SpeechDecoder {
  public:
    struct Segment {
        int firstFrame = 0; // 100 frames a second, from the first sample fed
        int lastFrame = 0;
        QString word; // as the decoder spells it
    };
    virtual ~SpeechDecoder() = default;
    virtual void feed(const std::int16_t *samples, std::size_t count) = 0;
    // Ends the last utterance; every segment heard, in the order heard.
    virtual QList<Segment> finish() = 0;
};

// What the module offers. Its layout changes with `version`.
struct RecognitionApi {
    static constexpr int currentVersion = 2;
    int version = currentVersion;
    bool (*faceDetectorAvailable)() = nullptr;
    QList<QRectF> (*detectFaces)(const QImage &image) = nullptr;
    std::shared_ptr<const ImageClassifier> (*cascades)() = nullptr;
    bool (*cascadesLoaded)(const ImageClassifier &classifier) = nullptr;
    std::shared_ptr<const ImageClassifier> (*onnx)(const QString &folder) = nullptr;
    // None when the model files cannot be read.
    std::unique_ptr<SpeechDecoder> (*openSpeech)(const QByteArray &hmm, const QByteArray &lm,
                                                 const QByteArray &dict) = nullptr;
};

namespace RecognitionModule {

// The Haar cascades (opencv-data) the built-in classifier reads, and the name it goes by.
inline constexpr const char *cascadeFolder = "/usr/share/opencv4/haarcascades";
inline constexpr const char *cascadeFiles[] = {"haarcascade_frontalface_default.xml",
                                               "haarcascade_fullbody.xml",
                                               "haarcascade_frontalcatface_extended.xml"};
inline constexpr const char *cascadesName = "haar1";

// The module's file name.
inline constexpr const char *fileName = "lumo-k5-recognition.so";
// Opened on the first call (any thread); null when it is missing or does not fit, which is
// reported once on stderr.
const RecognitionApi *api();

} // namespace RecognitionModule

// The module's one entry point.
extern "C" const RecognitionApi *lumo_recognition_api();
