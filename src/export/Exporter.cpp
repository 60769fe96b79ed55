/*
 * Drives one export through a chain of main-thread steps that call start again as each one
 * finishes. An FCPXML document is written at once. Otherwise start waits once for derived sound
 * and the filler picture, checks for missing files, has the build's looks and stills read on a
 * worker, and optionally fits loudness on a worker; write then hands a built timeline to an
 * ExportJob. Each asynchronous step holds a weak pointer to m_self and, back on the main loop,
 * returns if the exporter is gone or stops if cancel set m_measuringCancelled. m_prepared and
 * m_stills carry the worker-read inputs from the prepare step into write, which consumes them.
 */
#include "Exporter.h"

#include "export/ExportJob.h"
#include "export/FCPXMLExporter.h"
#include "export/MissingFiles.h"
#include "media/MediaStore.h"
#include "render/CompositionBuilder.h"
#include "render/Upscaler.h"

#include <QFileInfo>

#include <cmath>
#include <mutex>
#include <utility>

namespace {

// Guards measureHook, which a test sets from its own thread while the loudness worker reads it.
std::mutex testLock;
std::function<void()> measureHook;

void loudnessPassHook() {
    // The hook is copied under the lock and called after the lock is released, so a hook that
    // blocks does not keep setMeasureHookForTesting waiting.
    std::function<void()> hook;
    {
        std::lock_guard lock(testLock);
        hook = measureHook;
    }
    if (hook)
        hook();
}

// Keeps a measurement only when both its loudness and its true peak are finite; anything else
// counts as no result.
std::optional<LoudnessMeter::Result> finite(std::optional<LoudnessMeter::Result> r) {
    if (r && std::isfinite(r->lufs) && std::isfinite(r->truePeakDB))
        return r;
    return std::nullopt;
}

} // namespace

const QString Exporter::emptyTimeline = QStringLiteral("The timeline is empty.");
const QString Exporter::noAudio = QStringLiteral("There's no audio on the timeline.");
const QString Exporter::derivedSoundFailed =
    QStringLiteral("The reversed or voice-isolated sound could not be made, so the export "
                   "stopped.");
const QString Exporter::lookStillReading =
    QStringLiteral("The look file “%1” could not be read in time, so the export stopped. Try "
                   "again.");

Exporter::Fit Exporter::fitLoudness(const Measure &measure, double target, double ceiling) {
    // The first measurement has no limiter and no added gain; without a usable result the fit is
    // zero gain and no limiter.
    const std::optional<LoudnessMeter::Result> first = finite(measure(std::nullopt, 0));
    if (!first)
        return {};
    // The gain that would reach the target, capped at 40 dB: a mix at -20 LUFS with a -14 target
    // gets 6 dB.
    double g = std::min(target - first->lufs, 40.0);
    // If the peak still fits under the ceiling with that gain, no limiter is needed: a peak of -8
    // dB plus 6 dB is -2, which is under a -1 ceiling.
    if (first->truePeakDB + g <= ceiling)
        return {g, std::nullopt};
    // Otherwise the limiter changes the loudness, so the gain is corrected against measurements
    // taken through it, at most four times; a failed measurement keeps the last gain.
    for (int pass = 1; pass <= 4; ++pass) {
        const std::optional<LoudnessMeter::Result> r = finite(measure(ceiling, g));
        if (!r)
            break;
        const double d = target - r->lufs;
        g = std::min(g + d, 40.0);
        // Passes 1 to 3 stop once within 0.1 LU of the target; the fourth correction is applied
        // without being measured.
        if (pass < 4 && std::fabs(d) < 0.1)
            break;
    }
    // Every path that gets past the first check returns with the ceiling set.
    return {g, ceiling};
}

void Exporter::setMeasureHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(testLock);
    measureHook = std::move(hook);
}

Exporter::Exporter(MainLoop &loop, QObject *parent)
    : QObject(parent), m_loop(loop), m_self(std::make_shared<Exporter *>(this)) {}

Exporter::~Exporter() {
    *m_self = nullptr;
    m_job.reset();
}

void Exporter::setState(const State &state) {
    m_state = state;
    emit stateChanged();
}

void Exporter::setProgress(double progress) {
    // Emits only on a real change, so repeated reports of the same fraction send no signal.
    if (m_progress == progress)
        return;
    m_progress = progress;
    emit progressChanged();
}

void Exporter::reset() {
    if (m_state.kind != State::Kind::running)
        setState(State::idle());
}

void Exporter::cancel() {
    if (m_job)
        m_job->cancel();
    // Set even when there is no job: the waiting, preparing and measuring steps read it when they
    // come back and stop there.
    m_measuringCancelled = true;
}

void Exporter::exportProject(const Project &project, MediaStore &media,
                             const ExportSettings &settings, const QString &path) {
    // A second export started while one runs is dropped.
    if (m_state.kind == State::Kind::running)
        return;
    // Each new export reads its own looks and stills and checks for missing files again.
    m_prepared = false;
    m_stills.reset();
    // A destination that cannot be written is found before any waiting or measuring.
    if (settings.format != ExportSettings::Format::fcpxml) {
        // FCPXML is left out here; start checks its path for a folder instead.
        if (const std::optional<QString> problem = ExportJob::checkDestination(path)) {
            setProgress(0);
            m_reached.reset();
            setState(State::failed(*problem));
            return;
        }
    }
    // Starts with waited false, so derived sound may be waited for once.
    start(settings.exportProject(project), media, settings, path, false);
}

void Exporter::start(const Project &project, MediaStore &media, const ExportSettings &settings,
                     const QString &path, bool waited) {
    // Callbacks that call start again set the state to idle first, so this guard lets them
    // through.
    if (m_state.kind == State::Kind::running)
        return;
    setProgress(0);
    // A loudness reading from an earlier export is cleared before any outcome.
    m_reached.reset();

    // The FCPXML document is made and written synchronously on the main thread.
    if (settings.format == ExportSettings::Format::fcpxml) {
        setState(State::running());
        std::optional<QString> error;
        if (QFileInfo(path).isDir())
            error = QStringLiteral("There's a folder named “%1” where the export would go. "
                                   "Choose another name.")
                        .arg(QFileInfo(path).fileName());
        else
            error = FCPXMLExporter::write(project, QFileInfo(path).completeBaseName(), path);
        if (error) {
            setState(State::failed(*error));
            return;
        }
        setProgress(1);
        setState(State::done(path));
        return;
    }

    // Sound still being made, or the filler picture not yet loaded: wait for them once.
    const bool pending = media.reversedAudioPending(project) || media.enhancementPending(project);
    // On the second pass, sound that is still pending after the wait means making it failed.
    if (waited && pending) {
        setState(State::failed(derivedSoundFailed));
        return;
    }
    // The first pass waits when sound is pending or the filler picture is not cached, then calls
    // start again with waited true.
    if (!waited && (pending || !BaseVideo::cached())) {
        setState(State::running());
        m_measuringCancelled = false;
        const std::weak_ptr<Exporter *> self = m_self;
        QPointer<MediaStore> store(&media);
        const auto resume = [self, store, project, settings, path] {
            // Null when the exporter has been destroyed: either the weak pointer has expired or
            // the pointer it holds was nulled.
            Exporter *e = self.lock() ? *self.lock() : nullptr;
            if (!e)
                return;
            const bool cancelled = e->m_measuringCancelled;
            // Set to idle before calling start, or the running guard at its top would drop the
            // call.
            e->setState(State::idle());
            if (!cancelled && store)
                e->start(project, *store, settings, path, true);
        };
        MainLoop &loop = m_loop;
        // BaseVideo::loaded runs on a worker; back on the main loop, reversed audio and then
        // enhancements are awaited in that order. A store that has gone skips straight to resume,
        // which then does not restart.
        const auto afterFiller = [self, store, project, resume, &loop] {
            MediaStore::runInBackground([self, store, project, resume, &loop] {
                BaseVideo::loaded();
                loop.post([store, project, resume] {
                    if (!store)
                        return resume();
                    store->awaitReversedAudio(project, [store, project, resume] {
                        if (!store)
                            return resume();
                        store->awaitEnhancements(project, resume);
                    });
                });
            });
        };
        afterFiller();
        return;
    }

    const bool wav = settings.format == ExportSettings::Format::wav;
    if (!m_prepared) {
        // Skipped once the inputs are prepared, since this check already passed before preparing.
        // Pictures are checked for every format but WAV, and sound only when it is exported.
        const MissingFiles missing = MissingFiles::of(project, !wav, wav || settings.includeAudio);
        if (const std::optional<QString> message = missing.message()) {
            setState(State::failed(*message));
            return;
        }
    }

    // The pictures' looks and full-size stills, read on a worker once; the build never waits.
    if (!wav && !m_prepared) {
        // WAV exports have no pictures and skip this step.
        setState(State::running());
        m_measuringCancelled = false;
        const std::weak_ptr<Exporter *> self = m_self;
        QPointer<MediaStore> store(&media);
        CompositionBuilder::Options options;
        options.size = settings.outputSize(project);
        if (settings.needsReframe(project))
            options.reframe = settings.reframe;
        // Stores the stills, marks the export prepared and calls start again with the same waited
        // flag, which now goes straight on to the loudness step.
        const auto resume = [self, store, project, settings, path,
                             waited](std::shared_ptr<const QHash<QUuid, QImage>> stills) {
            Exporter *e = self.lock() ? *self.lock() : nullptr;
            if (!e)
                return;
            const bool cancelled = e->m_measuringCancelled;
            e->setState(State::idle());
            if (cancelled || !store)
                return;
            e->m_prepared = true;
            e->m_stills = std::move(stills);
            e->start(project, *store, settings, path, waited);
        };
        CompositionBuilder::prepare(project, media, options, resume);
        return;
    }

    const bool wantsSound = wav || settings.includeAudio;
    if (settings.loudness && wantsSound) {
        CompositionBuilder::Options options;
        options.video = false;
        options.audio = true;
        // A tiny audio-only build is enough to measure the mix; no picture is made.
        options.size = QSizeF(16, 16);
        std::optional<BuiltTimeline> measuring = CompositionBuilder::build(project, media, options);
        // Without audio there is nothing to fit, so write runs with no gain and no measurement
        // afterwards.
        if (measuring && measuring->hasAudio) {
            setState(State::running());
            m_measuringCancelled = false;
            // Shared so the worker lambda, which copies it by value, keeps the build alive.
            auto built = std::make_shared<const BuiltTimeline>(std::move(*measuring));
            const double target = *settings.loudness;
            const double ceiling = truePeakCeiling(settings.format);
            const std::weak_ptr<Exporter *> self = m_self;
            QPointer<MediaStore> store(&media);
            MainLoop &loop = m_loop;
            MediaStore::runInBackground([=, &loop] {
                loudnessPassHook();
                // An aliasing pointer: it shares ownership of the whole build, so the composition
                // lives as long as built does.
                const std::shared_ptr<const Composition> composition(built, &built->composition);
                // The build's linear boost in decibels, added to every gain measured: a boost of 2
                // adds 20·log10(2) ≈ 6.02 dB, and boosts up to 1.0001 count as none.
                const double boostDB =
                    built->audioBoost > 1.0001f ? 20 * std::log10(double(built->audioBoost)) : 0;
                const Fit fit = fitLoudness(
                    [&](std::optional<double> c, double g) {
                        return LoudnessMeter::measure(composition, built->audioMix, c, g + boostDB);
                    },
                    target, ceiling);
                loop.post([=] {
                    Exporter *e = self.lock() ? *self.lock() : nullptr;
                    if (!e)
                        return;
                    // Cancelled or store gone: the prepared stills are dropped so a later export
                    // prepares afresh.
                    if (e->m_measuringCancelled || !store) {
                        e->m_prepared = false;
                        e->m_stills.reset();
                        e->setState(State::idle());
                        return;
                    }
                    // measure true asks jobEnded to measure the written file.
                    e->write(project, *store, settings, path, fit, true);
                });
            });
            return;
        }
    }
    write(project, media, settings, path, Fit{}, false);
}

void Exporter::write(const Project &project, MediaStore &media, const ExportSettings &settings,
                     const QString &path, const Fit &fit, bool measure) {
    setProgress(0);
    const bool wav = settings.format == ExportSettings::Format::wav;
    const QSizeF size = settings.outputSize(project);
    CompositionBuilder::Options options;
    options.video = !wav;
    options.audio = wav || settings.includeAudio;
    if (settings.needsReframe(project))
        options.reframe = settings.reframe;
    options.size = size;
    options.upscale = true;
    // The prepared stills are moved out and m_prepared is cleared, so the next export prepares
    // again even if this one fails below.
    options.stills = std::exchange(m_stills, {});
    m_prepared = false;
    std::optional<BuiltTimeline> built = CompositionBuilder::build(project, media, options);
    options.stills.reset(); // the layers hold the fitted pictures
    // A look file not yet read fails the export with the first such file's name, before the
    // empty-timeline check.
    if (built && !built->looksReading.isEmpty()) {
        setState(
            State::failed(lookStillReading.arg(QFileInfo(built->looksReading.first()).fileName())));
        return;
    }
    if (!built) {
        setState(State::failed(emptyTimeline));
        return;
    }
    // A WAV needs sound; a movie may be silent.
    if (wav && !built->hasAudio) {
        setState(State::failed(noAudio));
        return;
    }
    ExportJob::Inputs inputs;
    inputs.built = std::make_shared<const BuiltTimeline>(std::move(*built));
    inputs.settings = settings;
    inputs.path = path;
    // With no-replace set, the job may write to another name; the outcome's path then names that
    // file.
    inputs.noReplace = m_noReplace;
    inputs.ceilingDB = fit.ceilingDB;
    inputs.width = size.width();
    inputs.height = size.height();
    inputs.fps = project.fps;
    inputs.gainDB = fit.gainDB;
    auto made = ExportJob::make(inputs);
    // ExportJob::make gives either a message or the job.
    if (auto *message = std::get_if<QString>(&made)) {
        setState(State::failed(*message));
        return;
    }
    m_job = std::move(std::get<std::unique_ptr<ExportJob>>(made));
    setState(State::running());
    const std::weak_ptr<Exporter *> self = m_self;
    MainLoop &loop = m_loop;
    m_job->run(
        [self, &loop](double fraction) {
            loop.post([self, fraction] {
                Exporter *e = self.lock() ? *self.lock() : nullptr;
                if (e && e->m_state.kind == State::Kind::running)
                    e->setProgress(std::max(e->m_progress, fraction));
            });
        },
        [self, &loop, path, measure](ExportJob::Outcome outcome) {
            loop.post([self, path, measure, outcome] {
                // An outcome with an empty path falls back to the requested one.
                if (Exporter *e = self.lock() ? *self.lock() : nullptr)
                    e->jobEnded(int(outcome.kind), outcome.message,
                                outcome.path.isEmpty() ? path : outcome.path, measure);
            });
        });
}

void Exporter::jobEnded(int kind, const QString &message, const QString &path, bool measure) {
    // The job is released and the shared upscaler flushed, whatever the outcome.
    m_job.reset();
    Upscaler::shared().flush();
    switch (ExportJob::Outcome::Kind(kind)) {
    case ExportJob::Outcome::Kind::cancelled:
        setState(State::idle());
        return;
    case ExportJob::Outcome::Kind::failed:
        setState(State::failed(message));
        return;
    case ExportJob::Outcome::Kind::done:
        break;
    }
    // Without a loudness pass the export is done at once.
    if (!measure) {
        setProgress(1);
        setState(State::done(path));
        return;
    }
    const std::weak_ptr<Exporter *> self = m_self;
    MainLoop &loop = m_loop;
    // With one, the written file is measured on a worker, and the state stays running until the
    // reading is stored in m_reached; a reading that is not finite is stored as none.
    MediaStore::runInBackground([self, path, &loop] {
        const std::optional<LoudnessMeter::Result> r = finite(LoudnessMeter::measureFile(path));
        loop.post([self, path, r] {
            Exporter *e = self.lock() ? *self.lock() : nullptr;
            if (!e)
                return;
            e->m_reached = r;
            e->setProgress(1);
            e->setState(State::done(path));
        });
    });
}
