/*
 * Runs two media scenarios at launch and prints each result as one line on standard error. The
 * first tags the scenes of a video with the built-in image classifier, and the second hears its
 * speech with the built-in transcript engine. Each step turns the path into an absolute one and
 * hands the blocking work to a work-pool thread. It then awaits that work on the coroutine and
 * formats the result with a text helper. Neither step uses the editor model it is passed.
 */
#include "diagnostics/ReportLine.h"
#include "diagnostics/launch/LaunchSteps.h"
#include "diagnostics/launch/MediaScenarioText.h"
#include "media/SceneTagStore.h"
#include "media/Transcripts.h"
#include "platform/WorkPool.h"
#include "platform/av/AvAsset.h"
#include "platform/vision/ImageClassifier.h"

#include <QCoro/QCoroFuture>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

using namespace Qt::StringLiterals;

namespace Launch {

namespace {

// The locale the built-in engine hears for the chosen speech language (as the transcript
// store picks it), or none when it cannot.
std::optional<QString> hearingLocale(const Transcripts::Engine &engine) {
    // Any missing engine hook, or an engine that reports itself unavailable, yields no locale.
    // `available` is tested for presence before it is called.
    if (!engine.available || !engine.available() || !engine.supportedLocale)
        return std::nullopt;
    const std::optional<QString> stored = Transcripts::storedLanguage();
    // A stored language that is empty counts as none, so the system locale's name is used instead.
    // An empty name or the bare C locale then falls back to en_US.
    QString chosen = stored && !stored->isEmpty() ? *stored : QLocale::system().name();
    if (chosen.isEmpty() || chosen == u"C"_s)
        chosen = u"en_US"_s;
    return engine.supportedLocale(chosen);
}

Transcripts::Heard hear(const QString &path) {
    const Transcripts::Engine engine = Transcripts::builtInEngine();
    const std::optional<QString> locale = hearingLocale(engine);
    // A missing locale or missing hear hook gives a result of kind unsupported, not an error, so
    // the report line still prints.
    if (!locale || !engine.hear) {
        Transcripts::Heard unsupported;
        unsupported.kind = Transcripts::Heard::Kind::unsupported;
        return unsupported;
    }
    // Nothing here keeps the cancel token, so this call never cancels the hearing itself.
    return engine.hear(path, *locale, std::make_shared<ReadCancel>());
}

} // namespace

// One call after the other, not through the shared store: its queue, published state and cache
// files stay as they were.
SceneReport readScenes(const QString &path, std::shared_ptr<const ImageClassifier> classifier) {
    SceneReport report;
    // Without a classifier the report says so and the asset is never opened.
    if (!classifier) {
        report.classifier = false;
        return report;
    }
    const AvAsset::Opened opened = AvAsset::open(path);
    // A video that fails to open passes no duration, and sceneDuration chooses the length both
    // calls then share.
    const double duration = sceneDuration(
        opened.asset ? std::optional<double>(opened.asset->duration()) : std::nullopt);
    report.kept = SceneTagStore::tagVideo(path, duration, *classifier);
    report.summary = SceneTagStore::describeVideo(path, duration, *classifier);
    return report;
}

QCoro::Task<> runScenesStep(QPointer<EditorModel>, QString path) {
    const QString file = QFileInfo(path).absoluteFilePath();
    // The absolute path is captured by value, and the built-in classifier is fetched on the pool
    // thread inside the lambda.
    auto work = QtConcurrent::run(&workPool(),
                                  [file] { return readScenes(file, ImageClassifier::builtIn()); });
    const SceneReport report = co_await work;
    writeLineToStandardError(scenesReport(report));
}

QCoro::Task<> runTranscriptionStep(QPointer<EditorModel>, QString path) {
    const QString file = QFileInfo(path).absoluteFilePath();
    QElapsedTimer started;
    // The timer starts before the work is queued, so the printed seconds include any wait for a
    // free pool thread as well as the hearing.
    started.start();
    auto work = QtConcurrent::run(&workPool(), hear, file);
    const Transcripts::Heard heard = co_await work;
    writeLineToStandardError(transcriptionLine(double(started.nsecsElapsed()) / 1e9, heard));
}

} // namespace Launch
