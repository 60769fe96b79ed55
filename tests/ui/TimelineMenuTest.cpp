/*
 * Checks the context menus the timeline canvas builds for a point: clip menus per selection and
 * clip kind, the paste count and transition submenus, Remove Fades next to locked tracks, lane
 * menus for gaps, locked rows and the ruler, and the caption lane menu. A helper flattens each
 * menu to lines so whole menus can be compared. Items are then triggered to check the edits they
 * make through the fixture's model and undo stack.
 */
#include "TimelineGestureFixture.h"

#include <QAction>
#include <QMenu>

#include <gtest/gtest.h>

using namespace GestureFixtures;

namespace {

// The menu as lines: "-" for a separator, "Title" for an item, with "[off]" when disabled,
// "[x]" when checked and "›" for a submenu.
QStringList lines(const QMenu &menu) {
    QStringList out;
    for (QAction *a : menu.actions()) {
        if (a->isSeparator()) {
            out << QStringLiteral("-");
            continue;
        }
        // Suffixes are added in a fixed order, so a disabled submenu reads "Title › [off]".
        QString line = a->text();
        if (a->menu())
            line += QStringLiteral(" ›");
        if (!a->isEnabled())
            line += QStringLiteral(" [off]");
        if (a->isChecked())
            line += QStringLiteral(" [x]");
        out << line;
    }
    return out;
}

// Matches exact text among the menu's own actions only, not its submenus, so counted or suffixed
// titles must be looked up in full.
QAction *find(const QMenu &menu, const QString &text) {
    for (QAction *a : menu.actions())
        if (a->text() == text)
            return a;
    return nullptr;
}

} // namespace

TEST(TimelineMenus, ClipMenuPerSelection) {
    Clips c;
    Project p = basicProject(&c);
    p.editClip(c.b.id)->speed = 0.996;
    p.editClip(c.aSound.id)->fadeIn = 1;
    GestureFixture f(p);
    // The playhead at 2 s is the time the at-playhead items are judged against; for b, Split at
    // Playhead is off there.
    f.model->seek(2);

    // An unselected video clip: the selection becomes it and its sound.
    auto menu = f.canvas->contextMenu(f.body(c.a.id));
    EXPECT_EQ(f.model->selection(), (IDSet{c.a.id, c.aSound.id}));
    const QStringList expected = {
        "Split at Playhead",
        "Detach Audio",
        "Reveal in Media",
        "Freeze Frame at Playhead",
        "Reverse",
        "Speed ›",
        "Add Captions",
        "-",
        "Copy Properties",
        "Paste Properties [off]",
        "Copy Grade",
        "Paste Grade [off]",
        "-",
        "Match Sequence to Clip",
        "-",
        "Delete",
        "Ripple Delete",
    };
    QStringList got = lines(*menu);
    // Whether these are enabled is the model's own rule; the test pins order and presence.
    for (QString &line : got)
        for (const char *own : {"Detach Audio", "Add Captions", "Copy Properties", "Copy Grade",
                                "Match Sequence to Clip"})
            if (line.startsWith(QLatin1String(own)))
                line = QString::fromLatin1(own);
    EXPECT_EQ(got, expected);

    // b: no clip before it on V1 within reach, at 99.6 % the 100 % item is checked.
    f.model->setSelection({});
    menu = f.canvas->contextMenu(f.body(c.b.id));
    QAction *speed = find(*menu, QStringLiteral("Speed"));
    ASSERT_TRUE(speed && speed->menu());
    EXPECT_EQ(lines(*speed->menu()),
              (QStringList{"25%", "50%", "100% [x]", "200%", "400%", "800%", "1600%", "3000%"}));
    EXPECT_FALSE(find(*menu, QStringLiteral("Split at Playhead"))->isEnabled());
    EXPECT_FALSE(find(*menu, QStringLiteral("Transition In")));

    // An audio clip: no transitions, grades or freeze frame; Even Out Levels and Remove Fades.
    f.model->setSelection({});
    menu = f.canvas->contextMenu(f.body(c.aSound.id));
    const QStringList audio = lines(*menu);
    EXPECT_TRUE(audio.contains("Even Out Levels"));
    EXPECT_TRUE(audio.contains("Remove Fades"));
    EXPECT_FALSE(audio.contains("Copy Grade"));
    EXPECT_FALSE(audio.contains("Match Sequence to Clip"));
}

TEST(TimelineMenus, PasteCountsLinkedPairsOnceAndTransitionsKeepTheirLength) {
    Clips c;
    Project p = basicProject(&c);
    // b moves to 4 s with a 1.2 s dissolve in, and a's Transition Out submenu shows that same cut
    // with Dissolve checked.
    Clip &b = *p.editClip(c.b.id);
    b.start = 4;
    b.transitionIn = Transition{TransitionKind::dissolve, 1.2};
    GestureFixture f(p);
    f.model->setSelection({c.a.id});
    f.model->copyProperties();
    // Four clips are selected, of which a and aSound are a linked pair.
    f.model->setSelection({c.a.id, c.aSound.id, c.b.id, c.c.id});
    auto menu = f.canvas->contextMenu(f.body(c.a.id));
    // a+a' count once, b and c once each.
    EXPECT_TRUE(lines(*menu).contains("Paste Properties to 3 Clips") ||
                lines(*menu).contains("Paste Properties to 3 Clips [off]"));
    QAction *out = find(*menu, QStringLiteral("Transition Out"));
    ASSERT_TRUE(out && out->menu());
    EXPECT_EQ(lines(*out->menu()),
              (QStringList{"None", "-", "Dissolve [x]", "Dip to Black", "Wipe"}));
    // Choosing Wipe on a's out side changes b's incoming transition in place and keeps its 1.2 s
    // length.
    find(*out->menu(), QStringLiteral("Wipe"))->trigger();
    ASSERT_TRUE(f.clip(c.b.id).transitionIn);
    EXPECT_EQ(f.clip(c.b.id).transitionIn->kind, TransitionKind::wipe);
    EXPECT_NEAR(f.clip(c.b.id).transitionIn->duration, 1.2, 1e-9);
}

TEST(TimelineMenus, RemoveFadesLeavesLockedClips) {
    Clips c;
    Project p = basicProject(&c);
    p.editClip(c.a.id)->fadeIn = 1;
    p.editClip(c.aSound.id)->fadeIn = 1;
    // With A1 locked, only a's fade is removed, and the edit lands as a single undo step.
    p.updateTrack(p.audioTracks[0].id, [](Track &t) { t.locked = true; });
    GestureFixture f(p);
    f.model->setSelection({c.a.id, c.aSound.id});
    auto menu = f.canvas->contextMenu(f.body(c.a.id));
    QAction *remove = find(*menu, QStringLiteral("Remove Fades"));
    ASSERT_TRUE(remove);
    remove->trigger();
    EXPECT_EQ(f.clip(c.a.id).fadeIn, 0.0);
    EXPECT_EQ(f.clip(c.aSound.id).fadeIn, 1.0) << "a clip on a locked track was edited";
    EXPECT_EQ(f.undoSteps(), 1);
}

TEST(TimelineMenus, LaneMenus) {
    Clips c;
    Project p = basicProject(&c);
    p.updateTrack(p.audioTracks[1].id, [](Track &t) { t.locked = true; });
    GestureFixture f(p);
    // V1 at 4.5 s: a gap between a and b.
    auto menu = f.canvas->contextMenu(QPointF(450, f.rowY(TrackKind::video, 0)));
    EXPECT_EQ(lines(*menu),
              (QStringList{"Delete Gap", "Close All Gaps on Track", "-", "Add Video Track",
                           "Add Audio Track", "-", "Delete Track"}));
    // Deleting the gap pulls b back to 4 s, closing the space before it.
    find(*menu, QStringLiteral("Delete Gap"))->trigger();
    EXPECT_NEAR(f.clip(c.b.id).start, 4, 1e-9);
    // Past the end there is no gap.
    menu = f.canvas->contextMenu(QPointF(950, f.rowY(TrackKind::video, 0)));
    EXPECT_EQ(lines(*menu).first(), QStringLiteral("Delete Gap [off]"));
    // A locked row: no gap items, Delete Track still there.
    menu = f.canvas->contextMenu(QPointF(950, f.rowY(TrackKind::audio, 1)));
    EXPECT_EQ(lines(*menu),
              (QStringList{"Add Video Track", "Add Audio Track", "-", "Delete Track"}));
    // The ruler and the new-track zones.
    menu = f.canvas->contextMenu(QPointF(500, 10));
    EXPECT_EQ(lines(*menu), (QStringList{"Add Video Track", "Add Audio Track"}));
}

TEST(TimelineMenus, CaptionLaneMenu) {
    Clips c;
    Project p = basicProject(&c);
    p.captions = CaptionTrack{};
    p.captions->hidden = true;
    GestureFixture f(p);
    ASSERT_TRUE(f.canvas->layout().captionY);
    // captionY is in content coordinates, and viewY converts it for the widget. The + 15 aims at
    // the middle of the 30-point lane. A hidden caption track still has its lane.
    const double y = f.canvas->viewport().viewY(*f.canvas->layout().captionY + 15);
    auto menu = f.canvas->contextMenu(QPointF(900, y));
    EXPECT_EQ(lines(*menu), (QStringList{"Show Captions", "Delete Caption Track"}));
    // Show Captions clears the hidden flag in the model's project.
    find(*menu, QStringLiteral("Show Captions"))->trigger();
    EXPECT_FALSE(f.project().captions->hidden);
}
