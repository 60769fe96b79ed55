// What the self-test's export measures once an exporter reports done: the file must open, hold
// the streams, frame size and length the project and settings ask for, and give its last frame
// and its last stretch of sound when decoded. An export that reports success for an empty or wrong
// file then fails like any other. Pure, except measureExportFile, which reads the file on the
// calling thread (any thread).
#pragma once

#include "export/ExportSettings.h"
#include "model/Project.h"

#include <QSize>
#include <QString>

#include <optional>

namespace SelfTest {

// What an export of `project` with `settings` must write.
struct ExportAsk {
    ExportSettings::Format format = ExportSettings::Format::mp4;
    QSize size;          // a movie's frame size
    double length = 0;   // seconds: a movie's length, or the longest a sound file may last
    double soundEnd = 0; // seconds of sound on audible tracks: a sound file lasts at least this
    // A movie's sound stream: required, forbidden, or not judged (sound was asked for but the
    // timeline has none on an audible track, which the exporter may or may not write).
    std::optional<bool> sound;
};
ExportAsk exportAsk(const Project &project, const ExportSettings &settings);

// What the written file holds.
struct ExportFacts {
    qint64 bytes = 0;
    bool opened = false; // as media, or for FCPXML as an XML document
    int videoStreams = 0;
    int audioStreams = 0;
    QSize size;
    double length = 0;
    bool frameDecoded = false; // a frame of the last 0.1 s
    bool soundDecoded = false; // sound of the last 0.1 s
};
ExportFacts measureExportFile(const QString &path, ExportSettings::Format format);

// None when the file holds what was asked; else what differs first, as a clause ("the file is
// empty", "it lasts 1.2 s, not 3.0 s").
std::optional<QString> exportShortfall(const ExportAsk &ask, const ExportFacts &facts);

} // namespace SelfTest
