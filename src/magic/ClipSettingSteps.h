// The setting differences between two versions of one clip as separate Magic steps (gain,
// fade-in, fade-out, look or whole grade, incoming transition, title text), and what a lone
// clip becomes under a list of edits, so the draft hand-over can tell whether the steps reach
// the target. Pure functions of values.
#pragma once

#include "magic/MagicEdit.h"
#include "model/Clip.h"

#include <QList>

namespace ClipSettingSteps {

// The steps that move `from` towards `to`, in the fixed order gain, fade-in, fade-out, grade,
// transition, text; each names `to`'s id.
QList<MagicEdit> steps(const Clip &from, const Clip &to);

// `clip` alone in a new project with every edit applied at its end; the clip unchanged when
// the edits leave no clip.
Clip simulate(const Clip &clip, const QList<MagicEdit> &edits);

// A change that puts `clip` in place of the clip with its id ("Edit" catch-all).
MagicEdit replaceClip(const Clip &clip);

} // namespace ClipSettingSteps
