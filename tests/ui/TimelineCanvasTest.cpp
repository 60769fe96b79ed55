#include "ui/timeline/TimelineCanvas.h"
#include "ui/timeline/TimelinePainter.h"

#include "editor/EditorModel.h"
#include "media/MediaStore.h"
#include "platform/AppPaths.h"
#include "platform/UserDefaults.h"
#include "ui/kit/Theme.h"
#include "ui/timeline/TimelineCursors.h"

#include "../platform/MediaFixtures.h"
#include "ScreensFolder.h"
#include "TimelineTestProjects.h"

#include <QAccessible>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

using TimelineGeometry::bodyRect;
using TimelineGeometry::clipRect;

struct CanvasFixture {
    QTemporaryDir dir;
    std::unique_ptr<EditorModel> model;
    std::unique_ptr<TimelineCanvas> canvas;

    explicit CanvasFixture(const Project &project, QSize size = {1000, 360}, double pps = 100,
                           double rowHeight = 62) {
        TimelineTestProjects::ensureApplication();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        UserDefaults::setFileForTesting(dir.filePath(QStringLiteral("settings.json")));
        AppPaths::setRootForTesting(dir.filePath(QStringLiteral("app")));
        model = std::make_unique<EditorModel>(QString());
        model->setProject(project);
        model->view().needsInitialCentering = false;
        model->view().setViewWidth(size.width());
        model->view().setViewHeight(size.height());
        model->setTimelineView(pps, 0, 0, rowHeight);
        canvas = std::make_unique<TimelineCanvas>(*model);
        canvas->resize(size);
    }
    ~CanvasFixture() {
        canvas.reset();
        model.reset();
        UserDefaults::setFileForTesting(QString());
        AppPaths::setRootForTesting(QString());
    }
    QImage picture() {
        QCoreApplication::processEvents();
        return canvas->grab().toImage();
    }
    QRectF rect(const QUuid &id) const {
        return *clipRect(*model->project().findClip(id), canvas->layout(), canvas->viewport());
    }
};

QColor over(const QColor &bottom, const QColor &top, double alpha) {
    const auto mix = [&](double b, double t) { return b + (t - b) * alpha; };
    return QColor::fromRgbF(float(mix(bottom.redF(), top.redF())),
                            float(mix(bottom.greenF(), top.greenF())),
                            float(mix(bottom.blueF(), top.blueF())));
}

testing::AssertionResult near(const QImage &image, QPointF at, const QColor &expected,
                              int tolerance = 2) {
    const QPoint px(int(std::floor(at.x())), int(std::floor(at.y())));
    const QColor got = image.pixelColor(px);
    if (std::abs(got.red() - expected.red()) <= tolerance &&
        std::abs(got.green() - expected.green()) <= tolerance &&
        std::abs(got.blue() - expected.blue()) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << "pixel (" << px.x() << ", " << px.y() << ") is " << got.name().toStdString()
           << ", expected " << expected.name().toStdString();
}

// Two text clips with a 1 s dissolve between them and a fade-in, a clip on a locked track, a
// red marker, a caption track and the playhead at 2 s.
struct Probes {
    Project p{Project::Empty{}};
    QUuid first, second, locked;
    Probes() {
        p.videoTracks.append(Track(TrackKind::video));
        p.videoTracks.append(Track(TrackKind::video));
        p.videoTracks.edit(1).locked = true;
        p.audioTracks.append(Track(TrackKind::audio));
        p.captions = CaptionTrack{};
        Clip a(p.videoTracks[0].id, ClipKind::text, 0, 4);
        a.fadeIn = 1;
        Clip b(p.videoTracks[0].id, ClipKind::text, 4, 4);
        b.transitionIn = Transition{TransitionKind::dissolve, 1};
        Clip c(p.videoTracks[1].id, ClipKind::text, 1, 2);
        first = a.id;
        second = b.id;
        locked = c.id;
        p.clips = {a, b, c};
        Marker m;
        m.time = 6;
        m.tint = Marker::Tint::red;
        m.name = QStringLiteral("Drop");
        p.markers = SharedList<Marker>{m};
    }
};

QList<CaptionBlock> oneBlock(const Project &) {
    CaptionBlock b;
    b.start = 7;
    b.end = 8.5;
    b.words = {CaptionBlock::Word{7, 8.5, QStringLiteral("Hello there"), 0, {}}};
    return {b};
}

TEST(TimelineCanvasTest, PixelProbesAtComputedPlaces) {
    Probes pr;
    CanvasFixture f(pr.p);
    f.model->setCaptionBlockSource(oneBlock);
    f.model->setPlayhead(2);
    f.canvas->tick();
    const QImage image = f.picture();
    image.save(QDir(screensFolder()).filePath(QStringLiteral("timeline-probes.png")));
    const TimelineViewport v = f.canvas->viewport();
    const TimelineLayout &l = f.canvas->layout();
    const QColor textClip = Theme::hex(Theme::palette().textClip);
    const QColor dimmedRow = over(Theme::bg(), Theme::lane(), 0.4);

    // Clip body, below its label and away from the transition and the marker.
    const QRectF k2 = f.rect(pr.second);
    EXPECT_TRUE(near(image, {v.x(6.5), k2.top() + k2.height() * 0.6}, textClip));

    // Fade-in handle, where the hit test finds it.
    const Clip &a = *f.model->project().findClip(pr.first);
    const auto handles = TimelineGeometry::fadeHandles(a, bodyRect(f.rect(pr.first)), v.pps);
    ASSERT_TRUE(handles && handles->inX);
    EXPECT_TRUE(near(image, {*handles->inX, handles->centreY}, Qt::white));
    EXPECT_EQ(f.canvas->hit({*handles->inX, handles->centreY})->zone, TimelineZone::fadeIn);

    // Transition: black at 0.35 over the clip, between two hatch lines (x + y ≡ left + top).
    ASSERT_EQ(f.canvas->transitionRects().size(), 1);
    const QRectF q = f.canvas->transitionRects().front().rect;
    EXPECT_EQ(q, QRectF(v.x(3), k2.top() + 3, 100, k2.height() - 6));
    const int py = int(std::floor(q.center().y()));
    const int px = int(q.left() + q.top()) + 3 + 7 * 7 - py;
    ASSERT_GT(px, q.left() + 10);
    EXPECT_TRUE(near(image, {double(px), double(py)}, over(textClip, Qt::black, 0.35)));

    // Marker line through the divider.
    const double dividerY = v.viewY(l.dividerY + 4);
    EXPECT_TRUE(near(image, {std::round(v.x(6)), dividerY},
                     over(Theme::bg(), Theme::hex(Marker::rgb(Marker::Tint::red)), 0.45)));

    // Playhead head, drawn by its overlay.
    EXPECT_FALSE(f.canvas->playheadOverlay()->isHidden());
    EXPECT_TRUE(near(image, {v.x(2), 10}, Theme::accent()));

    // Caption block, left of its text.
    ASSERT_TRUE(l.captionY);
    EXPECT_TRUE(near(image, {v.x(7) + 3, v.viewY(*l.captionY) + 15}, textClip));

    // Locked track: a dimmed row, and its clip at 0.45 over it.
    const double lockedMid = f.rect(pr.locked).center().y();
    EXPECT_TRUE(near(image, {v.x(5), lockedMid}, dimmedRow));
    EXPECT_TRUE(near(image, {v.x(2.5), lockedMid + 10}, over(dimmedRow, textClip, 0.45)));
    EXPECT_FALSE(f.canvas->hit({v.x(2.5), lockedMid}));
}

TEST(TimelineCanvasTest, HoverCursorsAndSkimmingFollowThePointer) {
    Probes pr;
    CanvasFixture f(pr.p);
    f.canvas->show();
    f.picture();
    const TimelineViewport v = f.canvas->viewport();
    const QRectF k2 = f.rect(pr.second);
    const int redraws = f.canvas->redrawRequests();

    QTest::mouseMove(f.canvas.get(), QPoint(int(v.x(6.5)), int(k2.center().y())));
    EXPECT_EQ(f.canvas->hover(), (Hover{pr.second, TimelineZone::body}));
    EXPECT_EQ(f.canvas->cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(f.canvas->redrawRequests(), redraws + 1);
    ASSERT_TRUE(f.model->skimTime());
    EXPECT_NEAR(*f.model->skimTime(), 6.5, 0.5 / 30);
    EXPECT_FALSE(f.canvas->skimOverlay()->isHidden());

    QTest::mouseMove(f.canvas.get(), QPoint(int(v.x(4)) + 2, int(k2.center().y())));
    EXPECT_EQ(f.canvas->hover(), (Hover{pr.second, TimelineZone::left}));
    EXPECT_EQ(f.canvas->cursor().shape(), Qt::SizeHorCursor);

    QTest::mouseMove(f.canvas.get(), QPoint(int(v.x(3)), int(k2.center().y())));
    EXPECT_EQ(f.canvas->hover(), (Hover{pr.second, TimelineZone::transitionEdge}));

    QTest::mouseMove(f.canvas.get(), QPoint(int(v.x(1)), int(k2.top()) + 8));
    EXPECT_EQ(f.canvas->hover(), (Hover{pr.first, TimelineZone::fadeIn}));
    EXPECT_EQ(f.canvas->cursor().shape(), Qt::PointingHandCursor);

    QTest::mouseMove(f.canvas.get(), QPoint(int(v.x(1)), 10)); // the ruler
    EXPECT_FALSE(f.canvas->hover());
    EXPECT_EQ(f.canvas->cursor().shape(), Qt::ArrowCursor);
    EXPECT_NEAR(*f.model->skimTime(), 1, 0.5 / 30); // skimming goes on over the ruler

    f.model->setTool(Tool::cut);
    QTest::mouseMove(f.canvas.get(), QPoint(int(v.x(5.5)), int(k2.center().y())));
    EXPECT_EQ(f.canvas->cursor().shape(), Qt::BitmapCursor);
    ASSERT_TRUE(f.canvas->cutHover());
    EXPECT_EQ(f.canvas->cutHover()->id, pr.second);

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(f.canvas.get(), &leave);
    EXPECT_FALSE(f.canvas->hover());
    EXPECT_FALSE(f.canvas->cutHover());
    EXPECT_FALSE(f.model->skimTime());
    EXPECT_TRUE(f.canvas->skimOverlay()->isHidden());

    // A Magic stage clears the pointer state and keeps the arrow.
    f.model->setTool(Tool::move);
    QTest::mouseMove(f.canvas.get(), QPoint(int(v.x(6.5)), int(k2.center().y())));
    TimelineCanvas::setMagicStageActive(true);
    EXPECT_FALSE(f.canvas->hover());
    EXPECT_FALSE(f.model->skimTime());
    QTest::mouseMove(f.canvas.get(), QPoint(int(v.x(4)) + 2, int(k2.center().y())));
    EXPECT_FALSE(f.canvas->hover());
    EXPECT_EQ(f.canvas->cursor().shape(), Qt::ArrowCursor);
    EXPECT_FALSE(f.canvas->selectAdjacentClip(true));
    TimelineCanvas::setMagicStageActive(false);
}

TEST(TimelineCanvasTest, ScissorsCursorComesFromTheIconSetWithItsHotSpotInTheMiddle) {
    TimelineTestProjects::ensureApplication();
    const QCursor &c = TimelineCursors::scissors();
    EXPECT_EQ(c.hotSpot(), QPoint(12, 12));
    const QImage image = c.pixmap().toImage();
    ASSERT_EQ(image.size(), QSize(24, 24));
    int white = 0;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            white += qAlpha(image.pixel(x, y)) > 200 && qRed(image.pixel(x, y)) > 200;
    EXPECT_GT(white, 10);
}

TEST(TimelineCanvasTest, OverlaysMoveWithoutRedrawingTheCanvas) {
    Probes pr;
    CanvasFixture f(pr.p);
    f.canvas->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f.canvas.get()));
    f.picture();
    const int painted = f.canvas->paintedFrames();
    f.model->setPlayhead(5);
    f.canvas->tick();
    f.picture();
    EXPECT_EQ(f.canvas->playheadOverlay()->x(), int(f.canvas->x(5)) - 8);
    EXPECT_EQ(f.canvas->paintedFrames(), painted); // the cached picture is shown again
    f.model->setPlayhead(-1);                      // 100 points left of the view
    f.canvas->tick();
    EXPECT_TRUE(f.canvas->playheadOverlay()->isHidden());

    // A model change redraws; equal Magic marks do not, a new order of snaps does.
    int redraws = f.canvas->redrawRequests();
    f.model->setSelection({pr.first});
    EXPECT_EQ(f.canvas->redrawRequests(), redraws + 1);
    MagicMarks marks;
    marks.snaps = {{1, pr.first}, {2, pr.first}};
    f.canvas->setMagicMarks(marks);
    redraws = f.canvas->redrawRequests();
    f.canvas->setMagicMarks(marks);
    EXPECT_EQ(f.canvas->redrawRequests(), redraws);
    std::swap(marks.snaps[0], marks.snaps[1]);
    f.canvas->setMagicMarks(marks);
    EXPECT_EQ(f.canvas->redrawRequests(), redraws + 1);
}

// The canvas joining a window never takes the keyboard from a text field being edited: the
// next Backspace would otherwise delete the selected clips.
TEST(TimelineCanvasTest, NeverTakesFocusFromATextField) {
    Probes pr;
    CanvasFixture f(pr.p);
    for (const bool editing : {true, false}) {
        SCOPED_TRACE(editing);
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        auto *field = new QLineEdit(&window);
        auto *button = new QPushButton(QStringLiteral("OK"), &window);
        layout->addWidget(field);
        layout->addWidget(button);
        window.resize(800, 400);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QWidget *focused = editing ? static_cast<QWidget *>(field) : button;
        focused->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return focused->hasFocus(); }));
        f.canvas->setParent(&window);
        layout->addWidget(f.canvas.get());
        f.canvas->show();
        QTest::qWait(500); // past the late claim
        EXPECT_EQ(field->hasFocus(), editing);
        EXPECT_EQ(f.canvas->hasFocus(), !editing);
        f.canvas->hide();
        f.canvas->setParent(nullptr);
    }
    EXPECT_TRUE(TimelineCanvas::isTextEditor(new QLineEdit(f.canvas.get())));
    auto *readOnly = new QLineEdit(f.canvas.get());
    readOnly->setReadOnly(true);
    EXPECT_FALSE(TimelineCanvas::isTextEditor(readOnly));
}

TEST(TimelineCanvasTest, AccessibilitySelectsClipsInTimeOrder) {
    Probes pr;
    CanvasFixture f(pr.p);
    QAccessibleInterface *a = QAccessible::queryAccessibleInterface(f.canvas.get());
    ASSERT_TRUE(a);
    EXPECT_EQ(a->role(), QAccessible::Grouping);
    EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Timeline clips"));
    EXPECT_EQ(a->text(QAccessible::Value), QStringLiteral("3 clips, none selected"));
    QAccessibleActionInterface *actions = a->actionInterface();
    ASSERT_TRUE(actions);
    EXPECT_EQ(actions->actionNames(), (QStringList{QStringLiteral("Select previous clip"),
                                                   QStringLiteral("Select next clip")}));
    actions->doAction(QStringLiteral("Select next clip"));
    EXPECT_EQ(f.model->selection(), IDSet{pr.first});
    EXPECT_TRUE(a->text(QAccessible::Value).endsWith(QStringLiteral(", 0.00 seconds")));
    actions->doAction(QStringLiteral("Select next clip")); // the locked clip is passed over
    EXPECT_EQ(f.model->selection(), IDSet{pr.second});
    EXPECT_EQ(f.model->playhead(), 4);
    EXPECT_TRUE(a->text(QAccessible::Value).endsWith(QStringLiteral(", 4.00 seconds")));
    EXPECT_FALSE(f.canvas->selectAdjacentClip(true));
}

TEST(TimelineCanvasTest, CurrentFollowsTheActiveModel) {
    Probes pr;
    CanvasFixture one(pr.p);
    CanvasFixture two(pr.p);
    EXPECT_EQ(TimelineCanvas::current(), two.canvas.get());
    TimelineCanvas::activateModel(one.model.get());
    EXPECT_EQ(TimelineCanvas::current(), one.canvas.get());
    one.canvas.reset();
    EXPECT_EQ(TimelineCanvas::current(), nullptr);
    TimelineCanvas::activateModel(two.model.get());
    EXPECT_EQ(TimelineCanvas::current(), two.canvas.get());
}

TEST(TimelineCanvasTest, MovedClipsCarryTheirCaptionsAndTheBlocksAreKept) {
    Probes pr;
    CanvasFixture f(pr.p);
    int layouts = 0;
    f.model->setCaptionBlockSource([&](const Project &) {
        ++layouts;
        CaptionBlock b;
        b.clipID = pr.second;
        b.start = 5;
        b.end = 6;
        return QList<CaptionBlock>{b};
    });
    EXPECT_EQ(f.canvas->displayedCaptionBlocks().front().start, 5);
    CanvasPreview preview;
    Clip moved = *f.model->project().findClip(pr.second);
    moved.start += 2;
    preview.overrides.insert(moved.id, moved);
    f.canvas->setPreview(preview);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(f.canvas->displayedCaptionBlocks().front().start, 7);
    EXPECT_EQ(layouts, 1); // the project's blocks, laid out once and kept
}

// A real project: filmstrips and waveforms of ffmpeg-made media, a dissolve, fades, a caption
// track and markers.
TEST(TimelineCanvasTest, FixtureScreen) {
    const QString film = makeMedia(
        "timeline-film.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=30:duration=8", "-f",
                              "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=8",
                              "-af", "volume='0.2+0.8*abs(sin(t*2))':eval=frame", "-c:v", "libx264",
                              "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    ASSERT_FALSE(film.isEmpty());
    const auto probed = MediaStore::probe(film);
    ASSERT_TRUE(probed);
    MediaAsset asset;
    asset.path = film;
    asset.name = QStringLiteral("Street.mp4");
    asset.kind = MediaKind::video;
    asset.duration = probed->info.duration;
    asset.width = probed->info.width;
    asset.height = probed->info.height;

    Project p;
    p.assets.append(asset);
    p.captions = CaptionTrack{};
    const auto pair = [&](double start, double source, double length) {
        const QUuid link = QUuid::createUuid();
        Clip v(p.videoTracks[0].id, ClipKind::video, start, length);
        v.assetID = asset.id;
        v.sourceStart = source;
        v.linkID = link;
        Clip s = v;
        s.id = QUuid::createUuid();
        s.kind = ClipKind::audio;
        s.trackID = p.audioTracks[0].id;
        return std::pair{v, s};
    };
    auto [v1, s1] = pair(0, 0, 4);
    auto [v2, s2] = pair(4, 3, 4.5);
    v1.fadeIn = 0.8;
    s1.fadeIn = 0.8;
    v2.transitionIn = Transition{TransitionKind::dissolve, 1};
    s2.fadeOut = 1.2;
    s2.gainDB = -6;
    Clip title(p.videoTracks[1].id, ClipKind::text, 1, 3);
    title.text.string = QStringLiteral("Opening title");
    p.clips = {v1, s1, v2, s2, title};
    SharedList<Marker> markers;
    for (const auto &[t, name, tint] : {std::tuple{2.0, "Intro", Marker::Tint::yellow},
                                        std::tuple{6.5, "Cut here", Marker::Tint::blue}}) {
        Marker m;
        m.time = t;
        m.name = QString::fromLatin1(name);
        m.tint = tint;
        markers.append(m);
    }
    p.markers = markers;
    p.inPoint = 1;
    p.outPoint = 7.5;

    CanvasFixture f(p, {1200, 400}, 130, 70);
    f.model->setCaptionBlockSource([](const Project &) {
        QList<CaptionBlock> blocks;
        for (const auto &[a, b, text] : {std::tuple{0.4, 2.2, "Morning on the street"},
                                         std::tuple{2.5, 4.1, "the light comes in"},
                                         std::tuple{4.6, 7.8, "and the day begins"}}) {
            CaptionBlock block;
            block.start = a;
            block.end = b;
            block.words = {CaptionBlock::Word{a, b, QString::fromLatin1(text), a, {}}};
            blocks.append(block);
        }
        return blocks;
    });
    f.model->media().registerRuntime(probed->runtime, asset);
    f.model->setSelection({v2.id});
    f.model->setPlayhead(5.2);
    f.canvas->tick();

    // Draw, let the thumbnails and the waveform arrive, draw again.
    const auto settle = [&](const std::function<bool()> &done) {
        return QTest::qWaitFor(
            [&] {
                f.picture();
                return done();
            },
            30000);
    };
    MediaStore &media = f.model->media();
    EXPECT_TRUE(settle([&] {
        return media.waveforms.contains(asset.id) && !media.thumbs.isEmpty() &&
               media.pendingThumbs.isEmpty();
    }));
    f.canvas->redraw();
    const QImage image = f.picture();
    ASSERT_TRUE(image.save(QDir(screensFolder()).filePath(QStringLiteral("timeline-fixture.png"))));

    // The waveform rises inside the sound clip's body: pixels just above its bottom are lit.
    const QRectF body = bodyRect(f.rect(s1.id));
    const QColor low = image.pixelColor(int(body.center().x()), int(body.bottom() - 3));
    EXPECT_GT(low.lightness(), Theme::clipFill(ClipKind::audio).lightness() + 40);
}

// Clips narrower than a few points are bars in their kind's colour; being selected still
// changes their outline, and a solid keeps its colour strip.
TEST(TimelineCanvasTest, NarrowClipsAreBarsThatShowSelection) {
    Project p{Project::Empty{}};
    p.videoTracks.append(Track(TrackKind::video));
    Clip narrow(p.videoTracks[0].id, ClipKind::text, 1, 0.07); // a 7-point clip
    Clip solid(p.videoTracks[0].id, ClipKind::solid, 2, 0.06);
    solid.color = {1, 0, 0, 1};
    p.clips = {narrow, solid};
    CanvasFixture f(p);
    const QImage plain = f.picture();
    const QRectF body = bodyRect(f.rect(narrow.id));
    ASSERT_LT(body.width(), TimelinePainter::narrowClipWidth);
    const QColor textClip = Theme::hex(Theme::palette().textClip);
    EXPECT_TRUE(near(plain, body.center(), textClip));
    const QRectF strip = bodyRect(f.rect(solid.id));
    EXPECT_TRUE(near(plain, {strip.center().x(), strip.bottom() - 2.5}, Qt::red, 40));

    f.model->setSelection({narrow.id});
    const QImage selected = f.picture();
    const QPoint edge(int(body.center().x()), int(body.top()));
    EXPECT_NE(selected.pixelColor(edge), plain.pixelColor(edge));
    EXPECT_TRUE(near(selected, body.center(), textClip));
}

// The generated 2,000-clip project drawn at `pps` from `scrollTime` on, with its pictures and sound
// ready.
// How far two pictures of one size are apart: the largest difference of a channel, and how
// many pixels differ by more than 16 levels.
struct Difference {
    int worst = 0;
    qsizetype differing = 0;
};

Difference differenceOf(const QImage &a, const QImage &b) {
    Difference d;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb u = a.pixel(x, y);
            const QRgb w = b.pixel(x, y);
            const int most = std::max({std::abs(qRed(u) - qRed(w)), std::abs(qGreen(u) - qGreen(w)),
                                       std::abs(qBlue(u) - qBlue(w))});
            d.worst = std::max(d.worst, most);
            d.differing += most > 16 ? 1 : 0;
        }
    return d;
}

QImage drawGenerated(double pps, double scrollTime, std::unique_ptr<CanvasFixture> &f) {
    Project p = TimelineTestProjects::generated();
    f = std::make_unique<CanvasFixture>(p, QSize{1600, 500}, pps, 44);
    for (const MediaAsset &a : p.assets) {
        f->model->media().markOpened(a);
        f->model->media().setWaveform(a.id, TimelineTestProjects::waveform(600));
    }
    TimelineTestProjects::fillThumbnails(f->model->media(), p, pps, 44);
    f->model->setCaptionBlockSource(TimelineTestProjects::captionBlocks);
    f->model->setTimelineView(std::nullopt, pps * scrollTime);
    f->model->setPlayhead(30);
    f->canvas->tick();
    return f->picture();
}

TEST(TimelineCanvasTest, TwoThousandClipsScreen) {
    std::unique_ptr<CanvasFixture> f;
    const QImage image = drawGenerated(24, 10, f);
    ASSERT_TRUE(image.save(QDir(screensFolder()).filePath(QStringLiteral("timeline-2000.png"))));
    EXPECT_EQ(f->canvas->transitionIndex().entries().size(), 300);
}

// Zoomed out, bodies too narrow for the corner pieces are cut to their outline through a
// picture of their own, and the marker lines and range shade are laid in bands: the picture is
// as clipping every part to the outline and filling in one piece draws it, but for a little
// coverage on the outline's edge pixels.
TEST(TimelineCanvasTest, ZoomedOutShortcutsDrawWhatPlainDrawingDoes) {
    for (const double pps : {6.0, 6.37}) {
        std::unique_ptr<CanvasFixture> f;
        drawGenerated(pps, 10, f);
        // The filmstrip pictures at this scale come in from the worker first.
        ASSERT_TRUE(QTest::qWaitFor([&] { return f->canvas->pendingScales() == 0; }, 20000));
        TimelinePainter::shortcuts() = {};
        f->canvas->redraw();
        const QImage fast = f->picture();
        EXPECT_GT(TimelinePainter::shortcuts().bodyLayers, 300) << pps;
        EXPECT_GT(TimelinePainter::shortcuts().bandedFills, 10) << pps;
        TimelinePainter::setPlainDrawingForTesting(true);
        TimelinePainter::shortcuts() = {};
        f->canvas->redraw();
        const QImage plain = f->picture();
        TimelinePainter::setPlainDrawingForTesting(false);
        EXPECT_EQ(TimelinePainter::shortcuts().bodyLayers, 0);
        EXPECT_EQ(TimelinePainter::shortcuts().bandedFills, 0);
        ASSERT_EQ(fast.size(), plain.size());
        const auto [worst, differing] = differenceOf(fast, plain);
        EXPECT_LE(worst, 40) << pps;
        // Edge pixels of a few hundred bodies, a handful each at most.
        EXPECT_LT(differing, 400) << pps;
        if (pps == 6.0)
            ASSERT_TRUE(fast.save(
                QDir(screensFolder()).filePath(QStringLiteral("timeline-2000-zoomed-out.png"))));
    }
}

// Zoomed out on a long project, clips under a pixel wide that sit side by side with one look
// are drawn as one bar: the band drawing each of them a pixel wide over its neighbours makes.
// A gap wider than a pixel stays, and a selected clip among them is drawn on its own.
TEST(TimelineCanvasTest, SliversSideBySideAreDrawnAsTheBandTheyMake) {
    Project p{Project::Empty{}};
    p.videoTracks.append(Track(TrackKind::video));
    p.audioTracks.append(Track(TrackKind::audio));
    const MediaAsset a = TimelineTestProjects::asset(MediaKind::video, QStringLiteral("A.mov"), 60);
    p.assets.append(a);
    constexpr int perRow = 3000;
    constexpr double gapAt = 3000, gap = 80; // 4 px at 0.05 points a second
    QUuid selected;
    for (int k = 0; k < perRow; ++k) {
        const double start = k * 2.0 + (k * 2.0 >= gapAt ? gap : 0);
        Clip v(p.videoTracks[0].id, ClipKind::video, start, 2.0);
        v.assetID = a.id;
        v.linkID = QUuid::createUuid();
        Clip s = v;
        s.id = QUuid::createUuid();
        s.kind = ClipKind::audio;
        s.trackID = p.audioTracks[0].id;
        p.clips.append(v);
        p.clips.append(s);
        if (k == 2 * perRow / 3)
            selected = v.id;
    }
    CanvasFixture f(p, {1200, 300}, 0.05, 44);
    f.model->media().markOpened(a);
    f.model->setSelection({selected});
    const auto draw = [&](bool plain) {
        TimelinePainter::setPlainDrawingForTesting(plain);
        TimelinePainter::shortcuts() = {};
        f.canvas->redraw();
        const QImage image = f.picture();
        TimelinePainter::setPlainDrawingForTesting(false);
        return image;
    };
    const QImage plain = draw(true);
    EXPECT_EQ(TimelinePainter::shortcuts().sliverRuns, 0);
    const QImage fast = draw(false);
    // Each row's band before the gap and after it, the video row's split by the selected clip.
    EXPECT_EQ(TimelinePainter::shortcuts().sliverRuns, 5);
    ASSERT_TRUE(fast.save(QDir(screensFolder()).filePath(QStringLiteral("timeline-slivers.png"))));
    ASSERT_EQ(fast.size(), plain.size());
    const auto [worst, differing] = differenceOf(fast, plain);
    // Only the selected clip's line differs: the bands beside it cover less of its pixel than
    // the slivers drawn over it one by one did, so it shows a little brighter.
    EXPECT_LE(worst, 48);
    EXPECT_LT(differing, 100);
    // The gap shows the lane in both.
    const QRectF before = f.rect(p.clips[2 * (int(gapAt / 2) - 1)].id);
    const QPoint inGap(int(before.right() + 2), int(before.center().y()));
    EXPECT_EQ(fast.pixel(inGap), plain.pixel(inGap));
    EXPECT_NE(fast.pixel(inGap), fast.pixel(QPoint(int(before.left()) - 20, inGap.y())));
}

// The whole project in view: every clip a few points wide, still in its kind's colour.
TEST(TimelineCanvasTest, TwoThousandClipsWholeScreen) {
    std::unique_ptr<CanvasFixture> f;
    const QImage image = drawGenerated(1.6, 0, f);
    ASSERT_TRUE(
        image.save(QDir(screensFolder()).filePath(QStringLiteral("timeline-2000-whole.png"))));
    const Project &p = f->model->project();
    for (const Clip &c : {p.clips[0], p.clips[1]}) {
        const QRectF body = bodyRect(f->rect(c.id));
        const QColor mid = image.pixelColor(body.center().toPoint());
        EXPECT_NE(mid, image.pixelColor(QPoint(int(body.center().x()), int(body.top() - 1))))
            << "clip of kind " << int(c.kind) << " not drawn";
    }
}

} // namespace
