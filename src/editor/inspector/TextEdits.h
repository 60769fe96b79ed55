// The writes of the Text, Outline and Shadow sections into one text clip, found by id in the
// project (a clip that has gone is left alone). Row changes are live edits that commit after
// the model's pause or at the end of a row's gesture; weight and the eye toggles are one
// committed edit each. Main thread (they edit through the tab's model).
#pragma once

#include "editor/EditorModel.h"

#include <functional>

namespace TextEdits {

// What the sections show when the part is absent: switched off, otherwise the defaults.
TextOutline shownOutline(const TextStyle &text);
TextShadow shownShadow(const TextStyle &text);

// A row's change of the clip's text style, live with the pause commit.
void style(EditorModel &model, const QUuid &clip, const std::function<void(TextStyle &)> &change);
// The outline (or shadow) made present and on, then the row's change; live as style().
void outline(EditorModel &model, const QUuid &clip,
             const std::function<void(TextOutline &)> &change);
void shadow(EditorModel &model, const QUuid &clip, const std::function<void(TextShadow &)> &change);
// The eye: inverts `on` of the part, creating it switched off first when absent.
void toggleOutline(EditorModel &model, const QUuid &clip);
void toggleShadow(EditorModel &model, const QUuid &clip);
void setBold(EditorModel &model, const QUuid &clip, bool bold);

// The rows' stored numbers: whole, halves away from zero; opacity in hundredths.
double wholeNumber(double v);
double opacityFromPercent(double percent);

} // namespace TextEdits
