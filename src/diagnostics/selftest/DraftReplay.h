// Replays a draft's plan in many orders its `after` lists allow and compares each result with
// the draft's own project: the plan's order and 20 orders drawn from SeededRandom(7), the same
// in every run. A differing order writes a line naming the clips that came out differently
// (orders 0 to 2 always, the rest with "--verbose"). Pure but for that line; main thread.
#pragma once

#include "magic/MagicPlan.h"

#include <QList>
#include <QString>

namespace SelfTest {

inline constexpr int replayOrderCount = 21;

// Order 0 is the plan's own; each random one picks among the ready tasks (all of whose
// `after` entries are placed), in ascending index order, at floor(u × ready) mod ready.
QList<QList<int>> replayOrders(const MagicPlan &plan);

// The line for a replay of `orders[i]` that gave `replayed` instead of `expected`.
QString orderDifferenceLine(int i, const QList<QList<int>> &orders, const MagicPlan &plan,
                            const Project &replayed, const Project &expected);

// True when applying `orders[i]`'s tasks at progress 1 over `base` does not give `expected`
// (clip order aside). Writes the difference line when i < 3 or `verbose`.
bool orderDiffers(int i, const Project &base, const QList<QList<int>> &orders,
                  const MagicPlan &plan, const Project &expected, bool verbose);

// Every i for which orderDiffers is true, ascending.
QList<int> failingOrders(const Project &base, const MagicPlan &plan, const Project &expected,
                         bool verbose);

} // namespace SelfTest
