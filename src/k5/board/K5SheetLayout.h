// The sizes of the generation features' sheets and the one rule that fits them: the ideal
// size, never past what the parent window and the screen show, never below the minimum.
// Pure; any thread.
#pragma once

#include "k5/board/K5Board.h"

#include <QSizeF>

#include <optional>

struct K5SheetRow {
    QSizeF ideal; // height 0 when the height is free
    QSizeF minimum;
    bool constrainHeight = false;
};

namespace K5SheetLayout {
K5SheetRow board(BoardSheet sheet);
// The director pane's own frame (535 x 420 at least, 685 x 580 ideally): wider than the
// board's 455 row, which would hold the pane below its own minimum.
K5SheetRow directorPane();
// The reference review's own analysis sheet.
K5SheetRow referenceAnalysis();
// Limits: the window less 24 each way, the screen's visible area less 32 wide and 64 high.
QSizeF fittedSize(const std::optional<QSizeF> &window, const std::optional<QSizeF> &screen,
                  QSizeF ideal, QSizeF minimum);
} // namespace K5SheetLayout
