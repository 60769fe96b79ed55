#include "platform/vision/ImageClassifier.h"

#include "platform/AppPaths.h"
#include "platform/recognition/RecognitionModule.h"

#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

#include <mutex>

// The classifiers themselves live in the recognition module.

namespace {

// The cascade classifier as the scene tag store holds it from the first window on: the module
// is opened, and the cascades read, with the first picture.
class LazyCascades final : public ImageClassifier {
  public:
    QString name() const override { return QString::fromLatin1(RecognitionModule::cascadesName); }
    QList<Label> classify(const QImage &image, const Pause &pause = {}) const override {
        const ImageClassifier *c = classifier();
        return c ? c->classify(image, pause) : QList<Label>();
    }
    bool loaded() const {
        std::lock_guard guard(m_lock);
        const RecognitionApi *api = RecognitionModule::api();
        return m_made && m_classifier && api && api->cascadesLoaded(*m_classifier);
    }

  private:
    const ImageClassifier *classifier() const {
        std::lock_guard guard(m_lock);
        if (!m_made) {
            m_made = true;
            if (const RecognitionApi *api = RecognitionModule::api())
                m_classifier = api->cascades();
        }
        return m_classifier.get();
    }

    mutable std::mutex m_lock;
    mutable bool m_made = false;
    mutable std::shared_ptr<const ImageClassifier> m_classifier;
};

} // namespace

std::shared_ptr<const ImageClassifier> ImageClassifier::cascades() {
    const QString folder = QString::fromLatin1(RecognitionModule::cascadeFolder);
    for (const char *file : RecognitionModule::cascadeFiles)
        if (QFileInfo(folder + u'/' + QLatin1StringView(file)).isFile())
            return std::make_shared<LazyCascades>();
    return nullptr;
}

bool ImageClassifier::cascadesLoaded(const ImageClassifier &classifier) {
    const auto *lazy = dynamic_cast<const LazyCascades *>(&classifier);
    return lazy && lazy->loaded();
}

std::shared_ptr<const ImageClassifier> ImageClassifier::onnx(const QString &folder) {
    // Most folders hold no model: the module is not opened for them.
    if (!QFileInfo(folder + u"/model.onnx"_s).isFile())
        return nullptr;
    const RecognitionApi *api = RecognitionModule::api();
    return api ? api->onnx(folder) : nullptr;
}

std::shared_ptr<const ImageClassifier> ImageClassifier::builtIn() {
    static const std::shared_ptr<const ImageClassifier> shared = [] {
        if (auto model = onnx(AppPaths::folder(AppPaths::Kind::data, u"Classifier"_s)))
            return model;
        return cascades();
    }();
    return shared;
}
