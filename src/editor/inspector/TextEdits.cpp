/*
 * Writes the text style of one clip found by id. Row changes go through live edits, while the eye
 * toggles and bold each make one committed edit. outline and shadow build on style, and both
 * toggles read an absent part's state through shownOutline and shownShadow.
 */
#include "editor/inspector/TextEdits.h"

#include "editor/inspector/RowValue.h"

namespace {

void editText(Project &p, const QUuid &id, const std::function<void(TextStyle &)> &change) {
    // A clip that is no longer in the project is left alone.
    if (Clip *c = p.editClip(id))
        change(c->text);
}

} // namespace

namespace TextEdits {

TextOutline shownOutline(const TextStyle &text) {
    if (text.outline)
        return *text.outline;
    TextOutline off;
    off.on = false;
    return off;
}

TextShadow shownShadow(const TextStyle &text) {
    if (text.shadow)
        return *text.shadow;
    TextShadow off;
    off.on = false;
    return off;
}

void style(EditorModel &model, const QUuid &clip, const std::function<void(TextStyle &)> &change) {
    // Returning early means no live edit starts for a clip that has gone.
    if (!model.project().findClip(clip))
        return;
    model.liveEdit(true, [&](Project &p) { editText(p, clip, change); });
}

void outline(EditorModel &model, const QUuid &clip,
             const std::function<void(TextOutline &)> &change) {
    style(model, clip, [&](TextStyle &t) {
        TextOutline o = t.outline.value_or(TextOutline());
        // Any row change switches the part on, even when it was off or absent.
        o.on = true;
        change(o);
        t.outline = o;
    });
}

void shadow(EditorModel &model, const QUuid &clip,
            const std::function<void(TextShadow &)> &change) {
    style(model, clip, [&](TextStyle &t) {
        TextShadow s = t.shadow.value_or(TextShadow());
        s.on = true;
        change(s);
        t.shadow = s;
    });
}

void toggleOutline(EditorModel &model, const QUuid &clip) {
    model.commitEdit([&](Project &p) {
        editText(p, clip, [](TextStyle &t) {
            // An absent outline starts switched off, so the first toggle turns it on.
            TextOutline o = shownOutline(t);
            o.on = !o.on;
            t.outline = o;
        });
    });
}

void toggleShadow(EditorModel &model, const QUuid &clip) {
    model.commitEdit([&](Project &p) {
        editText(p, clip, [](TextStyle &t) {
            TextShadow s = shownShadow(t);
            s.on = !s.on;
            t.shadow = s;
        });
    });
}

void setBold(EditorModel &model, const QUuid &clip, bool bold) {
    model.commitEdit([&](Project &p) { editText(p, clip, [&](TextStyle &t) { t.bold = bold; }); });
}

double wholeNumber(double v) { return RowValue::roundTo(v, 0); }

// The percentage is rounded first: 49.5 % becomes 50 and is stored as 0.5.
double opacityFromPercent(double percent) { return wholeNumber(percent) / 100; }

} // namespace TextEdits
