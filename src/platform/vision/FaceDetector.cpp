/*
 * Hands face detection to the recognition module; without one it reports unavailable and finds no
 * faces.
 */
#include "FaceDetector.h"

#include "platform/recognition/RecognitionModule.h"

bool FaceDetector::isAvailable() {
    const RecognitionApi *api = RecognitionModule::api();
    return api && api->faceDetectorAvailable();
}

QList<QRectF> FaceDetector::detect(const QImage &image) {
    const RecognitionApi *api = RecognitionModule::api();
    return api ? api->detectFaces(image) : QList<QRectF>();
}
