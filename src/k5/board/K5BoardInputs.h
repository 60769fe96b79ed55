// The board's memory of one window: per project (keyed by the canonical document path), the
// selected shot, and per shot the selected take and the last options. One per window, handed
// to every tab's board; never written to disk. Main thread only.
#pragma once

#include "k5/board/K5Board.h"

#include <QHash>
#include <QString>
#include <QUuid>

class K5BoardInputs {
  public:
    QHash<QString, QHash<QUuid, ShotOptions>> options;
    QHash<QString, QUuid> selectedShots;
    QHash<QString, QHash<QUuid, QUuid>> selectedTakes;
};
