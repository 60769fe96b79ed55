#include "LocalCommandFixtures.h"
#include "magic/LocalCaptions.h"
#include "magic/LocalMagic.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using Route = LocalMagic::Route;

// Which direct command takes a request, in the fixed order, on an edit with pictures and sound
// and on an empty project (where the commands that work on an edit let it through).
TEST(LocalMagicRoute, EachRequestGoesToTheFirstCommandThatTakesIt) {
    Project edit;
    const QUuid shot = localfx::asset(edit, u"shot.mp4"_s, 12, MediaKind::video, true);
    const QUuid talk = localfx::asset(edit, u"talk.wav"_s, 20, MediaKind::audio);
    localfx::clip(edit, localfx::vTrack(edit), 0, 4, shot);
    localfx::clip(edit, localfx::aTrack(edit), 0, 4, talk, ClipKind::audio);
    const Project empty;

    struct Row {
        QString words;
        Route onEdit;
        Route onEmpty;
    };
    const QList<Row> rows = {
        {u"cut out the dead space"_s, Route::speech, Route::speech},
        {u"zoom in on the second clip"_s, Route::zoom, Route::zoom},
        // The speech words win over zoom, zoom over everything after it.
        {u"zoom in and cut the silence"_s, Route::speech, Route::speech},
        {u"add another clip at the end with a title \"Hi\""_s, Route::combined, Route::reading},
        {u"add captions"_s, Route::captions, Route::reading},
        {u"remove the captions"_s, Route::captions, Route::captions},
        {u"add another clip at the end"_s, Route::add, Route::reading},
        {u"put a title that says \"Hello\""_s, Route::title, Route::reading},
        {u"make a slow-mo moment"_s, Route::ramp, Route::ramp},
        {u"make it a 30 second vertical cut with calm music"_s, Route::reading, Route::reading},
        {u""_s, Route::reading, Route::reading},
    };
    for (const Row &row : rows) {
        EXPECT_EQ(int(LocalMagic::route(row.words, edit)), int(row.onEdit))
            << qPrintable(row.words);
        EXPECT_EQ(int(LocalMagic::route(row.words, empty)), int(row.onEmpty))
            << qPrintable(row.words);
    }
}

// Mentions are spelled out for the reading ("the selected clips", a file's name), but every
// direct command reads what was typed with names cut to their "@": neither the spelled-out words
// nor a name asks a command for anything.
TEST(LocalMagicRoute, AMentionIsWhereOrWhichNeverWhatToDo) {
    Project edit;
    const QUuid shot = localfx::asset(edit, u"shot.mp4"_s, 12, MediaKind::video, true);
    localfx::asset(edit, u"Zoom shot.mp4"_s, 6);
    localfx::asset(edit, u"Silence.mp4"_s, 6);
    localfx::asset(edit, u"Ramp.mp4"_s, 6);
    localfx::asset(edit, u"Delete me.mp4"_s, 6);
    localfx::clip(edit, localfx::vTrack(edit), 0, 4, shot);
    localfx::clip(edit, localfx::aTrack(edit), 0, 4, shot, ClipKind::audio);

    struct Row {
        QString typed;
        Route route;
    };
    const QList<Row> rows = {
        {u"@selected add captions"_s, Route::captions},
        {u"add captions to @selected"_s, Route::captions},
        {u"@clip:shot.mp4 add captions"_s, Route::captions},
        {u"@Zoom shot.mp4 add captions"_s, Route::captions},
        {u"@Delete me.mp4 add captions"_s, Route::captions},
        {u"@selected add a title \"Hi\""_s, Route::title},
        {u"@Silence.mp4 add a title \"Hi\""_s, Route::title},
        {u"@Ramp.mp4 make it shorter"_s, Route::reading},
        {u"@selected cut the pauses"_s, Route::speech},
        {u"zoom in on @selected"_s, Route::zoom},
        {u"@selected add a clip"_s, Route::add},
        {u"add a clip after @Zoom shot.mp4"_s, Route::add},
        {u"make a slow-mo moment at @playhead"_s, Route::ramp},
    };
    for (const Row &row : rows)
        EXPECT_EQ(int(LocalMagic::route(row.typed, edit)), int(row.route))
            << qPrintable(row.typed) << " reads as "
            << qPrintable(LocalMagic::commandWords(row.typed, edit));

    // What each command then reads: the names are gone, the pointer mentions stay as typed.
    EXPECT_EQ(LocalMagic::commandWords(u"@Delete me.mp4 add captions at @playhead"_s, edit),
              u"@ add captions at @playhead"_s);
    EXPECT_FALSE(LocalCaptions::asksToRemove(
        LocalMagic::commandWords(u"@Delete me.mp4 add captions"_s, edit)));
}
