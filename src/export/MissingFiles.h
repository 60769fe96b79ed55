// The files a movie or sound export would read that are not there: the media of the clips it
// shows or plays, and the look files of their grades. The viewer goes on without them; an
// export refuses to go out black or ungraded. Any thread.
#pragma once

#include "model/Project.h"

#include <QStringList>

#include <optional>

struct MissingFiles {
    QStringList media; // asset names, each once
    QStringList looks; // look file names, each once

    // `picture`: the export shows the video tracks; `sound`: it plays the audio tracks.
    static MissingFiles of(const Project &project, bool picture, bool sound);

    // "Some media is missing: “a.mp4”. Relink it, then export again.", followed by the same
    // for look files; none when nothing is missing.
    std::optional<QString> message() const;
};
