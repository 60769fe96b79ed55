/*
 * Gives each sheet kind a fixed ideal and minimum size, and fits an ideal size inside the window
 * and screen without going under the minimum.
 */
#include "k5/board/K5SheetLayout.h"

#include <algorithm>

K5SheetRow K5SheetLayout::board(BoardSheet sheet) {
    switch (sheet) {
    case BoardSheet::login:
        return {{700, 0}, {660, 420}, false};
    case BoardSheet::analysis:
        return {{880, 620}, {650, 420}, true};
    case BoardSheet::review:
        return {{880, 620}, {750, 540}, true};
    // Every other sheet kind gets the narrow 455-wide row.
    default:
        return {{455, 0}, {350, 420}, false};
    }
}

K5SheetRow K5SheetLayout::directorPane() { return {{685, 580}, {535, 420}, true}; }

K5SheetRow K5SheetLayout::referenceAnalysis() { return {{850, 590}, {650, 420}, true}; }

QSizeF K5SheetLayout::fittedSize(const std::optional<QSizeF> &window,
                                 const std::optional<QSizeF> &screen, QSizeF ideal,
                                 QSizeF minimum) {
    double width = ideal.width();
    double height = ideal.height();
    if (window) {
        width = std::min(width, window->width() - 24);
        height = std::min(height, window->height() - 24);
    }
    if (screen) {
        width = std::min(width, screen->width() - 32);
        height = std::min(height, screen->height() - 64);
    }
    // The minimum wins over the limits: a 300-wide window leaves 276, raised to a 350 minimum. An
    // ideal height of 0 stays 0 and becomes the minimum height.
    return {std::max(minimum.width(), width), std::max(minimum.height(), height)};
}
