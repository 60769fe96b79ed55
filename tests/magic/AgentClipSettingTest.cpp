/*
 * Checks ClipSettingSteps::steps, which turns the setting differences between two copies of one
 * clip into MagicEdit steps, and ClipSettingSteps::simulate, which replays such steps onto a clip.
 * Each table row mutates a fresh video clip into a "from" and a "to" version. The resulting steps
 * are rendered as short words and compared with the row's expected list. Every step must name the
 * to clip's id, and simulating the steps onto from must equal to exactly when the row says the
 * steps reach it. A second test checks that a removal, or no steps at all, leaves a simulated clip
 * unchanged.
 */
#include "magic/ClipSettingSteps.h"

#include <gtest/gtest.h>

#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

// One edit as a short word: its case and what it sets.
QString settingWord(const MagicEdit &edit) {
    // Tries each MagicEdit case in turn and the first match wins. Any other case prints "other",
    // so an unexpected step still shows up in a failure message.
    if (const auto *g = edit.as<MagicEdit::Gain>())
        return u"gain %1>%2"_s.arg(g->from).arg(g->to);
    if (const auto *f = edit.as<MagicEdit::FadeIn>())
        return u"fadeIn %1"_s.arg(f->to);
    if (const auto *f = edit.as<MagicEdit::FadeOut>())
        return u"fadeOut %1"_s.arg(f->to);
    if (const auto *l = edit.as<MagicEdit::Look>())
        return u"look "_s + l->name;
    if (const auto *c = edit.as<MagicEdit::Change>())
        return u"change "_s + c->label;
    // Only the duration is printed, so the transition kind is not compared. For example, a 0.5 s
    // dissolve reads "transition 0.5".
    if (const auto *t = edit.as<MagicEdit::SetTransition>())
        return u"transition %1"_s.arg(t->transition.duration);
    if (const auto *t = edit.as<MagicEdit::Type>())
        return u"type "_s + t->text;
    return u"other"_s;
}

QStringList settingWords(const QList<MagicEdit> &edits) {
    QStringList words;
    for (const MagicEdit &e : edits)
        words.append(settingWord(e));
    return words;
}

// The grade has only its look name set and every other field at its default, which is what a
// "neutral look" means in the rows below.
ColorGrade settingLook(const QString &name) {
    ColorGrade g;
    g.look = name;
    return g;
}

} // namespace

TEST(ClipSettingSteps, EachDifferenceBecomesItsStepInTheFixedOrder) {
    const Transition dissolve{TransitionKind::dissolve, 0.5};
    const Transition longDissolve{TransitionKind::dissolve, 1.0};
    const struct {
        const char *name;
        std::function<void(Clip &)> from;
        std::function<void(Clip &)> to;
        QStringList expected;
        // When this is false, the row asserts that simulating the steps does not reproduce to.
        // This covers the cases where a difference yields no step, such as a 0.04 dB gain under
        // the 0.05 dB threshold, or text on a video clip.
        bool reaches; // the steps alone give the target
    } rows[] = {
        {"gain within 0.05 dB", [](Clip &) {}, [](Clip &c) { c.gainDB = 0.04; }, {}, false},
        {"gain", [](Clip &) {}, [](Clip &c) { c.gainDB = -6; }, {u"gain 0>-6"_s}, true},
        {"fade-in", [](Clip &) {}, [](Clip &c) { c.fadeIn = 0.25; }, {u"fadeIn 0.25"_s}, true},
        {"fade-out lengthened",
         [](Clip &c) { c.fadeOut = 0.5; },
         [](Clip &c) { c.fadeOut = 1.0; },
         {u"fadeOut 1"_s},
         true},
        {"a neutral look on an ungraded clip",
         [](Clip &) {},
         [](Clip &c) { c.grade = settingLook(u"Warm"_s); },
         {u"look Warm"_s},
         true},
        {"the same look with exposure",
         [](Clip &) {},
         [](Clip &c) {
             c.grade = settingLook(u"Warm"_s);
             // The exposure on top of the look means a look step alone cannot reach the target, so
             // the expected step is a generic Color change.
             c.grade->exposure = 0.5;
         },
         {u"change Color"_s},
         true},
        {"a look changed on a graded clip",
         [](Clip &c) {
             c.grade = settingLook(u"Cool"_s);
             // The contrast is equal on both sides, so only the look name differs and a single
             // look step suffices.
             c.grade->contrast = 0.2;
         },
         [](Clip &c) {
             c.grade = settingLook(u"Warm"_s);
             c.grade->contrast = 0.2;
         },
         {u"look Warm"_s},
         true},
        {"grade removed",
         [](Clip &c) { c.grade = settingLook(u"Warm"_s); },
         [](Clip &c) { c.grade.reset(); },
         {u"change Color"_s},
         true},
        {"transition removed",
         [&](Clip &c) { c.transitionIn = dissolve; },
         [](Clip &c) { c.transitionIn.reset(); },
         {u"change No transition"_s},
         true},
        {"transition added",
         [](Clip &) {},
         [&](Clip &c) { c.transitionIn = dissolve; },
         {u"transition 0.5"_s},
         true},
        {"dissolve lengthened",
         [&](Clip &c) { c.transitionIn = dissolve; },
         [&](Clip &c) { c.transitionIn = longDissolve; },
         {u"transition 1"_s},
         true},
        {"title text",
         [](Clip &c) { c.kind = ClipKind::text; },
         [](Clip &c) {
             c.kind = ClipKind::text;
             // The kind is text on both sides, so only the string differs and becomes a type step.
             // The next row sets the same string on a video clip and expects no step.
             c.text.string = u"Hello"_s;
         },
         {u"type Hello"_s},
         true},
        {"text style of a video clip",
         [](Clip &) {},
         [](Clip &c) { c.text.string = u"Hello"_s; },
         {},
         false},
        {"everything at once, in order",
         [](Clip &c) { c.kind = ClipKind::text; },
         [&](Clip &c) {
             // The settings are assigned roughly in reverse, yet the expected words run gain,
             // fadeIn, fadeOut, look, transition, type. This shows the step order is fixed and
             // does not follow the order in which fields changed.
             c.kind = ClipKind::text;
             c.text.string = u"Hi"_s;
             c.transitionIn = dissolve;
             c.grade = settingLook(u"Warm"_s);
             c.fadeOut = 1;
             c.fadeIn = 1;
             c.gainDB = -3;
         },
         {u"gain 0>-3"_s, u"fadeIn 1"_s, u"fadeOut 1"_s, u"look Warm"_s, u"transition 0.5"_s,
          u"type Hi"_s},
         true},
    };
    const QUuid track = QUuid::createUuid();
    for (const auto &row : rows) {
        // "to" starts as a copy of "from", so both share one id and differ only in what row.to
        // sets.
        Clip from(track, ClipKind::video, 1, 4);
        row.from(from);
        Clip to = from;
        row.to(to);
        const QList<MagicEdit> steps = ClipSettingSteps::steps(from, to);
        EXPECT_EQ(settingWords(steps), row.expected) << row.name;
        for (const MagicEdit &step : steps)
            EXPECT_EQ(step.clipID(), std::optional(to.id)) << row.name;
        // The == result is compared with reaches, so rows marked false pass only when the
        // simulation misses the target.
        EXPECT_EQ(ClipSettingSteps::simulate(from, steps) == to, row.reaches) << row.name;
    }
}

TEST(ClipSettingSteps, SimulatingARemovalKeepsTheClip) {
    const Clip clip(QUuid::createUuid(), ClipKind::video, 2, 3);
    // A removal step is not carried out by simulate, so the clip comes back equal to itself,
    // exactly as with an empty step list.
    EXPECT_EQ(ClipSettingSteps::simulate(clip, {MagicEdit::remove({clip.id}, true)}), clip);
    EXPECT_EQ(ClipSettingSteps::simulate(clip, {}), clip);
}
