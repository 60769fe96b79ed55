/*
 * Checks LocalMagic's text helpers: pruning a recipe's list of things it can't do, correcting a
 * recipe from the request, wording the nothing-done sentence and printing title lines. It also
 * checks MagicOutcome's note, whose detail shows the run time and whose undo is tied to the tab
 * and step that made it.
 */
#include "magic/LocalMagic.h"
#include "ShowFixtures.h"
#include "editor/MagicState.h"
#include "magic/MagicOutcome.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

TEST(LocalMagicRules, PruningCorrectionsAndSentences) {
    const struct {
        const char *cannotDo;
        QStringList words;
        const char *kept;
    } prunes[] = {
        {"title card, fades", {u"title"_s, u"text"_s, u"caption"_s}, "fades"},
        {"speed up, 50% faster", {u"speed"_s, u"fast"_s, u"slow"_s, u"%"_s}, ""},
        {" fades ,\tcolour grade,, title", {u"title"_s}, "fades, colour grade"},
        {"", {u"title"_s}, ""},
    };
    // Items are split on commas and trimmed, empty items go, and any item containing one of the
    // words is dropped; for example, " fades ,\tcolour grade,, title" with {"title"} keeps "fades,
    // colour grade".
    for (const auto &p : prunes)
        EXPECT_EQ(LocalMagic::prune(QString::fromUtf8(p.cannotDo), p.words),
                  QString::fromUtf8(p.kept))
            << p.cannotDo;

    LocalRecipe recipe = LocalRecipe::empty();
    recipe.cannotDo = u"title card, fades"_s;
    // "every clip" sets both every and wholeLibrary, and the request's title removes "title card"
    // from cannotDo.
    LocalMagic::correct(recipe, u"use every clip and add a title that says Hi"_s);
    EXPECT_TRUE(recipe.every);
    EXPECT_TRUE(recipe.wholeLibrary) << "every clip asks for the whole library";
    EXPECT_EQ(recipe.cannotDo, u"fades"_s);

    EXPECT_EQ(LocalMagic::nothingDoneSentence(u"what is this?"_s, {}),
              u"Local only edits your video, so it left it as it was. To ask a question, use "
              u"Claude or ChatGPT."_s);
    EXPECT_TRUE(LocalMagic::nothingDoneSentence(u"what is this?"_s, u"describe it"_s)
                    .startsWith(u"Local can't do describe it. It can change the length"_s));
    EXPECT_TRUE(
        LocalMagic::nothingDoneSentence(u"sing"_s, {}).startsWith(u"Local can't do that."_s));

    Project titled;
    Clip title(titled.videoTracks[0].id, ClipKind::text, 1, 2.5);
    title.text.string = u"Line one\nline two"_s;
    titled.clips.append(title);
    EXPECT_EQ(
        LocalMagic::titleLines(titled),
        QStringList{u"MAGIC LOCAL title \"Line one\\nline two\" 1.00-3.50 (edit 0.00-0.00)"_s});
}

TEST(LocalMagicNote, DetailAndUndoBoundToItsTabAndStep) {
    // The seconds between the two times are rounded, so 2.5 shows as 3s and 0.4 as 0s; with no
    // start time, only the place is shown.
    EXPECT_EQ(MagicOutcome::detail(MagicOutcome::localDetail(100.0, 102.5)),
              u"On this computer \u00B7 3s"_s);
    EXPECT_EQ(MagicOutcome::detail(MagicOutcome::localDetail(100.0, 100.4)),
              u"On this computer \u00B7 0s"_s);
    EXPECT_EQ(MagicOutcome::detail(MagicOutcome::localDetail(std::nullopt, 5)),
              u"On this computer"_s);

    ShowFixture f;
    auto other = f.makeModel(u"other"_s);
    MagicOutcome &notes = MagicOutcome::shared();
    const auto step = [](EditorModel &m) {
        m.commitEdit(
            [](Project &p) { p.clips.append(Clip(p.videoTracks[0].id, ClipKind::solid, 0, 1)); });
    };
    step(*f.model);
    notes.setLocalNote(u"Made it."_s, true, {}, f.model.get());
    step(*other);
    // Undo stays offered while the note's step is its own tab's latest. A later step on that tab
    // withdraws it, after which undo fails and the note is gone.
    EXPECT_TRUE(notes.canUndo()) << "another tab's edit leaves this step on top";
    step(*f.model);
    EXPECT_FALSE(notes.canUndo()) << "a later step on the tab";
    EXPECT_FALSE(notes.undo());
    EXPECT_FALSE(notes.note());
    EXPECT_EQ(f.model->project().clips.size(), 2);

    notes.setLocalNote(u"Made it."_s, true, {}, f.model.get());
    EXPECT_TRUE(notes.undo());
    EXPECT_EQ(f.model->project().clips.size(), 1);
    EXPECT_EQ(other->project().clips.size(), 1);

    // A note marked unchanged has nothing to undo, and a note whose tab has been closed can't be
    // undone either.
    notes.setLocalNote(u"Nothing."_s, false, {}, f.model.get());
    EXPECT_FALSE(notes.canUndo()) << "an unchanged note has nothing to undo";
    notes.setLocalNote(u"Made it."_s, true, {}, other.get());
    other.reset();
    EXPECT_FALSE(notes.canUndo()) << "a closed tab";
    notes.clearNote();
}
