/*
 * Turns the program's switches into a fixed sequence of actions on one editor model. installChain
 * registers runChain with EditorModel, and each model starts a detached chain task with its host's
 * arguments. valueAfter and numberFrom read switch values. Every timed pause goes through wait,
 * which a test recorder can turn into an instant, recorded call. After each wait the chain
 * rechecks its QPointer, since the model can disappear while the task is suspended.
 */
#include "diagnostics/launch/LaunchRunner.h"

#include "diagnostics/launch/InterfaceScenarios.h"
#include "diagnostics/launch/LaunchSteps.h"
#include "diagnostics/launch/MagicScenarios.h"
#include "editor/EditorModel.h"
#include "export/ExportQueue.h"
#include "export/ExportSettings.h"
#include "ui/inspector/graphs/CurveMenu.h"
#include "ui/kit/AppTheme.h"
#include "ui/kit/ThemeStore.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include <charconv>
#include <chrono>
#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace Launch {

namespace {

// When non-null, every wait appends its duration here and returns at once instead of sleeping.
QList<double> *waitRecorder = nullptr;

// Relative paths resolve against the process's working directory.
QString pathOf(const QString &value) { return QFileInfo(value).absoluteFilePath(); }

bool has(const QStringList &arguments, const QString &switchText) {
    return arguments.contains(switchText);
}

// exec blocks in a nested event loop until the menu closes, then the unique_ptr deletes the menu.
// The chosen curve is ignored.
QCoro::Task<> runCurveMenu() {
    auto [menu, item] = CurveMenu::makeMenu(FadeCurve::easeIn, true, [](FadeCurve) {});
    std::unique_ptr<QMenu> owned(menu);
    owned->exec(QPoint(400, 600), item);
    co_return;
}

} // namespace

void installChain() {
    EditorModel::setLaunchChain([](EditorModel &model) {
        // Started now, it runs on at each wait; the task frees itself when it ends.
        auto chain = runChain(QPointer<EditorModel>(&model), model.host().arguments());
        (void)chain;
    });
}

// ["app", "--seek", "3"] gives "3"; ["app", "--seek"] gives none. Only the first occurrence
// counts, and the value may itself be another switch.
std::optional<QString> valueAfter(const QStringList &arguments, const QString &switchText) {
    const qsizetype at = arguments.indexOf(switchText);
    if (at < 0 || at + 1 >= arguments.size())
        return std::nullopt;
    return arguments[at + 1];
}

// "+2.5" gives 2.5. "+", "++1" and "+-1" keep the plus and fail. "inf" parses but fails isfinite.
// "1e400" fails as out of range. "3 " fails because characters are left over.
std::optional<double> numberFrom(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    if (bytes.isEmpty() || std::isspace(static_cast<unsigned char>(bytes.front())))
        return std::nullopt;
    const char *first = bytes.constData();
    const char *last = first + bytes.size();
    // from_chars reads the C locale's form but refuses a leading plus.
    if (*first == '+' && last - first > 1 && first[1] != '-' && first[1] != '+')
        ++first;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

void setWaitRecorderForTesting(QList<double> *recorder) { waitRecorder = recorder; }

// Durations are rounded to whole milliseconds, so 0.05 sleeps 50 ms.
QCoro::Task<> wait(double seconds) {
    if (waitRecorder) {
        waitRecorder->append(seconds);
        co_return;
    }
    auto nap = QCoro::sleepFor(std::chrono::milliseconds(std::llround(seconds * 1000)));
    co_await nap;
}

// A switch whose value is not a number is skipped entirely, including its wait.
QCoro::Task<> runChain(QPointer<EditorModel> model, QStringList arguments) {
    const auto pause = [](double seconds) { return wait(seconds); };

    if (const auto value = valueAfter(arguments, u"--seek"_s))
        if (const auto seconds = numberFrom(*value)) {
            auto w = pause(1.5);
            co_await w;
            if (!model)
                co_return;
            model->seek(*seconds);
        }
    if (const auto value = valueAfter(arguments, u"--pps"_s))
        if (const auto pps = numberFrom(*value)) {
            auto w = pause(1.5);
            co_await w;
            if (!model)
                co_return;
            model->setTimelineView(*pps, 0.0);
        }
    if (const auto value = valueAfter(arguments, u"--rows"_s))
        if (const auto rows = numberFrom(*value)) {
            auto w = pause(1.5);
            co_await w;
            if (!model)
                co_return;
            model->setTimelineView(std::nullopt, std::nullopt, std::nullopt, *rows);
            model->centerDivider();
        }
    // The steps up to the loop test use the model without waiting first, so one check here covers
    // them.
    if (!model)
        co_return;
    // Selects the first clip in project order together with every clip linked to it.
    if (has(arguments, u"--select-first"_s) && !model->project().clips.isEmpty())
        model->setSelection(model->project().withLinkedClips({model->project().clips[0].id}));
    if (has(arguments, u"--reverse-first"_s))
        model->toggleReverse();
    if (has(arguments, u"--edit-marker"_s)) {
        // The id of the second marker in sorted order is taken before the 0.8 s wait.
        const QList<Marker> markers = model->project().sortedMarkers();
        if (markers.size() >= 2) {
            const QUuid id = markers[1].id;
            auto w = pause(0.8);
            co_await w;
            if (!model)
                co_return;
            model->setEditingMarker(id);
        }
    }
    if (has(arguments, u"--loop-test"_s)) {
        auto w = pause(3);
        co_await w;
        auto probe = runLoopProbe(model, arguments);
        co_await probe;
        // The probe ends the process; a probe that could not run ends the chain.
        co_return;
    }
    // The flag is read once because it triggers two steps: the probe after 4 s and the filmstrip
    // count after a further 12 s.
    const bool scrub = has(arguments, u"--scrub-test"_s);
    if (scrub) {
        auto w = pause(4);
        co_await w;
        auto probe = runScrubProbe(model, arguments);
        co_await probe;
    }
    if (!model)
        co_return;
    if (has(arguments, u"--show-export"_s))
        model->setShowExport(true);
    if (has(arguments, u"--show-agents"_s))
        model->setShowAgents(true);
    // The start time is read before the import begins, so the measured time includes the whole
    // import. The weak pointer makes a completion that arrives after the model is gone do nothing.
    if (const auto value = valueAfter(arguments, u"--import-test"_s)) {
        const double startedAt = model->mainLoop().mediaTime();
        QPointer<EditorModel> weak = model;
        model->importFiles({pathOf(*value)}, has(arguments, u"--import-offer"_s),
                           [weak, startedAt, arguments](const QList<MediaAsset> &assets) {
                               if (weak)
                                   weak->importTimingCompletion(assets, startedAt, arguments);
                           });
    }
    // The theme belongs to the shared store, so this step does not need the model.
    if (const auto value = valueAfter(arguments, u"--switch-theme"_s))
        if (const auto theme = AppThemes::fromRaw(*value)) {
            auto w = pause(2);
            co_await w;
            ThemeStore::shared().setTheme(*theme);
        }
    if (scrub) {
        auto w = pause(12);
        co_await w;
        auto count = countFilmstripFrames(model);
        co_await count;
    }
    // Always awaited; it returns at once when "--media-menu" is absent.
    auto mediaMenu = runMediaMenuStep(model, arguments);
    co_await mediaMenu;
    if (has(arguments, u"--toggle-time"_s)) {
        auto toggle = runToggleTimeStep(model);
        co_await toggle;
    }
    if (const auto value = valueAfter(arguments, u"--scenes"_s)) {
        auto scenes = runScenesStep(model, pathOf(*value));
        co_await scenes;
    }
    if (const auto value = valueAfter(arguments, u"--transcribe"_s)) {
        auto words = runTranscriptionStep(model, pathOf(*value));
        co_await words;
    }
    if (!model)
        co_return;
    // Playback starts before the captions and handoff imports are begun.
    if (has(arguments, u"--play"_s))
        model->play();
    // Needs two arguments after the switch. Its index is handed to the scenario, which reads them
    // from there.
    if (const qsizetype at = arguments.indexOf(u"--captions-test"_s);
        at >= 0 && at + 2 < arguments.size()) {
        QPointer<EditorModel> weak = model;
        model->importFiles({pathOf(arguments[at + 1])}, false,
                           [weak, arguments, at](const QList<MediaAsset> &assets) {
                               // The scenario task is not held, so it runs on its own while the
                               // chain continues.
                               auto scenario = runCaptionsScenario(weak, assets, arguments, at);
                               (void)scenario;
                           });
    }
    if (const auto value = valueAfter(arguments, u"--handoff-test"_s)) {
        QPointer<EditorModel> weak = model;
        model->importFiles({pathOf(*value)}, false,
                           [weak, arguments](const QList<MediaAsset> &assets) {
                               auto scenario = runHandoffScenario(weak, assets, arguments);
                               (void)scenario;
                           });
    }
    // The Magic steps may start while the imports above are still running.
    auto magic = runMagicSteps(model, arguments);
    co_await magic;
    if (has(arguments, u"--curve-menu"_s)) {
        auto w = pause(0.5);
        co_await w;
        auto menu = runCurveMenu();
        co_await menu;
    }
    if (!model)
        co_return;
    // Queues a 2160-high HEVC movie and a WAV file into one folder. Both are taken from one copy
    // of the project, so they share the same edit state.
    if (const auto value = valueAfter(arguments, u"--queue-exports"_s)) {
        const QDir folder(pathOf(*value));
        ExportSettings movie;
        movie.height = 2160;
        movie.codec = ExportSettings::Codec::hevc;
        ExportSettings sound;
        sound.format = ExportSettings::Format::wav;
        const Project project = model->project();
        model->exports().enqueue(project, model->media(), movie,
                                 folder.filePath(u"queued_4k.mp4"_s));
        model->exports().enqueue(project, model->media(), sound, folder.filePath(u"queued.wav"_s));
    }
    // The last step: after 0.3 s the viewer-only mode is toggled if the model still exists.
    if (has(arguments, u"--viewer-fullscreen"_s)) {
        auto w = pause(0.3);
        co_await w;
        if (model)
            model->toggleViewerOnly();
    }
}

} // namespace Launch
