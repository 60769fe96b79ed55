// A whole planned edit: which pieces of which library items play in which order and for how
// long, how each is corrected, and the music, title and look of the cut. Shots follow each
// other without gaps in list order; every time is in seconds. Plain values, never stored.
#pragma once

#include "model/MediaAsset.h"

#include <QList>
#include <QString>

#include <optional>

struct EditDecision {
    struct Shot {
        MediaAsset asset;
        double source = 0;   // start within the media file
        double duration = 0; // length on the timeline, above 0
        double exposure = 0; // correction of the picture; 0 for none
        double gainDB = 0;   // gain of the shot's own sound
        bool dissolve = false;
        double score = 0;
    };
    struct Music {
        MediaAsset asset;
        double source = 0;   // start of the bed within the music file
        double duration = 0; // the cut's length plus the ring-out
        double fadeOut = 0;  // seconds of fade at the bed's end
    };

    QList<Shot> shots;
    std::optional<Music> music;
    QString title; // empty for no title
    QString look;  // a look name; empty for none
    std::optional<double> bpm;
    bool titleAtEnd = false;
};
