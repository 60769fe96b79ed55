// Recognition (OpenCV's detectors and DNN, PocketSphinx) lives in a module opened on first use:
// a program linked to the media store, as this test program is, binds none of those libraries
// at its start, and the first face detection opens the module.
#include "platform/recognition/RecognitionModule.h"
#include "platform/vision/FaceDetector.h"
#include "platform/vision/ImageClassifier.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <ctime>
#include <future>
#include <thread>
#include <unistd.h>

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

// Processor time of every thread of this process but `except`, in milliseconds.
double otherThreadsMs(pid_t except) {
    double total = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (tid.toInt() == except)
            continue;
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toDouble() / 1e6;
    }
    return total;
}

double threadMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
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

// Detection serves background work, which runs on threads of a lower priority: none of it may
// move to OpenCV's shared workers, which keep the priority of whoever started them. Measured in
// a child of its own, where no other test's threads are at work.
TEST(RecognitionModule, DetectionWorksOnTheCallingThreadOnly) {
    if (!qEnvironmentVariableIsSet("LUMO_DETECTION_CHILD")) {
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("LUMO_DETECTION_CHILD"), QStringLiteral("1"));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(
            QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget(),
            {QStringLiteral("--gtest_filter=RecognitionModule.") +
             QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name())});
        ASSERT_TRUE(child.waitForFinished(300000));
        const QByteArray output = child.readAll();
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    const auto classifier = ImageClassifier::cascades();
    ASSERT_TRUE(classifier) << "opencv-data's cascades are missing";
    ASSERT_TRUE(FaceDetector::isAvailable());
    // Noise makes the cascades look everywhere: long enough work to be shared out.
    QImage picture(1280, 720, QImage::Format_RGB32);
    QRandomGenerator random(7);
    for (int y = 0; y < picture.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(picture.scanLine(y));
        for (int x = 0; x < picture.width(); ++x)
            line[x] = random.generate() | 0xff000000u;
    }
    // Once first, so the module's opening and the cascades' reading are not counted.
    FaceDetector::detect(picture.scaled(320, 180));
    double callerMs = 0;
    double othersMs = 0;
    std::thread caller([&] {
        const pid_t self = gettid();
        const double othersBefore = otherThreadsMs(self);
        const double before = threadMs();
        for (int i = 0; i < 2; ++i) {
            FaceDetector::detect(picture);
            classifier->classify(picture);
        }
        callerMs = threadMs() - before;
        othersMs = otherThreadsMs(self) - othersBefore;
    });
    caller.join();
    ASSERT_GT(callerMs, 0);
    EXPECT_LT(othersMs, callerMs / 4)
        << "caller " << callerMs << " ms, others " << othersMs << " ms";
}

// Scene tags classify at a low priority, giving way while a tab comes to the front: they pause
// between the cascades, each tens of milliseconds on a frame, and hold none of them meanwhile.
TEST(RecognitionModule, ClassifyingPausesBetweenTheCascadesHoldingNone) {
    const auto classifier = ImageClassifier::cascades();
    ASSERT_TRUE(classifier) << "opencv-data's cascades are missing";
    int installed = 0;
    for (const char *file : RecognitionModule::cascadeFiles)
        installed += QFileInfo(QDir(QString::fromLatin1(RecognitionModule::cascadeFolder))
                                   .filePath(QString::fromLatin1(file)))
                         .isFile();
    QImage picture(320, 180, QImage::Format_RGB32);
    picture.fill(Qt::gray);
    int pauses = 0;
    int othersDone = 0;
    std::vector<std::future<void>> others;
    classifier->classify(picture, [&] {
        ++pauses;
        // Another classification meanwhile runs through every cascade.
        others.push_back(std::async(std::launch::async, [&] { classifier->classify(picture); }));
        othersDone += others.back().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    });
    EXPECT_EQ(pauses, installed - 1);
    EXPECT_EQ(othersDone, pauses);
}
