// One movie or sound export of a built timeline: the set-up joins the timeline's pull frame
// source and mix source to a writer on a temporary file beside the destination; the run pumps
// each stream on its own thread (the sound gained, limited and re-timed on the way) under a
// watchdog, and renames the file into place only after a complete finish. Every other outcome
// removes the temporary file and leaves the destination as it was.
//
// make() and run() on the main thread; cancel() from any thread; the callbacks come on the
// job's own threads, and so does the teardown of the frame source, mix and writer.
#pragma once

#include "export/ExportSettings.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

struct BuiltTimeline;

class ExportJob {
  public:
    struct Outcome {
        enum class Kind { done, cancelled, failed };
        Kind kind = Kind::done;
        QString message; // for failed
        QString path{};  // done: the file written, when it is not the destination asked for
    };
    using Progress = std::function<void(double fraction)>;
    using Completion = std::function<void(Outcome)>;

    struct Inputs {
        std::shared_ptr<const BuiltTimeline> built;
        ExportSettings settings;
        QString path; // the destination
        // A file already at `path` stays: the export takes "name 2", "name 3"… instead.
        bool noReplace = false;
        std::optional<double> ceilingDB;
        double width = 0;
        double height = 0;
        double fps = 30;
        double gainDB = 0;
    };

    // The messages of the export's own failures.
    static const QString renderingSetupFailed; // "Couldn't set up video rendering."
    static const QString resolutionRefused;    // "This resolution isn't supported by the encoder."
    static const QString nothingToExport;      // "Nothing to export."
    static const QString failedUnexpectedly;   // "Export failed unexpectedly."
    static const QString stalled;              // "Export stalled — ..."

    // Why nothing can be written at `path` (its folder missing or read-only, a folder in its
    // place, a name too long), or none. Makes and removes the hidden temporary file to know.
    static std::optional<QString> checkDestination(const QString &path);
    // The prepared job, or the sentence why it could not be prepared.
    static std::variant<std::unique_ptr<ExportJob>, QString> make(const Inputs &inputs);
    // A running job is cancelled; its threads finish on their own. Returns at once: the run is
    // torn down on another thread.
    ~ExportJob();

    // Starts the pumps and the watchdog; returns at once. The completion comes exactly once.
    void run(Progress progress, Completion completion);
    void cancel();

    bool isHDR() const;
    bool hasVideo() const;
    bool hasAudio() const;
    bool processesAudio() const;
    // The temporary file written until the finish.
    QString temporaryPath() const;

    // How long the watchdog waits: between ticks, without progress, and for the pumps to stop
    // after a cancel. Tests shorten them.
    struct Timing {
        double tick = 5;
        double stall = 90;
        double cancelGrace = 10;
    };
    static void setTimingForTesting(const Timing &timing);
    // Called before each append by the pump of `pair` (0 first), with -1 before the finish,
    // and with -2 on the thread that tears the run down; tests block in it to stand for a stuck
    // encoder.
    static void setPumpHookForTesting(std::function<void(int pair)> hook);
    // Runs not yet torn down, in this process: an earlier job's teardown finishes on a thread of
    // its own, so a test that counts teardowns waits for those first.
    static int runsAliveForTesting();

    struct Run;

  private:
    ExportJob() = default;
    std::shared_ptr<Run> m_run;
};
