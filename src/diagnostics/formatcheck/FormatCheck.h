// The format check: "--format-check OUT FILE…" imports, plays, reverses, previews and exports
// each file with the editor's own media path, samples six test colours, renders a mixed
// timeline of all files, saves it as OUT/formats.wick and ends the process with status 0.
// Every line starts with "FORMAT " and goes to standard error. It runs beside the window,
// started once the event loop turns. Main thread only.
#pragma once

#include "diagnostics/formatcheck/FormatColours.h"
#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

class LaunchModes;
class MediaStore;

namespace FormatCheck {

// An export still running after this long is cancelled and reported as failed.
constexpr std::chrono::milliseconds exportLimit{180'000};

struct Request {
    QString outputFolder;
    QStringList files; // absolute, in command-line order
};
// From the first "--format-check": a folder and at least one file after it.
std::optional<Request> request(const QStringList &arguments);

// Installs the launch mode's runner: it schedules the run and lets the window be made. FFmpeg's
// and the encoders' own messages are kept to errors, so only whole report lines reach standard
// error.
void install(LaunchModes &modes);

// The frame of the project's timeline at `time`, composed at the project's size. `late` when a
// reversed layer's frame was not decoded in time while it was composed: what came is not the
// picture and is not measured (`samples` is then none).
struct TimelineSample {
    std::optional<Samples> samples;
    bool late = false;
};
TimelineSample timelineSamples(const Project &project, MediaStore &media, double time);
// "NO FRAME (late: …)" for a late sample, else frameLine's text.
QString sampleLine(const QString &label, const TimelineSample &sample, const QString &name,
                   bool colourNamed);

// Where the mixed timeline is sampled for a clip: its middle, well inside it whatever its
// length (its end is already the next clip's start).
double mixedSampleTime(const Clip &clip);

// All lines of one file. `runFiles` are the files of the run, which its export never replaces.
QCoro::Task<> checkFile(QString path, QString outputFolder, QStringList runFiles,
                        std::chrono::milliseconds limit = exportLimit);
// Imports every file again and reports one frame per video clip laid end to end.
QCoro::Task<Project> checkMixedTimeline(QStringList files);
// The whole run; the caller ends the process after it.
QCoro::Task<> check(QStringList files, QString outputFolder,
                    std::chrono::milliseconds limit = exportLimit);

} // namespace FormatCheck
