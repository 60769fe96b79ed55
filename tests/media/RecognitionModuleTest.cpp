// Recognition (OpenCV's detectors and DNN, PocketSphinx) lives in a module opened on first use:
// a program linked to the media store, as this test program is, binds none of those libraries
// at its start, and the first face detection opens the module.
#include "platform/recognition/RecognitionModule.h"
#include "platform/vision/FaceDetector.h"
#include "platform/vision/ImageClassifier.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>

namespace {

QStringList neededLibraries(const QString &program) {
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"), {QStringLiteral("-d"), program});
    if (!readelf.waitForFinished(30000))
        return {};
    QStringList names;
    static const QRegularExpression needed(QStringLiteral("\\(NEEDED\\).*\\[(.+)\\]"));
    for (const QString &line : QString::fromLocal8Bit(readelf.readAllStandardOutput()).split('\n'))
        if (const auto m = needed.match(line); m.hasMatch())
            names << m.captured(1);
    return names;
}

bool moduleMapped() {
    QFile maps(QStringLiteral("/proc/self/maps"));
    return maps.open(QIODevice::ReadOnly) &&
           maps.readAll().contains(QByteArray(RecognitionModule::fileName));
}

} // namespace

TEST(RecognitionModule, NoRecognitionLibraryIsBoundAtTheStart) {
    // Named by its own path: readelf would read its own /proc/self/exe.
    const QStringList needed =
        neededLibraries(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
    ASSERT_TRUE(needed.contains(QStringLiteral("libc.so.6"))) << needed.join(' ').toStdString();
    for (const QString &name : needed)
        for (const char *heavy : {"pocketsphinx", "sphinxbase", "opencv_dnn", "opencv_objdetect"})
            EXPECT_FALSE(name.contains(QLatin1StringView(heavy))) << name.toStdString();
}

TEST(RecognitionModule, TheFirstDetectionOpensTheModule) {
    // The scene tag store's classifier is made as the first window opens, without the module.
    const auto classifier = ImageClassifier::cascades();
    ASSERT_TRUE(classifier) << "opencv-data's cascades are missing";
    EXPECT_EQ(classifier->name(), QStringLiteral("haar1"));
    ASSERT_TRUE(FaceDetector::isAvailable());
    EXPECT_TRUE(moduleMapped());
    ASSERT_NE(RecognitionModule::api(), nullptr);
    QImage picture(96, 64, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    EXPECT_TRUE(FaceDetector::detect(picture).isEmpty());
}
