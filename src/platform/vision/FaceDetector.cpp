#include "FaceDetector.h"

#include <QFileInfo>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <memory>
#include <mutex>

namespace {

const char *const cascadePath =
    "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

struct Cascade {
    std::mutex lock; // detectMultiScale keeps scratch state in the classifier
    cv::CascadeClassifier classifier;
    bool loaded = false;
};

Cascade &cascade() {
    // Never destroyed: a worker may still detect while the program exits.
    static Cascade &shared = []() -> Cascade & {
        auto *made = new Cascade;
        made->loaded = QFileInfo(QString::fromLatin1(cascadePath)).isFile() &&
                       made->classifier.load(cascadePath);
        return *made;
    }();
    return shared;
}

} // namespace

bool FaceDetector::isAvailable() { return cascade().loaded; }

QList<QRectF> FaceDetector::detect(const QImage &image) {
    QList<QRectF> faces;
    Cascade &c = cascade();
    if (!c.loaded || image.isNull() || image.width() < 24 || image.height() < 24)
        return faces;
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    const cv::Mat view(grey.height(), grey.width(), CV_8UC1, const_cast<uchar *>(grey.constBits()),
                       size_t(grey.bytesPerLine()));
    cv::Mat equalised;
    cv::equalizeHist(view, equalised);
    // The cascade's own 24-pixel window is the floor; on 320-pixel frames that is a face a
    // little under a tenth of the width.
    const int side = std::max(24, std::min(grey.width(), grey.height()) / 10);
    std::vector<cv::Rect> found;
    {
        std::lock_guard guard(c.lock);
        c.classifier.detectMultiScale(equalised, found, 1.1, 5, 0, cv::Size(side, side));
    }
    const double w = grey.width();
    const double h = grey.height();
    for (const cv::Rect &r : found)
        faces.append(QRectF(r.x / w, r.y / h, r.width / w, r.height / h));
    return faces;
}
