// What a Magic show acts out on the timeline at one moment: clips lit as selected, a trim
// edge, fade handle or gain line lit as if hovered, snap lines and cut lines. The canvas only
// draws them.
#pragma once

#include "model/Project.h"

#include <QList>

struct MagicMarks {
    struct Line {
        double time = 0;
        QUuid clip;
        friend bool operator==(const Line &, const Line &) = default;
    };
    IDSet selected;
    IDSet left;
    IDSet right;
    IDSet gain;
    IDSet fadeIn;
    IDSet fadeOut;
    QList<Line> snaps;
    QList<Line> cuts;
    friend bool operator==(const MagicMarks &, const MagicMarks &) = default;
};
