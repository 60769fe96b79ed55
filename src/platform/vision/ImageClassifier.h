// Names what a picture shows, in the scene tags' vocabulary, with a confidence of 0 to 1.
// builtIn() gives OpenCV's DNN module over an ONNX model when one and its label list are placed
// in the data folder ("Classifier/model.onnx", "Classifier/labels.txt"), else Haar cascades
// that find faces, people and cat faces. Any thread; implementations lock inside.
#pragma once

#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class ImageClassifier {
  public:
    struct Label {
        QString name; // lower-case words separated by single spaces
        double confidence = 0;
        friend bool operator==(const Label &, const Label &) = default;
    };

    virtual ~ImageClassifier() = default;
    // Names the classifier in cache file names, so tags made by another one are made again.
    virtual QString name() const = 0;
    // Run between the steps of a long classification (each cascade), outside the classifier's
    // lock: background work gives way there to a window that needs the cores.
    using Pause = std::function<void()>;
    // Labels in the classifier's order; empty when the picture cannot be read.
    virtual QList<Label> classify(const QImage &image, const Pause &pause = {}) const = 0;

    // The one the program uses; shared, made on first use.
    static std::shared_ptr<const ImageClassifier> builtIn();
    // The cascade classifier alone; none when opencv-data is not installed. The cascades are
    // read when the first picture is classified.
    static std::shared_ptr<const ImageClassifier> cascades();
    // Whether a cascade classifier has read its cascades yet.
    static bool cascadesLoaded(const ImageClassifier &classifier);
    // The ONNX classifier of a folder holding model.onnx and labels.txt; none without them.
    static std::shared_ptr<const ImageClassifier> onnx(const QString &folder);
};
