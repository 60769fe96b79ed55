#include "../platform/MediaFixtures.h"
#include "MagicWindowFixture.h"

#include "ui/magic/ShowOverlay.h"
#include "ui/magic/ThinkingOverlay.h"

#include <QDir>
#include <QImage>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

QString screensDir() {
    const QString dir = QStringLiteral(LUMO_SCREENS_DIR);
    QDir().mkpath(dir);
    return dir;
}

// Colours within `tolerance` in every channel.
::testing::AssertionResult overlayNear(QColor got, QColor want, int tolerance, const char *what) {
    if (std::abs(got.red() - want.red()) <= tolerance &&
        std::abs(got.green() - want.green()) <= tolerance &&
        std::abs(got.blue() - want.blue()) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << what << ": got " << got.name().toStdString()
                                         << ", want " << want.name().toStdString();
}

} // namespace

// Two clips made by ffmpeg in the library and on the timeline, the window shown.
class MagicOverlayScreen : public MagicWindowTest {
  protected:
    void SetUp() override {
        MagicWindowTest::SetUp();
        QStringList paths;
        for (const auto &[name, hue] : {std::pair(u"sea.mp4"_s, u"0"_s), {u"hill.mp4"_s, u"140"_s}})
            paths.append(makeMedia(name, {u"-f"_s, u"lavfi"_s, u"-i"_s,
                                          u"testsrc2=size=320x180:rate=25:duration=2"_s, u"-vf"_s,
                                          u"hue=h="_s + hue, u"-pix_fmt"_s, u"yuv420p"_s}));
        ASSERT_FALSE(paths.contains(QString())) << "ffmpeg made no clips";
        bool imported = false;
        model().importFiles(paths, false,
                            [&imported](const QList<MediaAsset> &) { imported = true; });
        ASSERT_TRUE(QTest::qWaitFor([&imported] { return imported; }, 30000));
        ASSERT_EQ(model().project().assets.size(), 2);
        model().commitEdit([](Project &p) {
            double at = 0;
            p.clips.clear();
            for (const MediaAsset &asset : p.assets) {
                Clip c(p.videoTracks[0].id, ClipKind::video, at, 2.0);
                c.assetID = asset.id;
                p.clips.append(c);
                at += 2;
            }
        });
        QTest::qWait(50);
    }
};

TEST_F(MagicOverlayScreen, ShowHalfWayWithAgentsACardAndTheBackdrop) {
    const Project before = model().project();
    const QUuid first = before.clips[0].id;
    const QUuid second = before.clips[1].id;
    MagicPlan plan{before, {}};
    plan.tasks.append(MagicTask(MagicEdit::grade(first, MagicGradeKey::exposure, 1.0), {}, 0));
    plan.tasks.append(MagicTask(MagicEdit::move({second}, 2.0, 5.0), {}, 0));
    plan.tasks.append(MagicTask(MagicEdit::trimTail({first}, 2.0, 1.4), {}, 0));
    const qsizetype undoBefore = model().undoStack().size();
    ASSERT_TRUE(MagicShow::play(plan, &model()));
    ShowRun *show = MagicShow::current();
    ASSERT_NE(show, nullptr);

    // Half way through the card's slot, with its backdrop up.
    const ShowCard &card = show->script().cards.begin()->second;
    const ShowSlot &grade = show->script().slotTable[card.slotIndices.first()];
    const double t = (grade.start + grade.end) / 2;
    ShowFrame frame;
    frame.show = show;
    frame.time = t;
    frame.marks = show->marks(t);
    frame.marksChanged = true;
    frame.backdropOpacity = show->backdropOpacity(t);
    frame.backdropCount = show->backdropCount(t);
    host->draw(frame);
    const ShowOverlay *overlay = host->showOverlay();
    ASSERT_TRUE(overlay->isVisible());
    ASSERT_FALSE(overlay->agents().isEmpty());
    ASSERT_EQ(overlay->cards().size(), 1);
    const QImage shot = window->grab().toImage();
    ASSERT_TRUE(shot.save(QDir(screensDir()).filePath(u"magic-show.png"_s)));
    const double dpr = shot.devicePixelRatio();
    auto at = [&shot, dpr](QPointF p) {
        return shot.pixelColor(QPoint(int(p.x() * dpr), int(p.y() * dpr)));
    };

    // Each agent's arrow, just inside its tip, in the agent's colour; its tag in the tag's.
    int probed = 0;
    for (const AgentPose &pose : overlay->agents()) {
        if (pose.opacity < 0.99)
            continue;
        ++probed;
        EXPECT_TRUE(overlayNear(at(pose.position + QPointF(3.5, 9) * pose.scale), pose.color, 12,
                                "cursor"));
        if (!pose.tag.isEmpty()) {
            const double w =
                std::ceil(QFontMetricsF(Theme::semibold(10)).horizontalAdvance(pose.tag)) + 12;
            const QRectF tag = ShowOverlay::tagRect(pose, w);
            EXPECT_TRUE(overlayNear(at(QPointF(tag.left() + 2.5, tag.center().y())),
                                    ShowOverlay::tagColor(pose.color), 12, "tag"));
        }
    }
    EXPECT_GE(probed, 1);
    // The backdrop covers the inspector below the cards in the panel colour.
    EXPECT_DOUBLE_EQ(overlay->backdropOpacity(), 1);
    const QRectF area = overlay->backdropRect();
    EXPECT_EQ(area, anchorRect(u"inspector"_s));
    EXPECT_TRUE(overlayNear(at(QPointF(area.right() - 6, area.bottom() - 6)), Theme::panel(), 2,
                            "backdrop"));
    // The exposure knob half way from 0 to +1 reads +0.50 and sits at its computed x.
    const CardPose &pose = overlay->cards().first();
    EXPECT_NEAR(pose.knobs[0].value, 0.5, 1e-9);
    const QRectF f(pose.centre - QPointF(pose.frame.width() / 2, pose.frame.height() / 2),
                   pose.frame.size());
    const QPointF knob(f.left() + ShowRun::knobX(MagicGradeKey::exposure, 0.5, f.width()),
                       f.top() + 54);
    EXPECT_TRUE(overlayNear(at(knob), Qt::white, 10, "knob"));
    EXPECT_FALSE(overlayNear(at(knob + QPointF(12, 0)), Qt::white, 40, "past the knob"));

    // Played out, the whole show is one undo step and the overlay is gone.
    ASSERT_TRUE(QTest::qWaitFor([] { return !MagicShow::isRunning(); }, 20000));
    EXPECT_EQ(model().undoStack().size(), undoBefore + 1);
    EXPECT_FALSE(overlay->isVisible());
    EXPECT_EQ(host->lock()->mode(), MagicLockFilter::Mode::off);
    const Clip *moved = model().project().findClip(second);
    ASSERT_NE(moved, nullptr);
    EXPECT_DOUBLE_EQ(moved->start, 5.0);
}

TEST_F(MagicOverlayScreen, ThinkingVeilScansDotFieldAndGhosts) {
    const QImage plain = window->grab().toImage();
    MagicThinking *thinking = MagicThinking::begin(&model(), u"Local"_s, Qt::white);
    ASSERT_NE(thinking, nullptr);
    thinking->analyze();
    Project planned = model().project();
    planned.clips.edit(1).start = 5;
    thinking->ghosts(planned);
    // Let the veil come up, scans start and the first ghost draw itself.
    ASSERT_TRUE(QTest::qWaitFor([thinking] { return thinking->sinceStart() > 1.1; }, 5000));
    MagicThinking::Frame frame = thinking->step();
    // The field at full strength for the picture.
    frame.fieldOpacity = 1;
    host->thinkingOverlay()->drawFrame(frame);
    const QImage shot = window->grab().toImage();
    ASSERT_TRUE(shot.save(QDir(screensDir()).filePath(u"magic-thinking.png"_s)));
    const double dpr = shot.devicePixelRatio();
    auto pixel = [dpr](const QImage &image, QPointF p) {
        return image.pixelColor(QPoint(int(p.x() * dpr), int(p.y() * dpr)));
    };
    EXPECT_DOUBLE_EQ(frame.dimOpacity, 1);

    // The veil: black at 0.45 over the window; the Magic button's hole stays lit.
    const QRectF button = anchorRect(u"magicButton"_s);
    const QPointF toolbar(button.left() - 30, 6);
    const QColor under = pixel(plain, toolbar);
    const QColor veiled = pixel(shot, toolbar);
    EXPECT_NEAR(veiled.red(), under.red() * 0.55, 2) << under.name().toStdString();
    EXPECT_TRUE(overlayNear(pixel(shot, QPointF(button.left() + 4, button.center().y())),
                            pixel(plain, QPointF(button.left() + 4, button.center().y())), 2,
                            "the lit Magic button"));

    // A dot of the field over the viewer: brighter than the veiled picture around it.
    const QRectF viewer = frame.viewer;
    const double s = DotField::spacing(viewer.width(), viewer.height());
    int brightest = 0;
    for (double y = s / 2; y < viewer.height(); y += s)
        for (double x = s / 2; x < viewer.width(); x += s)
            brightest = std::max(brightest, pixel(shot, viewer.topLeft() + QPointF(x, y)).red());
    EXPECT_GT(brightest, 120);

    // A ghost's top edge: dashes and gaps alternate along it.
    ASSERT_FALSE(frame.ghosts.isEmpty());
    const auto &ghost = frame.ghosts.first();
    ASSERT_GT(ghost.progress, 0.9);
    int lit = 0;
    int dark = 0;
    const QColor around = pixel(shot, QPointF(ghost.rect.center().x(), ghost.rect.top() + 6));
    for (double x = ghost.rect.left() + 8; x < ghost.rect.left() + 60; x += 1) {
        const QColor c = pixel(shot, QPointF(x, ghost.rect.top()));
        (c.red() > around.red() + 40 ? lit : dark)++;
    }
    EXPECT_GT(lit, 10);
    EXPECT_GT(dark, 10);

    thinking->leave();
    EXPECT_EQ(host->lock()->mode(), MagicLockFilter::Mode::off);
    ASSERT_TRUE(QTest::qWaitFor([] { return MagicThinking::current() == nullptr; }, 3000));
    EXPECT_FALSE(MagicState::shared().stage().has_value());
}

// The same show over a real X window (Xvfb): it plays on its own frames and ends as one
// undo step, the overlay taken down.
TEST(MagicOverlayRealWindow, ShowEndsAsOneUndoStepUnderXvfb) {
    RealWindow::runCases(u"MagicOverlayScreen.ShowHalfWay*"_s, 1);
}
