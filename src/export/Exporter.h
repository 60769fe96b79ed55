// Runs one export at a time and publishes how it goes: an FCPXML document at once, or a movie
// or sound file through a built timeline, after waiting for derived sound, reading a movie's
// look files and large stills on a worker and, with a loudness target, fitting the mix's gain
// and limiter to it; the written file's loudness is measured after such a pass. Main thread
// only; background work comes back through the main loop.
#pragma once

#include "export/ExportSettings.h"
#include "media/LoudnessMeter.h"
#include "model/Project.h"
#include "platform/MainLoop.h"

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class ExportJob;
class MediaStore;
struct BuiltTimeline;

class Exporter : public QObject {
    Q_OBJECT
  public:
    struct State {
        enum class Kind { done, failed, idle, running };
        Kind kind = Kind::idle;
        QString path;    // done: the file written
        QString message; // failed: one sentence

        static State idle() { return {}; }
        static State running() { return {Kind::running, {}, {}}; }
        static State done(const QString &path) { return {Kind::done, path, {}}; }
        static State failed(const QString &message) { return {Kind::failed, {}, message}; }
        friend bool operator==(const State &, const State &) = default;
    };

    // The gain and limiter that bring a mix to a loudness target.
    struct Fit {
        double gainDB = 0;
        std::optional<double> ceilingDB; // none: no limiter
        friend bool operator==(const Fit &, const Fit &) = default;
    };
    // A measurement of the mix at a ceiling and gain; none when it gives no result.
    using Measure =
        std::function<std::optional<LoudnessMeter::Result>(std::optional<double>, double)>;
    // Slow: measures the mix up to five times. A result that is not finite counts as none.
    static Fit fitLoudness(const Measure &measure, double targetLUFS, double ceilingDB);

    static const QString emptyTimeline; // "The timeline is empty."
    static const QString noAudio;       // "There's no audio on the timeline."
    static const QString derivedSoundFailed;
    // "The look file “%1” could not be read in time, so the export stopped. Try again."
    static const QString lookStillReading;

    // Called on the worker as the loudness pass begins; tests block in it to cancel there.
    static void setMeasureHookForTesting(std::function<void()> hook);

    explicit Exporter(MainLoop &loop = MainLoop::shared(), QObject *parent = nullptr);
    ~Exporter() override;

    State state() const { return m_state; }
    double progress() const { return m_progress; }
    std::optional<LoudnessMeter::Result> reached() const { return m_reached; }
    bool hasJob() const { return m_job != nullptr; }
    // Exports from now on leave a file at their path alone and take "name 2"… instead; the
    // done state names the file written.
    void setNoReplace(bool noReplace) { m_noReplace = noReplace; }

    // Ignored while running; the outcome is seen in state().
    void exportProject(const Project &project, MediaStore &media, const ExportSettings &settings,
                       const QString &path);
    // Back to idle unless running.
    void reset();
    // Returns at once; the state becomes idle when the run has stopped.
    void cancel();

  signals:
    void stateChanged();
    void progressChanged();

  private:
    void start(const Project &project, MediaStore &media, const ExportSettings &settings,
               const QString &path, bool waited);
    void write(const Project &project, MediaStore &media, const ExportSettings &settings,
               const QString &path, const Fit &fit, bool measure);
    void jobEnded(int kind, const QString &message, const QString &path, bool measure);
    void setState(const State &state);
    void setProgress(double progress);

    MainLoop &m_loop;
    State m_state;
    double m_progress = 0;
    std::optional<LoudnessMeter::Result> m_reached;
    std::unique_ptr<ExportJob> m_job;
    bool m_measuringCancelled = false;
    bool m_noReplace = false;
    // The build's inputs read on a worker for this export: its looks, and its stills at the
    // output's size (held only until the build).
    bool m_prepared = false;
    std::shared_ptr<const QHash<QUuid, QImage>> m_stills;
    // Lets work coming back from other threads find out whether the exporter still exists.
    std::shared_ptr<Exporter *> m_self;
};
