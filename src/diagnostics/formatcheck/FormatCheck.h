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

// Installs the launch mode's runner: it schedules the run and lets the window be made.
void install(LaunchModes &modes);

// The frame of the project's timeline at `time`, composed at the project's size.
std::optional<Samples> timelineSamples(const Project &project, MediaStore &media, double time);

// All lines of one file. `runFiles` are the files of the run, which its export never replaces.
QCoro::Task<> checkFile(QString path, QString outputFolder, QStringList runFiles,
                        std::chrono::milliseconds limit = exportLimit);
// Imports every file again and reports one frame per video clip laid end to end.
QCoro::Task<Project> checkMixedTimeline(QStringList files);
// The whole run; the caller ends the process after it.
QCoro::Task<> check(QStringList files, QString outputFolder,
                    std::chrono::milliseconds limit = exportLimit);

} // namespace FormatCheck
