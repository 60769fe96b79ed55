/*
 * Turns the differences between two clips into Magic steps, comparing fields with small
 * tolerances. A list of edits is checked by replaying it on a project that holds only the clip.
 * onClip looks the clip up by id when the edit is applied, so its change does nothing once that
 * clip is gone.
 */
#include "magic/ClipSettingSteps.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace ClipSettingSteps {

namespace {

// Runs `body` on the clip with `id`, when the project still has it.
MagicEdit onClip(const QUuid &id, const QString &label, std::function<void(Clip &)> body) {
    return MagicEdit::change(id, label, [id, body = std::move(body)](Project &project) {
        if (const auto index = project.clipIndex(id))
            body(project.clips.edit(*index));
    });
}

} // namespace

QList<MagicEdit> steps(const Clip &from, const Clip &to) {
    QList<MagicEdit> out;
    // Gain differences under 0.05 dB and fade differences under a microsecond count as equal and
    // give no step.
    if (std::abs(from.gainDB - to.gainDB) > 0.05)
        out.append(MagicEdit::gain(to.id, from.gainDB, to.gainDB));
    if (std::abs(from.fadeIn - to.fadeIn) > 1e-6)
        out.append(MagicEdit::fadeIn(to.id, to.fadeIn));
    if (std::abs(from.fadeOut - to.fadeOut) > 1e-6)
        out.append(MagicEdit::fadeOut(to.id, to.fadeOut));

    // When the grades differ only in their look and the target has one, a single look step is
    // enough. Otherwise the whole target grade, possibly none, is written in one colour change.
    if (from.grade != to.grade) {
        ColorGrade g = from.grade.value_or(ColorGrade());
        g.look = to.grade ? to.grade->look : std::nullopt;
        if (to.grade && to.grade->look && g == *to.grade) {
            out.append(MagicEdit::look(to.id, *to.grade->look));
        } else {
            out.append(
                onClip(to.id, u"Color"_s, [grade = to.grade](Clip &clip) { clip.grade = grade; }));
        }
    }

    // Taking a transition away needs a change of its own, since the transition step only sets one.
    if (from.transitionIn && !to.transitionIn)
        out.append(
            onClip(to.id, u"No transition"_s, [](Clip &clip) { clip.transitionIn.reset(); }));
    else if (to.transitionIn && from.transitionIn != to.transitionIn)
        out.append(MagicEdit::transition(to.id, *to.transitionIn));

    if (to.kind == ClipKind::text && from.text.string != to.text.string)
        out.append(MagicEdit::type(to.id, to.text.string));
    return out;
}

Clip simulate(const Clip &clip, const QList<MagicEdit> &edits) {
    Project p;
    p.clips = SharedList<Clip>{clip};
    for (const MagicEdit &edit : edits)
        edit.apply(p, 1);
    // When an edit has removed the clip, the input clip comes back unchanged.
    return p.clips.isEmpty() ? clip : p.clips[0];
}

MagicEdit replaceClip(const Clip &clip) {
    return onClip(clip.id, u"Edit"_s, [clip](Clip &target) { target = clip; });
}

} // namespace ClipSettingSteps
