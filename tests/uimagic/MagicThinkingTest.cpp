/*
 * Tests the MagicThinking overlay by driving it frame by frame on the fixture's loop clock.
 * ThinkFixture builds a project of video assets, each with a clip on the first video track, and
 * registers anchor rectangles for the library, its list, the viewer, the Magic button and one tile
 * per asset. Each test makes an overlay from that model and geometry and calls stage methods such
 * as analyze, think, focus, leave, ghosts or handOver. It then uses runTo to step the overlay and
 * inspect each Frame it returns. The last test checks the static geometry helpers brackets and
 * visiblePart without any overlay.
 */
#include "../magic/ShowFixtures.h"

#include "magic/MagicThinking.h"

#include <algorithm>

namespace {

// Anchor key for an asset's library tile: the id without braces, upper-cased. The fixture
// registers tiles under this key, so the overlay can find a tile when an asset is focused.
QString thinkKey(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

// A model with `assets` video assets, each with a clip on the first track, and their library
// tiles registered in a list of 12 rows.
struct ThinkFixture : ShowFixture {
    // Ids in creation order; index i of assets and index i of clips belong together.
    QList<QUuid> assets;
    QList<QUuid> clips;

    explicit ThinkFixture(int count = 3) {
        geometry.anchors.insert(QStringLiteral("library"), QRectF(0, 52, 250, 440));
        geometry.anchors.insert(QStringLiteral("libraryList"), QRectF(12, 100, 226, 380));
        geometry.anchors.insert(QStringLiteral("viewer"), QRectF(300, 80, 800, 400));
        geometry.anchors.insert(QStringLiteral("magicButton"), QRectF(1200, 12, 90, 28));
        Project p = model->project();
        for (int i = 0; i < count; ++i) {
            MediaAsset asset;
            asset.id = QUuid::createUuid();
            asset.name = QStringLiteral("clip %1").arg(i);
            asset.kind = MediaKind::video;
            asset.duration = 10;
            p.assets.append(asset);
            // Clip i starts at 2i seconds and lasts 2 s, so the clips abut on v1: 0–2, 2–4, 4–6.
            Clip c(v1, ClipKind::video, i * 2.0, 2.0);
            c.assetID = asset.id;
            p.clips.append(c);
            assets.append(asset.id);
            clips.append(c.id);
            // Tile i sits at y = 110 + 32i and is 28 high, inside the libraryList anchor; tile 2
            // is at y 174, which is what the focus test expects.
            geometry.anchors.insert(thinkKey(asset.id), QRectF(20, 110 + 32 * i, 210, 28));
        }
        // The project is set once after the loop, so the model receives all assets and clips
        // together.
        model->setProject(p);
    }

    // Each call gives a new overlay over the same model and geometry, so one test can compare
    // overlays in different states.
    std::unique_ptr<MagicThinking> overlay() {
        return std::make_unique<MagicThinking>(model.get(), geometry, QStringLiteral("Local"),
                                               QColor(Qt::white));
    }

    // Steps frames of 1/60 s until `seconds` since the overlay's start.
    template <class Each> void runTo(MagicThinking &t, double seconds, Each each) {
        // The 1e-9 slack keeps rounding in the summed 1/60 s steps from adding an extra frame when
        // the clock lands a hair under the target.
        while (t.sinceStart() < seconds - 1e-9) {
            loop.advance(1.0 / 60);
            each(t.step());
        }
    }
};

} // namespace

// Stages only move forward: look after analyze keeps analysing, and analyze or look after think
// keep thinking. After leave, the second overlay ignores both think and ghosts.
TEST(MagicThinking, StagesOnlyRise) {
    ThinkFixture f;
    auto t = f.overlay();
    EXPECT_EQ(t->stage(), MagicThinking::Stage::looking);
    t->analyze();
    EXPECT_EQ(t->stage(), MagicThinking::Stage::analyzing);
    t->look();
    EXPECT_EQ(t->stage(), MagicThinking::Stage::analyzing);
    t->think();
    t->analyze();
    t->look();
    EXPECT_EQ(t->stage(), MagicThinking::Stage::thinking);

    auto second = f.overlay();
    second->analyze();
    second->leave();
    second->think();
    second->ghosts(f.model->project());
    EXPECT_EQ(second->stage(), MagicThinking::Stage::analyzing) << "a leaving overlay moved on";
    EXPECT_TRUE(second->ghostList().isEmpty());
}

TEST(MagicThinking, AnalysingGoesOnToThinkingAfterQuiet) {
    ThinkFixture f;
    auto t = f.overlay();
    t->analyze();
    // Stepping up to 2.4 s and then on to 2.7 s brackets the moment analysing turns into thinking
    // when nothing else happens.
    f.runTo(*t, 2.4, [](const MagicThinking::Frame &) {});
    EXPECT_EQ(t->stage(), MagicThinking::Stage::analyzing);
    f.runTo(*t, 2.7, [](const MagicThinking::Frame &) {});
    EXPECT_EQ(t->stage(), MagicThinking::Stage::thinking);
}

TEST(MagicThinking, FocusTakesTheLibraryTileOfAClipMostlyOffTheTimeline) {
    ThinkFixture f;
    // The timeline shows x from 0 to 1160; clip 0 starts at x 176 (visible), clip 2 is pushed
    // so that half of it lies past the right edge.
    Project p = f.model->project();
    // The expected rectangle below shows clip 0 at x 176 and 160 points wide for 2 s, so 80 points
    // per second. A start of 11.3 s puts clip 2 at x 1080, and only 80 of its 160 points fall
    // before the 1160 edge.
    p.clips.edit(2).start = (1160 - 176 - 80) / 80.0; // 80 of its 160 points visible: 50 %
    f.model->setProject(p);
    auto t = f.overlay();
    t->focus(f.assets[2]);
    EXPECT_EQ(t->stage(), MagicThinking::Stage::analyzing) << "a focus while looking analyses";
    ASSERT_EQ(t->focusQueue().size(), 1);
    // Half of clip 2 is off the timeline, so the queued focus is its library tile (tile 2, y 110 +
    // 64), not the clip.
    EXPECT_EQ(t->focusQueue().first(), QRectF(20, 110 + 64, 210, 28)) << "not its library tile";

    t->focus(f.assets[0]);
    ASSERT_EQ(t->focusQueue().size(), 2);
    // Clip 0 is fully visible, so its timeline rectangle is queued: x 176, 160 wide, y 530, 62
    // high.
    EXPECT_EQ(t->focusQueue().last(), QRectF(176, 530, 160, 62)) << "not the clip on the timeline";

    // Neither a visible clip nor a tile: nothing.
    t->focus(QUuid::createUuid());
    EXPECT_EQ(t->focusQueue().size(), 2);

    // While thinking a focus scans at once.
    t->think();
    // Once thinking, a focus adds a scan straight away instead of growing the focus queue.
    const qsizetype scans = t->scans().size();
    t->focus(f.assets[1]);
    EXPECT_EQ(t->scans().size(), scans + 1);
}

TEST(MagicThinking, ScansRunAtMostSixAtOnce) {
    struct ScanRow {
        int assets;
        int most; // running at once, at most
    };
    // Targets when analysing: every clip, every tile, the viewer.
    for (const ScanRow row : {ScanRow{5, 6}, ScanRow{1, 2}}) {
        ThinkFixture f(row.assets);
        auto t = f.overlay();
        t->analyze();
        const int targets = int(t->targets().size());
        int most = 0;
        // A scan counts as running in a frame when its box is fully opaque; most keeps the highest
        // count seen in any one frame.
        f.runTo(*t, 2.4, [&most](const MagicThinking::Frame &frame) {
            most =
                std::max(most, int(std::count_if(frame.scans.cbegin(), frame.scans.cend(),
                                                 [](const auto &s) { return s.boxOpacity >= 1; })));
        });
        EXPECT_EQ(targets, 2 * row.assets + 1);
        EXPECT_GE(most, 1);
        EXPECT_LE(most, row.most) << targets << " targets";
        if (targets >= 10) {
            // With ten or more targets, at least five scans must run together at some point, so
            // the cap is actually used.
            EXPECT_GE(most, 5);
        }
    }
}

TEST(MagicThinking, HintAppearsLateAndSwellsOnRefusedInput) {
    ThinkFixture f;
    auto t = f.overlay();
    struct HintRow {
        double at;
        double opacity;
    };
    // The hint stays hidden through 0.59 s, is half visible at 0.8 s and fully visible from 1.0 s;
    // its scale stays 1 until a nudge.
    for (const HintRow row :
         {HintRow{0.3, 0}, HintRow{0.59, 0}, HintRow{0.8, 0.5}, HintRow{1.0, 1}, HintRow{1.5, 1}}) {
        MagicThinking::Frame last;
        f.runTo(*t, row.at, [&last](const MagicThinking::Frame &frame) { last = frame; });
        EXPECT_NEAR(last.hintOpacity, row.opacity, 0.03) << row.at;
        EXPECT_DOUBLE_EQ(last.hintScale, 1);
    }
    // The nudge comes at 1.5 s, the point the last row stepped to, which is why the peak time
    // below is measured from 1.5.
    t->nudge();
    double largest = 0;
    double at = 0;
    f.runTo(*t, t->sinceStart() + 0.5, [&](const MagicThinking::Frame &frame) {
        if (frame.hintScale > largest) {
            largest = frame.hintScale;
            at = frame.t;
        }
    });
    // (1 − p) · sin(πp) peaks at p ≈ 0.37: the pill swells to about 1.046, never past 1.08.
    EXPECT_LE(largest, 1.08);
    // (1 − p)·sin(πp) at p ≈ 0.37 is about 0.58, so a peak of 1.046 fits a swell of 0.08 at most,
    // matching the 1.08 bound.
    EXPECT_NEAR(largest, 1.046, 0.002);
    EXPECT_NEAR(at - 1.5, 0.37 * 0.45, 0.02);
    // After the 0.5 s window the swell is over: the scale is back to 1 and the hint text sits at
    // alpha 0.75.
    const MagicThinking::Frame after = t->step();
    EXPECT_DOUBLE_EQ(after.hintScale, 1);
    EXPECT_NEAR(after.hintTextAlpha, 0.75, 1e-9);
}

TEST(MagicThinking, LeaveFreesInputAtOnceAndClosesAfterItsFade) {
    ThinkFixture f;
    auto t = f.overlay();
    EXPECT_TRUE(t->holdsInput());
    t->leave();
    EXPECT_FALSE(t->holdsInput());
    // The overlay is already leaving, so this second leave must be ignored and its completion must
    // never run.
    t->leave([] { ADD_FAILURE() << "a second leave took effect"; });
    // Without a completion, input is freed at once, but the overlay only reports closed somewhere
    // between 0.55 and 0.65 s.
    f.runTo(*t, 0.55, [](const MagicThinking::Frame &frame) { EXPECT_FALSE(frame.closed); });
    f.runTo(*t, 0.65, [](const MagicThinking::Frame &) {});
    EXPECT_TRUE(t->closed());

    // With a completion the lock holds until the overlay has closed, then the completion runs.
    auto waiting = f.overlay();
    int done = 0;
    // With a completion, input stays locked until the fade ends; the completion then runs exactly
    // once and the lock is released.
    waiting->leave([&done] { ++done; });
    EXPECT_TRUE(waiting->holdsInput());
    f.runTo(*waiting, 0.7, [](const MagicThinking::Frame &) {});
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(waiting->holdsInput());
}

TEST(MagicThinking, GhostsDrawInTurnWithLinkedSoundAlongside) {
    ThinkFixture f(0);
    Project planned = f.model->project();
    const QUuid link = QUuid::createUuid();
    Clip a(f.v1, ClipKind::solid, 0, 2);
    Clip b(f.v1, ClipKind::solid, 2, 2);
    b.linkID = link;
    Clip c(f.v2, ClipKind::solid, 1, 3);
    Clip sound(planned.audioTracks[0].id, ClipKind::audio, 2, 2);
    sound.linkID = link;
    // The sound clip is listed first but is linked to b, so it must be drawn alongside b rather
    // than in list order.
    planned.clips = {sound, a, b, c};

    auto t = f.overlay();
    // Stepping to 2 s first gives born times a known base; calling ghosts while looking also moves
    // the overlay to thinking.
    f.runTo(*t, 2.0, [](const MagicThinking::Frame &) {});
    t->ghosts(planned);
    EXPECT_EQ(t->stage(), MagicThinking::Stage::thinking);
    const auto &ghosts = t->ghostList();
    ASSERT_EQ(ghosts.size(), 4);
    // Clips first in project order, then the linked sound with its picture.
    EXPECT_EQ(ghosts[0].clip.id, a.id);
    EXPECT_NEAR(ghosts[0].born, 2.0, 0.02);
    EXPECT_NEAR(ghosts[1].born - ghosts[0].born, 0.12, 1e-9);
    EXPECT_NEAR(ghosts[2].born - ghosts[1].born, 0.12, 1e-9);
    EXPECT_EQ(ghosts[3].clip.id, sound.id);
    EXPECT_DOUBLE_EQ(ghosts[3].born, ghosts[1].born);
    // Ghosts a, b and c are born 0.12 s apart, so c starts at 0.24 s; adding c's 0.7 s outline
    // gives the 0.94 s delay.
    EXPECT_NEAR(t->ghostDelay(), 0.94, 0.02);

    t->ghosts(planned);
    EXPECT_EQ(t->ghostList().size(), 4) << "the same clips were ghosted twice";
    // Index 2 of planned.clips is b. Moving it to 6 s adds one new ghost, while the unchanged
    // clips are not ghosted again.
    planned.clips.edit(2).start = 6;
    t->ghosts(planned);
    EXPECT_EQ(t->ghostList().size(), 5);

    // The outline draws over 0.7 s; the fill comes in over its last 40 %.
    MagicThinking::Frame frame;
    // At born + 0.35 s, half of the 0.7 s outline is drawn; the fill only starts after 60 % of the
    // outline, so it is still 0.
    f.runTo(*t, ghosts[0].born + 0.35, [&frame](const MagicThinking::Frame &x) { frame = x; });
    EXPECT_NEAR(frame.ghosts[0].progress, 0.5, 0.03);
    EXPECT_DOUBLE_EQ(frame.ghosts[0].fillOpacity, 0);
    EXPECT_NEAR(frame.ghosts[0].dashPhase, -24 * frame.t, 1e-9);

    // Handed over with no show running: every ghost lands and the overlay closes.
    t->handOver();
    f.runTo(*t, t->sinceStart() + 1.0, [](const MagicThinking::Frame &) {});
    EXPECT_TRUE(t->closed());
}

TEST(MagicThinking, BracketsAndVisibleParts) {
    // The arm length is min(60/3, 6, 12/3) = 4. Corners sit 1.5 points outside the rect, so the
    // top-left corner is (8.5, 18.5) with its arm end 4 below it. Corner 2 is bottom-right at (70
    // + 1.5, 32 + 1.5).
    const auto arms = MagicThinking::brackets(QRectF(10, 20, 60, 12), 6);
    ASSERT_EQ(arms.size(), 4);
    // The arm is the smallest of a third of the width, the limit and a third of the height.
    EXPECT_EQ(arms[0][0], QPointF(8.5, 18.5 + 4));
    EXPECT_EQ(arms[0][1], QPointF(8.5, 18.5));
    EXPECT_EQ(arms[2][1], QPointF(71.5, 33.5));

    struct PartRow {
        QRectF r;
        double fraction;
        bool shown;
    };
    const QRectF box(0, 0, 100, 100);
    // A rect at x 90 has 10 of its 20 points inside the box: it is refused at a 0.6 fraction but
    // kept at 0. A 4-point sliver, a zero-width rect and a rect fully outside the box all give
    // nothing.
    const PartRow rows[] = {
        {QRectF(10, 10, 20, 20), 0.6, true}, {QRectF(90, 10, 20, 20), 0.6, false},
        {QRectF(90, 10, 20, 20), 0, true},   {QRectF(96, 10, 20, 20), 0, false},
        {QRectF(10, 10, 0, 20), 0, false},   {QRectF(200, 10, 20, 20), 0, false},
    };
    for (const PartRow &row : rows)
        EXPECT_EQ(MagicThinking::visiblePart(row.r, box, row.fraction).has_value(), row.shown)
            << row.r.x() << " " << row.fraction;
}
