// The vision half of the recognition module: OpenCV's Haar cascades and DNN.
#include "platform/recognition/module/RecognitionParts.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <opencv2/core/utility.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>

using namespace Qt::Literals::StringLiterals;

namespace {

// Detection runs for background work (analysis, scene tags) on threads of a lower priority.
// OpenCV would hand its parallel parts to its shared worker threads, which keep the priority
// of the thread that first started them (often playback's): the detection would then take
// the cores at the interface's priority. Inside a parallel region OpenCV runs nested regions
// on the calling thread, so a region of one part keeps the whole detection on the caller.
template <typename Work> void onCallingThread(const Work &work) {
    cv::parallel_for_(cv::Range(0, 1), [&](const cv::Range &) { work(); });
}

const char *const cascadePath =
    "/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml";

struct FaceCascade {
    std::mutex lock; // detectMultiScale keeps scratch state in the classifier
    cv::CascadeClassifier classifier;
    bool loaded = false;
};

FaceCascade &faceCascade() {
    // Never destroyed: a worker may still detect while the program exits.
    static FaceCascade &shared = []() -> FaceCascade & {
        auto *made = new FaceCascade;
        made->loaded = QFileInfo(QString::fromLatin1(cascadePath)).isFile() &&
                       made->classifier.load(cascadePath);
        return *made;
    }();
    return shared;
}

const QString cascadeFolder = QString::fromLatin1(RecognitionModule::cascadeFolder);

cv::Mat grayOf(const QImage &image) {
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    cv::Mat view(gray.height(), gray.width(), CV_8UC1, const_cast<uchar *>(gray.constBits()),
                 size_t(gray.bytesPerLine()));
    cv::Mat out;
    cv::equalizeHist(view, out);
    return out;
}

// Detections of one cascade: a label per cascade, its confidence growing with the number of
// overlapping detections that agree (the cascade's own measure of strength).
class CascadeClassifier final : public ImageClassifier {
  public:
    struct Cascade {
        QString label;
        std::unique_ptr<cv::CascadeClassifier> detector;
        int minNeighbours = 4;
    };

    QString name() const override { return QString::fromLatin1(RecognitionModule::cascadesName); }

    QList<Label> classify(const QImage &image, const Pause &pause = {}) const override {
        QList<Label> labels;
        if (image.isNull())
            return labels;
        const cv::Mat gray = grayOf(image);
        const double area = double(gray.cols) * gray.rows;
        {
            std::lock_guard guard(m_lock);
            loadCascades();
        }
        const auto add = [&](const QString &label, double confidence) {
            const auto it = std::find_if(labels.begin(), labels.end(),
                                         [&](const Label &l) { return l.name == label; });
            if (it == labels.end())
                labels.append({label, confidence});
            else
                it->confidence = std::max(it->confidence, confidence);
        };
        // Read once and never changed after: the list needs no lock, the detectors do.
        for (const Cascade &c : m_cascades) {
            // A cascade takes tens of milliseconds on a frame; a picture takes several.
            if (pause && &c != &m_cascades.front())
                pause();
            std::vector<cv::Rect> found;
            std::vector<int> neighbours;
            const int side = std::max(24, std::min(gray.cols, gray.rows) / 12);
            {
                std::lock_guard guard(m_lock);
                onCallingThread([&] {
                    c.detector->detectMultiScale(gray, found, neighbours, 1.1, c.minNeighbours, 0,
                                                 cv::Size(side, side));
                });
            }
            for (size_t i = 0; i < found.size(); ++i) {
                const double confidence =
                    std::min(0.95, 0.3 + 0.05 * double(neighbours.size() > i ? neighbours[i] : 0));
                add(c.label, confidence);
                // A face filling a good part of the frame is someone filming themselves.
                if (c.label == u"people"_s && c.minNeighbours >= 5 &&
                    double(found[i].area()) >= 0.08 * area)
                    add(u"selfie"_s, confidence);
            }
        }
        std::stable_sort(labels.begin(), labels.end(), [](const Label &a, const Label &b) {
            return a.confidence > b.confidence;
        });
        return labels;
    }

    // Whether any cascade file is there. The cascades themselves are read on the first
    // picture: several megabytes of XML that the start of the program must not wait for.
    bool find() {
        for (const auto &row : table) {
            const QString path = cascadeFolder + u'/' + QLatin1StringView(row.file);
            if (QFileInfo(path).isFile())
                m_files.push_back({QString::fromUtf16(row.label), path, row.minNeighbours});
        }
        return !m_files.empty();
    }
    bool loaded() const {
        std::lock_guard guard(m_lock);
        return m_loaded;
    }

  private:
    struct File {
        QString label;
        QString path;
        int minNeighbours;
    };
    struct Row {
        const char *file;
        const char16_t *label;
        int minNeighbours;
    };
    static constexpr Row table[] = {
        {RecognitionModule::cascadeFiles[0], u"people", 5},
        {RecognitionModule::cascadeFiles[1], u"people", 4},
        {RecognitionModule::cascadeFiles[2], u"cat", 5},
    };

    // Under m_lock.
    void loadCascades() const {
        if (m_loaded)
            return;
        m_loaded = true;
        for (const File &f : m_files) {
            auto detector = std::make_unique<cv::CascadeClassifier>();
            if (detector->load(f.path.toStdString()))
                m_cascades.push_back({f.label, std::move(detector), f.minNeighbours});
        }
    }

    std::vector<File> m_files;
    mutable std::vector<Cascade> m_cascades;
    mutable bool m_loaded = false;
    mutable std::mutex m_lock;
};

class OnnxClassifier final : public ImageClassifier {
  public:
    QString name() const override { return u"onnx-"_s + m_stamp; }

    QList<Label> classify(const QImage &image, const Pause & = {}) const override {
        QList<Label> labels;
        if (image.isNull())
            return labels;
        const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
        const cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar *>(rgb.constBits()),
                           size_t(rgb.bytesPerLine()));
        const cv::Mat blob = cv::dnn::blobFromImage(view, 1.0 / 255.0, cv::Size(224, 224),
                                                    cv::Scalar(), false, true);
        cv::Mat out;
        {
            std::lock_guard guard(m_lock);
            m_net.setInput(blob);
            onCallingThread([&] { out = m_net.forward().reshape(1, 1); });
        }
        out.convertTo(out, CV_64F);
        // Scores that are not probabilities yet go through a softmax.
        double low = 0, high = 0;
        cv::minMaxLoc(out, &low, &high);
        if (low < 0 || high > 1) {
            cv::Mat e;
            cv::exp(out - high, e);
            out = e / cv::sum(e)[0];
        }
        for (int i = 0; i < out.cols && i < m_labels.size(); ++i)
            if (out.at<double>(0, i) >= 0.2)
                labels.append({m_labels[i], out.at<double>(0, i)});
        std::stable_sort(labels.begin(), labels.end(), [](const Label &a, const Label &b) {
            return a.confidence > b.confidence;
        });
        return labels;
    }

    bool load(const QString &folder) {
        const QString model = folder + u"/model.onnx"_s;
        QFile labels(folder + u"/labels.txt"_s);
        if (!QFileInfo(model).isFile() || !labels.open(QIODevice::ReadOnly | QIODevice::Text))
            return false;
        for (const QByteArray &line : labels.readAll().split('\n'))
            m_labels.append(QString::fromUtf8(line).trimmed().toLower().replace(u'_', u' '));
        try {
            m_net = cv::dnn::readNetFromONNX(model.toStdString());
        } catch (const cv::Exception &) {
            return false;
        }
        const QFileInfo info(model);
        m_stamp = QString::number(info.size(), 36) + u'-' +
                  QString::number(info.lastModified().toSecsSinceEpoch(), 36);
        return !m_net.empty();
    }

  private:
    mutable cv::dnn::Net m_net;
    QStringList m_labels;
    QString m_stamp;
    mutable std::mutex m_lock;
};

} // namespace

namespace RecognitionParts {

bool faceDetectorAvailable() { return faceCascade().loaded; }

QList<QRectF> detectFaces(const QImage &image) {
    QList<QRectF> faces;
    FaceCascade &c = faceCascade();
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
        onCallingThread([&] {
            c.classifier.detectMultiScale(equalised, found, 1.1, 5, 0, cv::Size(side, side));
        });
    }
    const double w = grey.width();
    const double h = grey.height();
    for (const cv::Rect &r : found)
        faces.append(QRectF(r.x / w, r.y / h, r.width / w, r.height / h));
    return faces;
}

std::shared_ptr<const ImageClassifier> cascades() {
    auto c = std::make_shared<CascadeClassifier>();
    if (!c->find())
        return nullptr;
    return c;
}

bool cascadesLoaded(const ImageClassifier &classifier) {
    const auto *c = dynamic_cast<const CascadeClassifier *>(&classifier);
    return c && c->loaded();
}

std::shared_ptr<const ImageClassifier> onnx(const QString &folder) {
    auto c = std::make_shared<OnnxClassifier>();
    if (!c->load(folder))
        return nullptr;
    return c;
}

} // namespace RecognitionParts
