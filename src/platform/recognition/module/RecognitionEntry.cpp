/*
 * Builds the module's table of entry points, each pointing into RecognitionParts.
 */
#include "platform/recognition/module/RecognitionParts.h"

extern "C" __attribute__((visibility("default"))) const RecognitionApi *lumo_recognition_api() {
    // Built once on the first call; version keeps its default of currentVersion, the value the
    // loader compares.
    static const RecognitionApi api = [] {
        RecognitionApi a;
        a.faceDetectorAvailable = RecognitionParts::faceDetectorAvailable;
        a.detectFaces = RecognitionParts::detectFaces;
        a.cascades = RecognitionParts::cascades;
        a.cascadesLoaded = RecognitionParts::cascadesLoaded;
        a.onnx = RecognitionParts::onnx;
        a.openSpeech = RecognitionParts::openSpeech;
        return a;
    }();
    // A pointer to a static, valid as long as the module stays loaded.
    return &api;
}
