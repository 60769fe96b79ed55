/*
 * Checks MagicEdit values from the outside: each table case builds an edit with one factory, then
 * reads it back through its caption, base duration, target clip ids and colour flag. Captions take
 * a progress value t, so the tables also pin how a typed edit's caption grows as t goes from 0 to
 * 1. The grade-key helpers and the two easing curves are checked against exact numbers.
 */
#include "magic/MagicEdit.h"
#include "../model/ModelFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// Made once per run and shared by all cases; only their identity matters.
const QUuid editTestA = QUuid::createUuid();
const QUuid editTestB = QUuid::createUuid();

// Only the kind varies between calls, so a place caption can depend on nothing else.
Clip editTestClip(ClipKind kind) { return Clip(QUuid::createUuid(), kind, 0, 1); }

} // namespace

// t is the progress given to label. A typed edit reveals that share of its text plus a caret: the
// six letters of Summer at 0.5 keep three, giving Sum|. At 0, below 0 or NaN, only the caret is
// left. From 1 up, the whole text shows without a caret, and empty text stays empty. Counting is
// by perceived character, so half of the two-character string keeps the e and its accent together.
// A gain caption shows the target rounded to whole dB, whatever t is.
TEST(MagicEditLabel, EachCaseHasItsCaption) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A place edit is captioned by its clip's kind: text gives Title, audio gives Music, and any
    // other kind or no clip gives Place.
    const struct {
        MagicEdit edit;
        double t;
        QString want;
    } cases[] = {
        {MagicEdit::place({editTestClip(ClipKind::text)}), 1, u"Title"_s},
        {MagicEdit::place({editTestClip(ClipKind::audio)}), 1, u"Music"_s},
        {MagicEdit::place({editTestClip(ClipKind::video)}), 1, u"Place"_s},
        {MagicEdit::place({editTestClip(ClipKind::image)}), 1, u"Place"_s},
        {MagicEdit::place({editTestClip(ClipKind::solid)}), 1, u"Place"_s},
        {MagicEdit::place({}), 1, u"Place"_s},
        {MagicEdit::trimHead({editTestA}, 0, 1), 1, u"Trim"_s},
        {MagicEdit::trimTail({editTestA}, 0, 1), 1, u"Trim"_s},
        {MagicEdit::move({editTestA}, 0, 1), 1, u"Move"_s},
        {MagicEdit::blade({editTestA}, 1, {}), 1, u"\u2702 Cut"_s},
        {MagicEdit::remove({editTestA}), 1, u"Delete"_s},
        {MagicEdit::change(std::nullopt, u"Close gaps"_s, [](Project &) {}), 0, u"Close gaps"_s},
        {MagicEdit::type(editTestA, u"Summer"_s), 0.5, u"Sum|"_s},
        {MagicEdit::type(editTestA, u"Summer"_s), 0, u"|"_s},
        {MagicEdit::type(editTestA, u"Summer"_s), -1, u"|"_s},
        {MagicEdit::type(editTestA, u"Summer"_s), nan, u"|"_s},
        {MagicEdit::type(editTestA, u"Summer"_s), 1, u"Summer"_s},
        {MagicEdit::type(editTestA, u"Summer"_s), 2, u"Summer"_s},
        {MagicEdit::type(editTestA, u""_s), 0, u""_s},
        {MagicEdit::type(editTestA, u""_s), 1, u""_s},
        // Two user-perceived characters, four UTF-16 units: e + combining acute, a flag.
        {MagicEdit::type(editTestA, u"e\u0301\U0001F1EB\U0001F1F7"_s), 0.5, u"e\u0301|"_s},
        {MagicEdit::gain(editTestA, 0, -6.4), 0.5, u"\u22126 dB"_s},
        {MagicEdit::gain(editTestA, 0, 3), 0, u"3 dB"_s},
        {MagicEdit::gain(editTestA, 0, -12), 0.5, u"\u221212 dB"_s},
        {MagicEdit::fadeIn(editTestA, 1), 1, u"Fade in"_s},
        {MagicEdit::fadeOut(editTestA, 1), 1, u"Fade out"_s},
        {MagicEdit::look(editTestA, u"Teal & Orange"_s), 1, u"Teal & Orange"_s},
        {MagicEdit::grade(editTestA, MagicGradeKey::contrast, 12), 1, u"Contrast"_s},
        {MagicEdit::transition(editTestA, {TransitionKind::dissolve, 0.5}), 1, u"Dissolve"_s},
        {MagicEdit::transition(editTestA, {TransitionKind::dipToBlack, 0.5}), 1, u"Dip to Black"_s},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.edit.label(c.t), c.want) << qPrintable(c.want) << " at " << c.t;
    // title gives the whole typed text with no caret, unlike label.
    EXPECT_EQ(MagicEdit::type(editTestA, u"Summer"_s).title(), u"Summer"_s);
}

// A typed edit adds 0.045 per character to 0.12, so Summer gives 0.12 + 0.27 = 0.39. Every other
// kind has a single value, even with an empty payload list.
TEST(MagicEditLabel, BaseDurationPerCase) {
    const struct {
        MagicEdit edit;
        double want;
    } cases[] = {
        {MagicEdit::place({}), 0.5},
        {MagicEdit::trimHead({}, 0, 1), 0.28},
        {MagicEdit::trimTail({}, 0, 1), 0.28},
        {MagicEdit::move({}, 0, 1), 0.42},
        {MagicEdit::blade({}, 1, {}), 0.16},
        {MagicEdit::remove({}), 0.14},
        {MagicEdit::change(std::nullopt, u"x"_s, [](Project &) {}), 0.16},
        {MagicEdit::type(editTestA, u""_s), 0.12},
        {MagicEdit::type(editTestA, u"Summer"_s), 0.12 + 0.045 * 6},
        {MagicEdit::gain(editTestA, 0, 1), 0.24},
        {MagicEdit::fadeIn(editTestA, 1), 0.22},
        {MagicEdit::fadeOut(editTestA, 1), 0.22},
        {MagicEdit::look(editTestA, u"x"_s), 0.1},
        {MagicEdit::grade(editTestA, MagicGradeKey::exposure, 1), 0.2},
        {MagicEdit::transition(editTestA, {}), 0.46},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(c.edit.baseDuration(), c.want) << qPrintable(c.edit.title());
}

// clipIDs keeps the order it was given, so B then A stays B then A. clipID is its first entry, or
// nullopt when there is none. A change edit targets its optional clip. Among these cases, only
// look and grade report isColor.
TEST(MagicEditClips, ClipIDsInPayloadOrder) {
    const Clip placed = editTestClip(ClipKind::video);
    const struct {
        MagicEdit edit;
        QList<QUuid> want;
        bool color;
    } cases[] = {
        {MagicEdit::place({placed}), {placed.id}, false},
        {MagicEdit::place({}), {}, false},
        {MagicEdit::trimHead({editTestB, editTestA}, 0, 1), {editTestB, editTestA}, false},
        {MagicEdit::remove({editTestA, editTestB}, true), {editTestA, editTestB}, false},
        {MagicEdit::change(std::nullopt, u"x"_s, [](Project &) {}), {}, false},
        {MagicEdit::change(editTestB, u"x"_s, [](Project &) {}), {editTestB}, false},
        {MagicEdit::gain(editTestA, 0, 1), {editTestA}, false},
        {MagicEdit::look(editTestA, u"x"_s), {editTestA}, true},
        {MagicEdit::grade(editTestB, MagicGradeKey::saturation, 1), {editTestB}, true},
        {MagicEdit::transition(editTestA, {}), {editTestA}, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.edit.clipIDs(), c.want) << qPrintable(c.edit.title());
        EXPECT_EQ(c.edit.clipID(),
                  c.want.isEmpty() ? std::nullopt : std::optional<QUuid>(c.want.first()));
        EXPECT_EQ(c.edit.isColor(), c.color) << qPrintable(c.edit.title());
    }
}

// Both copies hold the same action object, so copying does not duplicate the closure.
TEST(MagicEditClips, ChangeActionIsSharedBetweenCopies) {
    const MagicEdit edit = MagicEdit::change(std::nullopt, u"x"_s, [](Project &p) { p.fps = 25; });
    const MagicEdit copy = edit;
    EXPECT_EQ(edit.as<MagicEdit::Change>()->action.get(),
              copy.as<MagicEdit::Change>()->action.get());
}

// value reads 0 when there is no grade. Each key's set is compared with a grade built with only
// the matching field at 7, so a key that touched any other field would fail.
TEST(MagicGradeKeys, TitlesRangesAndFields) {
    const struct {
        MagicGradeKey key;
        QString title;
        double lower, upper;
    } cases[] = {
        {MagicGradeKey::exposure, u"Exposure"_s, -2, 2},
        {MagicGradeKey::contrast, u"Contrast"_s, -50, 50},
        {MagicGradeKey::saturation, u"Saturation"_s, -100, 100},
    };
    ASSERT_EQ(allMagicGradeKeys.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto &c = cases[i];
        EXPECT_EQ(allMagicGradeKeys[i], c.key);
        EXPECT_EQ(title(c.key), c.title);
        EXPECT_EQ(range(c.key), std::make_pair(c.lower, c.upper));
        EXPECT_EQ(value(c.key, std::nullopt), 0);

        ColorGrade grade;
        set(c.key, 7, grade);
        EXPECT_EQ(value(c.key, grade), 7);
        ColorGrade want;
        (c.key == MagicGradeKey::exposure   ? want.exposure
         : c.key == MagicGradeKey::contrast ? want.contrast
                                            : want.saturation) = 7;
        EXPECT_EQ(grade, want) << qPrintable(c.title) << ": only its own field changes";
    }
}

// The table fits inOut = 4t³ up to the midpoint and out = 1 − (1 − t)³. At 0.25 these give 4 ×
// 0.015625 = 0.0625 and 1 − 0.75³ = 1 − 0.421875.
TEST(MagicEaseCurves, InOutAndOutValues) {
    const struct {
        double t, inOut, out;
    } cases[] = {
        {0, 0, 0}, {0.25, 0.0625, 1 - 0.421875}, {0.5, 0.5, 0.875}, {0.75, 0.9375, 1 - 0.015625},
        {1, 1, 1},
    };
    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(MagicEase::inOut(c.t), c.inOut) << c.t;
        EXPECT_DOUBLE_EQ(MagicEase::out(c.t), c.out) << c.t;
    }
    // Only `out` clamps.
    EXPECT_DOUBLE_EQ(MagicEase::out(-1), 0);
    EXPECT_DOUBLE_EQ(MagicEase::out(2), 1);
    // −0.5 comes back as 4 × (−0.5)³ = −0.5, matching the cubic at that point.
    EXPECT_DOUBLE_EQ(MagicEase::inOut(-0.5), -0.5);
}
