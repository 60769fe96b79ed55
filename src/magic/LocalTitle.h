// The local command that puts one title over the current edit ("add a title at the end that
// says ..."): the matcher, where the title goes and the plan. Pure; main thread.
#pragma once

#include "magic/LocalOutcome.h"

#include <QString>

#include <variant>

namespace LocalTitle {

struct At {
    double time = 0;
};
struct Start {};
struct End {};
struct Playhead {};
using Spot = std::variant<At, Start, End, Playhead>;

bool wantsNewEdit(const QString &request);
bool asksForEnd(const QString &request);
bool handles(const QString &request, const Project &project);
Spot spot(const QString &request, double fps);
LocalPointed::Outcome plan(const QString &request, const Project &project, double playhead);

} // namespace LocalTitle
