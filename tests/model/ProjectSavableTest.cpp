#include "ModelFixtures.h"

#include "model/SavedDocument.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

const double notANumber = std::numeric_limits<double>::quiet_NaN();
const double infinite = std::numeric_limits<double>::infinity();

Project sample() {
    Project p;
    fixtures::addClip(p, fixtures::videoTrack(p), ClipKind::video, 0, 4);
    fixtures::addAsset(p, 4);
    p.markers = SharedList<Marker>{Marker()};
    return p;
}

bool encodes(const Project &p) {
    SavedDocument document;
    document.project = p;
    return document.encode(SavedDocument::Layout::compact).has_value();
}

} // namespace

// Savable means written and read back: every number finite, the frame as readers take it.
TEST(ProjectSavable, AgreesWithWritingAndReading) {
    struct Case {
        const char *name;
        std::function<void(Project &)> spoil;
        bool savable;
    };
    const Case cases[] = {
        {"as it is", [](Project &) {}, true},
        {"NaN clip start", [](Project &p) { p.clips.edit(0).start = notANumber; }, false},
        {"infinite fade", [](Project &p) { p.clips.edit(0).fadeIn = infinite; }, false},
        {"NaN zoom point",
         [](Project &p) {
             ClipTransform t;
             t.zoom = ZoomMove();
             t.zoom->p2 = notANumber;
             p.clips.edit(0).transform = t;
         },
         false},
        {"NaN transition",
         [](Project &p) {
             p.clips.edit(0).transitionIn = Transition{TransitionKind::dissolve, notANumber};
         },
         false},
        {"infinite track gain", [](Project &p) { p.audioTracks.edit(0).gainDB = -infinite; },
         false},
        {"NaN asset length", [](Project &p) { p.assets.edit(0).duration = notANumber; }, false},
        {"NaN marker", [](Project &p) { p.markers->edit(0).time = notANumber; }, false},
        {"NaN in point", [](Project &p) { p.inPoint = notANumber; }, false},
        {"NaN caption fix",
         [](Project &p) {
             p.captionFixes = CaptionFixes{{QUuid::createUuid(), {CaptionFix{notANumber, {}, {}}}}};
         },
         false},
        {"NaN caption style size",
         [](Project &p) {
             p.captions = CaptionTrack();
             p.captions->style.size = notANumber;
         },
         false},
        {"NaN inside a shot",
         [](Project &p) {
             K5Shot shot;
             shot.id = QUuid::createUuid();
             shot.plannedSeconds = notANumber;
             p.k5Shots = SharedList<K5Shot>{shot};
         },
         false},
        {"fps 0", [](Project &p) { p.fps = 0; }, false},
        {"width 0", [](Project &p) { p.width = 0; }, false},
        {"height above the cap", [](Project &p) { p.height = Project::maxFrameSide + 1; }, false},
        {"largest frame", [](Project &p) { p.width = p.height = Project::maxFrameSide; }, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Project p = sample();
        c.spoil(p);
        EXPECT_EQ(p.isSavable(), c.savable);
        if (c.savable) {
            EXPECT_TRUE(encodes(p));
            SavedDocument document;
            document.project = p;
            EXPECT_TRUE(SavedDocument::decode(*document.encode(SavedDocument::Layout::pretty)));
        }
        // Checked against the project before the change, the verdict is the same.
        const Project before = sample();
        Project changed = before;
        c.spoil(changed);
        EXPECT_EQ(changed.isSavable(&before), c.savable);
    }
}

// Against an earlier project only what changed is looked at: an element carried over is
// taken as checked, wherever it now stands, and a new or changed one is checked.
TEST(ProjectSavable, ChecksOnlyWhatChangedSinceTheCheckedProject) {
    Project checked = sample();
    // Got in by some other path than an edit; later edits are not blamed for it.
    checked.clips.edit(0).gainDB = notANumber;
    Project next = checked;
    next.clips.insert(0, Clip(fixtures::videoTrack(next), ClipKind::solid, 10, 2));
    next.fps = 25;
    EXPECT_FALSE(next.isSavable());
    EXPECT_TRUE(next.isSavable(&checked)) << "the carried-over clip moved to index 1";

    Project worse = next;
    worse.clips.edit(0).duration = infinite;
    EXPECT_FALSE(worse.isSavable(&checked)) << "a new clip is checked";
    Project edited = next;
    edited.clips.edit(1).start = 3; // copies the element: it is no longer the checked one
    EXPECT_FALSE(edited.isSavable(&checked));
}
