#include "LocalCommandFixtures.h"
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
