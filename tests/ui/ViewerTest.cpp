/*
 * Drives the preview viewer through a ViewerFixture that holds a model and its view. The tests
 * check how pointer drags on the picture and on the mask handles become clip edits and undo steps,
 * and when the mask handles, the empty-state prompt and the library source frame appear. They also
 * check how the transport bar and typed times move the playhead, and which frames the preview
 * surface accepts. Most tests start from oneSolid and measure in the 960 × 540 picture the view
 * fits it to, so a drag of 96 × 54 pixels is a tenth of each side. Shared settings such as the
 * theme's time style are set back where a test changes them.
 */
#include "ViewerFixture.h"

#include "model/Timecode.h"
#include "playback/SourcePreviewState.h"
#include "ui/kit/IconButton.h"
#include "ui/kit/ThemeStore.h"
#include "ui/kit/TimeStyleSetting.h"
#include "ui/viewer/EmptyViewerPrompt.h"
#include "ui/viewer/MaskHandles.h"
#include "ui/viewer/PlayButton.h"
#include "ui/viewer/PreviewSurface.h"
#include "ui/viewer/SourceFrame.h"
#include "ui/viewer/TimecodeField.h"
#include "ui/viewer/TransportBar.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Builds a project with one clip of the given kind on the first video track, from 0 to 4; the
// transport test uses those ends as its edit points.
Project oneSolid(ClipKind kind = ClipKind::solid) {
    Project p;
    Clip clip(p.videoTracks[0].id, kind, 0, 4);
    clip.color = {0.2, 0.4, 0.8, 1};
    p.clips.append(clip);
    return p;
}

// Centre of the fitted 960 × 540 picture, where drags start.
const QPointF centre(480, 270);

TEST(Viewer, PictureFitsTheAreaAndScrollsWhenZoomedPastIt) {
    ViewerFixture f(oneSolid());
    // At Fit the picture is 960 × 540, half of the 1920 × 1080 size the 200% check below works
    // from, so nothing scrolls.
    EXPECT_EQ(f.view->pictureSize(), QSizeF(960, 540));
    EXPECT_FALSE(f.view->scrolls());
    EXPECT_EQ(f.view->transport()->zoomButton()->text(), QStringLiteral("Fit"));

    // Under the offscreen screen one project pixel is one device pixel.
    f.view->transport()
        ->zoomButton()
        ->menu()
        ->findChild<QAction *>(QStringLiteral("200%"))
        ->trigger();
    EXPECT_EQ(f.view->zoom(), 2.0);
    EXPECT_EQ(f.view->transport()->zoomButton()->text(), QStringLiteral("200%"));
    const double dpr = PreviewView::screenPixelRatio();
    // Zoom counts device pixels, so the widget size is divided by the screen ratio: at a ratio of
    // 1, 200% gives 3840 × 2160, larger than the area, hence the scroll bars.
    EXPECT_EQ(f.view->pictureSize(),
              QSizeF(std::round(2 * 1920 / dpr), std::round(2 * 1080 / dpr)));
    EXPECT_TRUE(f.view->scrolls());
    EXPECT_EQ(f.view->scrollArea()->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);

    f.view->setZoom(0.75);
    EXPECT_EQ(f.view->transport()->zoomButton()->text(), QStringLiteral("Fit"));
}

TEST(Viewer, DraggingThePictureMovesTheClipInOneUndoStep) {
    ViewerFixture f(oneSolid());
    const QUuid id = f.model->project().clips[0].id;
    // A drag moves only a selected clip, so the clip is selected before the stack size is read.
    f.model->setSelection({id});
    const auto steps = f.model->undoStack().size();

    // 96 × 54 pixels across the 960 × 540 picture is a tenth of each side, expected as transform
    // 0.1, 0.1; the small first move and the middle point must fold into the drag's single undo
    // step.
    dragThrough(f.view->picture(), centre,
                {centre + QPointF(3, 0), centre + QPointF(40, 20), centre + QPointF(96, 54)});
    const Clip moved = f.model->project().clips[0];
    ASSERT_TRUE(moved.transform);
    EXPECT_DOUBLE_EQ(moved.transform->x, 0.1);
    EXPECT_DOUBLE_EQ(moved.transform->y, 0.1);
    EXPECT_EQ(f.model->undoStack().size(), steps + 1) << "one step for the whole drag";

    // Undoing that step removes the transform altogether rather than leaving one at zero.
    f.model->undo();
    EXPECT_FALSE(f.model->project().clips[0].transform);
}

TEST(Viewer, ADragBackToTheStartAddsNoUndoStep) {
    ViewerFixture f(oneSolid());
    f.model->setSelection({f.model->project().clips[0].id});
    const auto steps = f.model->undoStack().size();
    // The drag ends 2 × 1 pixels from where it began, close enough that the clip keeps no
    // transform and nothing is recorded.
    dragThrough(f.view->picture(), centre,
                {centre + QPointF(100, 0), centre + QPointF(200, 50), centre + QPointF(2, 1)});
    EXPECT_FALSE(f.model->project().clips[0].transform) << "back within the centre snap";
    EXPECT_EQ(f.model->undoStack().size(), steps);
    // Beyond the size matching, the stack holds nothing to undo at all.
    EXPECT_FALSE(f.model->canUndo());
}

TEST(Viewer, DraggingATitleStopsAtTheFramesEdge) {
    ViewerFixture f(oneSolid(ClipKind::text));
    f.model->setSelection({f.model->project().clips[0].id});
    // A text clip moves its text position instead of a transform; a move far past the top-right
    // corner is held at x = 1 and y = 0.
    dragThrough(f.view->picture(), centre, {centre + QPointF(2000, -2000)});
    const Clip title = f.model->project().clips[0];
    EXPECT_EQ(title.text.x, 1);
    EXPECT_EQ(title.text.y, 0);
    EXPECT_EQ(f.model->undoStack().size(), 1);
}

TEST(Viewer, WithoutOneVisualClipSelectedADragDoesNothing) {
    Project p = oneSolid();
    // A second visual clip on another track, so that selecting both gives the two-clip case.
    p.clips.append(Clip(p.videoTracks[1].id, ClipKind::image, 0, 4));
    ViewerFixture f(p);
    const Project before = f.model->project();
    for (const IDSet &selection :
         {IDSet{}, IDSet{p.clips[0].id, p.clips[1].id}, IDSet{QUuid::createUuid()}}) {
        f.model->setSelection(selection);
        dragThrough(f.view->picture(), centre, {centre + QPointF(100, 100)});
        EXPECT_EQ(f.model->project(), before);
    }
}

// The oneSolid project with a 0.3 × 0.3 mask, optionally rotated, at the default position, which
// the handle test places at the picture centre.
Project maskedSolid(double rotation = 0) {
    Project p = oneSolid();
    Clip clip = p.clips[0];
    ClipMask mask;
    mask.width = 0.3;
    mask.height = 0.3;
    mask.rotation = rotation;
    clip.mask = mask;
    p.clips.replace(0, clip);
    return p;
}

TEST(Viewer, MaskHandleDragIsOneUndoStepAndUndoRestoresTheMask) {
    ViewerFixture f(maskedSolid());
    const QUuid id = f.model->project().clips[0].id;
    f.model->setSelection({id});
    MaskHandles *handles = f.view->maskHandles();
    ASSERT_TRUE(handles->isVisible());

    // The right handle sits at 480 + 0.3 × 960 / 2.
    const QPointF right(480 + 144, 270);
    // The test expects 48 pixels, 0.05 of the 960-wide picture, to widen the mask from 0.3 to 0.4,
    // twice the pointer's move, with the height unchanged.
    dragThrough(handles, right, {right + QPointF(10, 0), right + QPointF(48, 0)});
    EXPECT_NEAR(f.model->project().clips[0].mask->width, 0.4, 1e-12);
    EXPECT_EQ(f.model->project().clips[0].mask->height, 0.3);
    EXPECT_EQ(f.model->undoStack().size(), 1);

    // The centre ring moves it; a press off the handles moves the clip instead.
    dragThrough(handles, centre, {centre + QPointF(0, 27)});
    // 27 pixels down is 0.05 of the 540-high picture, taking the mask centre from 0.5 to 0.55.
    EXPECT_DOUBLE_EQ(f.model->project().clips[0].mask->y, 0.55);
    EXPECT_EQ(f.model->undoStack().size(), 2);

    // A press away from the handles reaches the picture, which moves the clip.
    dragThrough(handles, {100, 100}, {{150, 120}, {196, 154}});
    ASSERT_TRUE(f.model->project().clips[0].transform);
    EXPECT_DOUBLE_EQ(f.model->project().clips[0].transform->x, 0.1);
    EXPECT_EQ(f.model->undoStack().size(), 3);

    // Three undos step back through the clip move, the mask move and the resize, restoring the
    // mask fields and dropping the transform.
    f.model->undo();
    f.model->undo();
    f.model->undo();
    EXPECT_EQ(*f.model->project().clips[0].mask, *maskedSolid().clips[0].mask);
    EXPECT_FALSE(f.model->project().clips[0].transform);

    // The picture is saved to look at; nothing here checks it.
    QDir().mkpath(screensFolder());
    f.view->grab().save(screensFolder() + QStringLiteral("/viewer-mask-offscreen.png"));
}

TEST(Viewer, MaskHandlesShowOnlyForOnePausedMaskedClip) {
    Project p = maskedSolid();
    Clip second(p.videoTracks[1].id, ClipKind::image, 0, 4);
    p.clips.append(second);
    Clip title(p.videoTracks[1].id, ClipKind::text, 5, 2);
    title.mask = ClipMask();
    p.clips.append(title);
    ViewerFixture f(p);
    const QUuid masked = p.clips[0].id;

    // Cases run in order on one fixture, and each builds on the state the last one left: the
    // library-frame case must stop the playback the playing case started, and the mask case must
    // clear that frame, or a case would fail for an earlier case's reason.
    struct Case {
        const char *name;
        std::function<void()> arrange;
        bool shown;
    };
    const Case cases[] = {
        {"one masked clip", [&] { f.model->setSelection({masked}); }, true},
        {"two visual clips",
         [&] {
             f.model->setSelection({masked, second.id});
         },
         false},
        {"a text clip", [&] { f.model->setSelection({title.id}); }, false},
        {"playing",
         [&] {
             f.model->setSelection({masked});
             f.model->setIsPlaying(true);
         },
         false},
        {"a library frame showing",
         [&] {
             f.model->setIsPlaying(false);
             // An empty asset and a null image are enough to put the source preview in front of
             // the timeline.
             f.model->sourcePreview().showImage(MediaAsset(), QImage(), 0);
         },
         false},
        {"the mask switched off",
         [&] {
             f.model->sourcePreview().clear();
             Project q = f.model->project();
             Clip c = q.clips[0];
             c.mask->on = false;
             q.clips.replace(0, c);
             f.model->setProject(q);
         },
         false},
    };
    for (const Case &c : cases) {
        c.arrange();
        EXPECT_EQ(f.view->maskHandles()->isVisible(), c.shown) << c.name;
    }
}

TEST(Viewer, PromptShowsForAnEmptyTimelineAndImportsOnlyWithAnEmptyLibrary) {
    // An empty Project gives both an empty timeline and an empty library, the only state in which
    // the prompt offers to import.
    ViewerFixture f{Project()};
    EmptyViewerPrompt *prompt = f.view->prompt();
    ASSERT_TRUE(prompt->isVisible());
    EXPECT_EQ(prompt->title(), QStringLiteral("Drop video, audio or images anywhere"));
    QDir().mkpath(screensFolder());
    f.view->grab().save(screensFolder() + QStringLiteral("/viewer-empty.png"));

    const QPoint inCard = prompt->card().center().toPoint();
    // With nothing in the library, a click on the card opens the media panel, which the fixture's
    // host counts.
    QTest::mouseClick(prompt, Qt::LeftButton, {}, inCard);
    EXPECT_EQ(f.host.mediaPanels, 1);

    Project withMedia;
    withMedia.assets.append(MediaAsset());
    // Once the library holds an asset the prompt changes its words, and a second click must leave
    // the count at 1.
    f.model->setProject(withMedia);
    EXPECT_EQ(prompt->title(), QStringLiteral("Drag media from the library to the timeline"));
    QTest::mouseClick(prompt, Qt::LeftButton, {}, inCard);
    EXPECT_EQ(f.host.mediaPanels, 1) << "a click does nothing with media in the library";

    // The prompt gives way to a library frame and returns when it clears; a timeline with a clip
    // hides it.
    f.model->sourcePreview().showImage(MediaAsset(), QImage(), 0);
    EXPECT_FALSE(prompt->isVisible()) << "hidden while a library frame shows";
    f.model->sourcePreview().clear();
    EXPECT_TRUE(prompt->isVisible());
    f.model->setProject(oneSolid());
    EXPECT_FALSE(prompt->isVisible());
}

TEST(Viewer, SourceFrameCoversThePictureOnlyWithAnImage) {
    ViewerFixture f(oneSolid());
    MediaAsset asset;
    // Markup-like characters in the name must come back unchanged as the label text.
    asset.name = QStringLiteral("Beach <b>.mov");
    asset.fps = 0; // formatted at 30
    QImage orange(320, 180, QImage::Format_RGB32);
    orange.fill(QColor(255, 128, 0));
    f.model->sourcePreview().showImage(asset, orange, 2.5);
    SourceFrame *frame = f.view->sourceFrame();
    ASSERT_TRUE(frame->isVisible());
    EXPECT_EQ(frame->nameText(), asset.name);
    EXPECT_EQ(frame->timeText(), Timecode::string(2.5, 30));
    QImage shot = f.view->picture()->grab().toImage();
    // The probe at (480, 400) is 130 pixels below the centre, so the image must reach well past
    // the middle of the picture.
    EXPECT_EQ(QColor(shot.pixel(480, 400)), QColor(255, 128, 0));
    f.view->grab().save(screensFolder() + QStringLiteral("/viewer-source.png"));

    // Without an image only the label is drawn: the surface (black here) shows through.
    f.model->sourcePreview().showCached(asset, QStringLiteral("In"), 1);
    EXPECT_TRUE(frame->nameText().isEmpty()) << "a trim preview shows no name";
    shot = f.view->picture()->grab().toImage();
    EXPECT_EQ(QColor(shot.pixel(480, 400)), QColor(Qt::black));
}

TEST(Viewer, TransportControlsFollowTheModel) {
    ViewerFixture f(oneSolid());
    TransportBar *bar = f.view->transport();
    EXPECT_EQ(bar->height(), 76);
    EXPECT_FALSE(bar->loopButton()->isActive());
    // Clicking loop writes to the model, and the button's active state follows from the model.
    bar->loopButton()->click();
    EXPECT_TRUE(f.model->loop());
    EXPECT_TRUE(bar->loopButton()->isActive());

    EXPECT_EQ(bar->fullScreenButton()->help(), QStringLiteral("Full Screen Viewer (F)"));
    // Viewer-only mode switches the full-screen button to its exit symbol and help; it is turned
    // off again so later checks see the normal bar.
    f.model->setViewerOnly(true);
    EXPECT_EQ(bar->fullScreenButton()->symbol(),
              QStringLiteral("arrow.down.right.and.arrow.up.left"));
    EXPECT_EQ(bar->fullScreenButton()->help(), QStringLiteral("Exit Full Screen (F or Esc)"));
    f.model->setViewerOnly(false);

    EXPECT_EQ(bar->playButton()->symbol(), QStringLiteral("play.fill"));
    f.model->setIsPlaying(true);
    EXPECT_EQ(bar->playButton()->symbol(), QStringLiteral("pause.fill"));
    EXPECT_EQ(bar->playButton()->accessibleName(), QStringLiteral("Pause"));
    f.model->setIsPlaying(false);

    // From 1, one frame forward at 30 fps is 1 + 1/30; the previous edit from there is the clip's
    // start at 0, and the next edit from 0 is its end at 4.
    f.model->seek(1);
    bar->forwardFrame()->click();
    EXPECT_DOUBLE_EQ(f.model->playhead(), 1 + 1.0 / 30);
    bar->previousEdit()->click();
    EXPECT_DOUBLE_EQ(f.model->playhead(), 0);
    bar->nextEdit()->click();
    EXPECT_DOUBLE_EQ(f.model->playhead(), 4) << "the clip's end";
    // The duration shown is the project's 4 seconds formatted at 30 fps.
    EXPECT_EQ(bar->durationLabel()->text(), QStringLiteral("/ ") + Timecode::string(4, 30));

    // The controls stay centred whatever the time text holds.
    const int middle = bar->playButton()->geometry().center().x();
    EXPECT_NEAR(middle, bar->width() / 2, 1);
}

// Types `text` into the field and ends with `finish`: Return, Escape, or (Key_unknown) the
// entry losing its focus.
void typeInto(TimecodeField &field, const QString &text, Qt::Key finish) {
    // A click on the field opens its line entry for editing.
    QTest::mouseClick(&field, Qt::LeftButton);
    ASSERT_TRUE(field.isEditing());
    EXPECT_EQ(field.entry()->text(), field.shownText()) << "the entry opens with the time";
    field.entry()->setText(text);
    // Key_unknown stands for leaving the entry, so a focus-out event is sent straight to it
    // instead of a key.
    if (finish == Qt::Key_unknown) {
        QFocusEvent out(QEvent::FocusOut);
        QApplication::sendEvent(field.entry(), &out);
    } else {
        QTest::keyClick(field.entry(), finish);
    }
    EXPECT_FALSE(field.isEditing());
}

TEST(Viewer, TypedTimesJumpInBothStylesAndOverflowJumpsNowhere) {
    ViewerFixture f(oneSolid());
    struct Case {
        TimeStyle style;
        QString text;
        Qt::Key finish;
        std::optional<double> jump;
    };
    // 400 digits, too long for any number the field can hold, tried both bare and after minutes.
    const QString fourHundredDigits(400, QLatin1Char('9'));
    // Timecode cases at 30 fps read the last digit pair as frames: 100 is 1 s and 00 frames, 1.5
    // is 1 s and 5 frames = 35/30, 2;10 is 70/30, and 1:75 carries 75 frames into 1 + 2.5 = 3.5 s.
    // Negative, blank, five-field and oversized entries jump nowhere, and so does Escape, while
    // losing focus commits like Return. Simple cases read seconds with minutes and hours before
    // them, so 1:2:3:4 is 3723 s plus 4 frames.
    const Case cases[] = {
        {TimeStyle::timecode, QStringLiteral("100"), Qt::Key_Return, 1.0},
        {TimeStyle::timecode, QStringLiteral("5"), Qt::Key_Return, 5.0 / 30},
        {TimeStyle::timecode, QStringLiteral("1.5"), Qt::Key_Return, 35.0 / 30},
        {TimeStyle::timecode, QStringLiteral("00:01:00:00"), Qt::Key_Return, 60.0},
        {TimeStyle::timecode, QStringLiteral("2;10"), Qt::Key_Return, 70.0 / 30},
        {TimeStyle::timecode, QStringLiteral("1:75"), Qt::Key_Return, 3.5},
        {TimeStyle::timecode, QStringLiteral("123456789"), Qt::Key_Return, std::nullopt},
        {TimeStyle::timecode, QStringLiteral("-5:00"), Qt::Key_Return, std::nullopt},
        {TimeStyle::timecode, QStringLiteral("+5:00"), Qt::Key_Return, 5.0},
        {TimeStyle::timecode, QStringLiteral("::5"), Qt::Key_Return, 5.0 / 30},
        {TimeStyle::timecode, QStringLiteral("1:2:3:4:5"), Qt::Key_Return, std::nullopt},
        {TimeStyle::timecode, QStringLiteral("  "), Qt::Key_Return, std::nullopt},
        {TimeStyle::timecode, QStringLiteral("99999999999999999999:00"), Qt::Key_Return,
         std::nullopt},
        {TimeStyle::timecode, QStringLiteral("100"), Qt::Key_Escape, std::nullopt},
        {TimeStyle::timecode, QStringLiteral("200"), Qt::Key_unknown, 2.0},
        {TimeStyle::simple, QStringLiteral("90"), Qt::Key_Return, 90.0},
        {TimeStyle::simple, QStringLiteral("1:30.25"), Qt::Key_Return, 90.25},
        {TimeStyle::simple, QStringLiteral("1:2:3:4"), Qt::Key_Return, 3723 + 4.0 / 30},
        {TimeStyle::simple, QStringLiteral("123456789"), Qt::Key_Return, 123456789.0},
        {TimeStyle::simple, QStringLiteral("99999999999999999999"), Qt::Key_Return, std::nullopt},
        {TimeStyle::simple, fourHundredDigits, Qt::Key_Return, std::nullopt},
        {TimeStyle::simple, QStringLiteral("1:") + fourHundredDigits, Qt::Key_Return, std::nullopt},
    };
    for (const Case &c : cases) {
        // The style lives on the shared theme store, so it holds for every field made after it and
        // is set back after the loop.
        ThemeStore::shared().setTimeStyle(c.style);
        std::optional<double> jumped;
        // Each case gets a fresh field at 0.5 s and 30 fps whose callback records the time it
        // jumps to, left empty when it does not jump.
        TimecodeField field(0.5, 30, [&](double t) { jumped = t; });
        field.resize(field.sizeHint());
        field.show();
        typeInto(field, c.text, c.finish);
        // Only the first 40 characters go into the trace, which keeps the 400-digit cases
        // readable.
        SCOPED_TRACE(c.text.left(40).toStdString());
        ASSERT_EQ(jumped.has_value(), c.jump.has_value());
        if (jumped) {
            EXPECT_NEAR(*jumped, *c.jump, 1e-9);
        }
    }
    ThemeStore::shared().setTimeStyle(TimeStyle::timecode);

    // The transport's field seeks the model; a time that snaps below 0 lands on 0.
    LiveTimecodeField *live = f.view->transport()->timeField();
    typeInto(*live, QStringLiteral("00:00:07:00"), Qt::Key_Return);
    EXPECT_DOUBLE_EQ(f.model->playhead(), 7);
    // The shown text refreshes on a display tick, so one is run before it is read.
    f.model->displayTick();
    EXPECT_EQ(live->shownText(), QStringLiteral("00:00:07:00"));
}

TEST(Viewer, SurfaceShowsOnlyFramesOfTheRightAspectAndTracksHLG) {
    ViewerFixture f(oneSolid());
    // A surface of its own, not shown, so no display refresh runs between the frames given.
    PreviewSurface surface(*f.model);
    surface.resize(960, 540);
    EXPECT_FALSE(surface.isTicking());
    int shown = 0;
    QObject::connect(&surface, &PreviewSurface::frameShown, [&] { ++shown; });
    // Reads the middle pixel of the 960 × 540 surface from a fresh grab.
    const auto centreOf = [&] { return surface.grab().toImage().pixelColor(480, 270); };

    QImage red(1920, 1080, QImage::Format_RGBA8888);
    red.fill(Qt::red);
    // Frames are awaited by counting frameShown, since the test polls for each one to be drawn.
    surface.showFrame({red, {}}, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 1; }, 5000));
    // Dividing by the image's pixel ratio gives its size in widget pixels, which must match the
    // surface.
    EXPECT_EQ(surface.shownImage().size() / surface.shownImage().devicePixelRatio(),
              QSize(960, 540));
    EXPECT_EQ(centreOf(), QColor(Qt::red));
    EXPECT_FALSE(surface.isHLG());

    // 1920 × 1200 in 960 × 540 is 11 % off: black, and nothing converted.
    QImage tall(1920, 1200, QImage::Format_RGBA8888);
    tall.fill(Qt::green);
    surface.showFrame({tall, {}}, 2);
    EXPECT_TRUE(surface.shownImage().isNull());
    EXPECT_EQ(centreOf(), QColor(Qt::black));
    // 1 % off still fits.
    QImage almost(1920, 1091, QImage::Format_RGBA8888);
    almost.fill(Qt::green);
    surface.showFrame({almost, {}}, 3);
    // The rejected frame was not counted, so this one brings the count to 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 2; }, 5000));
    EXPECT_EQ(centreOf(), QColor(Qt::green));

    // HLG at 75 % is the reference white of a standard picture.
    QImage hlg(1920, 1080, QImage::Format_RGBA16FPx4);
    hlg.fill(QColor::fromRgbF(0.75f, 0.75f, 0.75f));
    // The transfer tag marks the frame as HLG, and the flag is set at once, before the frame is
    // drawn.
    surface.showFrame({hlg, {{ColorTag::transfer, ColorTag::hlg}}}, 4);
    EXPECT_TRUE(surface.isHLG());
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown == 3; }, 5000));
    const QColor white = centreOf();
    EXPECT_GE(white.red(), 200) << "tone-mapped to a light grey, not shown as signal values";
    // Red and blue within 3 of each other keep the mapped grey neutral.
    EXPECT_NEAR(white.red(), white.blue(), 3);

    surface.showFrame({red, {}}, 5);
    EXPECT_FALSE(surface.isHLG()) << "a standard frame turns the flag off again";
}

} // namespace
