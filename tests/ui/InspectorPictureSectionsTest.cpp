/*
 * GUI tests that drive the inspector's picture sections the way a user would and check what lands
 * in the project. The fixture points config and app paths at the test folder, places generated
 * video clips (or a text clip) on the timeline, and then opens an InspectorView over the selected
 * clips. Each case types into rows, picks menu items, clicks eyes and segments, or calls graph
 * callbacks directly. It then checks the edited clip's stored values, the text the rows show, and
 * how many undo steps the view added since picView recorded `base`. Clip set-up and picEdit calls
 * meant to count as the starting state must come before picView.
 */
#include "KitFixtures.h"
#include "ScreensFolder.h"
#include "TimelineTestProjects.h"

#include "../platform/MediaFixtures.h"
#include "editor/EditorModel.h"
#include "editor/inspector/graphs/Histograms.h"
#include "platform/AppPaths.h"
#include "ui/inspector/InspectorSection.h"
#include "ui/inspector/InspectorView.h"
#include "ui/inspector/LookChooser.h"
#include "ui/inspector/ParamRow.h"
#include "ui/inspector/SectionMenuButton.h"
#include "ui/inspector/SmallFields.h"
#include "ui/inspector/graphs/GraphControls.h"
#include "ui/inspector/graphs/MoveGraphs.h"
#include "ui/inspector/graphs/PictureWidgets.h"

#include <QApplication>
#include <QDir>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

using namespace Qt::Literals::StringLiterals;

namespace {

// A value with the fields a case sets.
template <class T> T picWith(const std::function<void(T &)> &set) {
    // Default-constructs T and lets the caller set only the fields the case needs, so a whole
    // grade or shadow can be built inline and assigned to an optional clip field.
    T value;
    set(value);
    return value;
}

class PictureSections : public KitTest {
  protected:
    void SetUp() override {
        // The application object has to exist before the kit fixture and the model, which build Qt
        // objects.
        TimelineTestProjects::ensureApplication();
        KitTest::SetUp();
        // A fixed English locale pins the number formats the text checks compare against, such as
        // "+0.50", "151%" and "33.5".
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Both config and app files are redirected into the test's folder, so each test starts
        // without settings from the machine or from another test.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(u"config"_s).toUtf8());
        AppPaths::setRootForTesting(m_dir.filePath(u"app"_s));
        model = std::make_unique<EditorModel>(QString());
    }
    void TearDown() override {
        // Clears the file-panel override so a later test does not get this test's stub.
        LookChooser::setForTesting({});
        // The view is released before the model because it was built around a reference to *model.
        view.reset();
        model.reset();
        AppPaths::setRootForTesting({});
        KitTest::TearDown();
    }
    // Real pictures on the timeline: `count` clips of one small video, one after another.
    void picPlace(int count) {
        // Generates a 2-second, 25 fps, 320x180 test pattern through ffmpeg's lavfi source; an
        // empty path means generation failed.
        const QString file =
            makeMedia(u"picture sections.mp4"_s,
                      {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x180:rate=25:duration=2"_s,
                       u"-pix_fmt"_s, u"yuv420p"_s});
        ASSERT_FALSE(file.isEmpty());
        model->importFiles({file}, false);
        // Import runs asynchronously, so this waits up to 30 seconds for exactly one asset to
        // appear.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->project().assets.size() == 1; }, 30000));
        // Each pass drops the asset at i * 2.0 seconds, which matches the clip's 2-second length,
        // so the clips sit end to end; with count 2 they start at 0 and 2.
        for (int i = 0; i < count; ++i) {
            const Project &p = model->project();
            const QList<Clip> clips =
                model->clips(DragPayload::asset(p.assets[0].id), p.videoTracks[0].id,
                             p.audioTracks[0].id, i * 2.0);
            ASSERT_FALSE(clips.isEmpty());
            model->addClips(clips);
            // Audio clips from the drop are added too, but only video clip ids are kept, so
            // ids[index] always names a picture clip.
            for (const Clip &c : clips)
                if (c.kind == ClipKind::video)
                    ids.append(c.id);
        }
        model->setSelection(IDSet(ids.begin(), ids.end()));
    }
    void picEdit(int index, const std::function<void(Clip &)> &change) {
        Project p = model->project();
        // Edits a copy of the project and writes the whole copy back; the clip is found by its
        // stored id, not by timeline position.
        change(*p.editClip(ids[index]));
        model->setProject(p);
    }
    void picView() {
        view = std::make_unique<InspectorView>(*model);
        // The height of 900 gives the scroll area room for several sections; width is the
        // inspector's fixed width.
        view->resize(InspectorView::fixedWidth, 900);
        view->show();
        QApplication::setActiveWindow(view.get());
        // The window must be active for focus and key clicks in picType to reach the line edits.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        QCoreApplication::processEvents();
        // Every later steps() count is measured from this size, so undo entries made during set-up
        // are not counted.
        base = model->undoStack().size();
    }
    InspectorSection *picSection(const QString &title) {
        // Returns null if the view has no section with that title; a collapsed section is expanded
        // so its rows become visible for isVisible checks and screenshots.
        InspectorSection *s = view->section(title);
        if (s && s->isCollapsed())
            s->toggle();
        QCoreApplication::processEvents();
        return s;
    }
    template <class T> T *picChild(const QString &section, const QString &name) {
        InspectorSection *s = picSection(section);
        return s ? s->findChild<T *>(name) : nullptr;
    }
    void picType(ParamRow *row, const QString &text) {
        // Gives focus, selects the old text, replaces it and presses Return, so the row goes
        // through its normal commit path; clearing focus afterwards ends the edit.
        QLineEdit *field = row->valueField();
        field->setFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
        field->selectAll();
        field->insert(text);
        QTest::keyClick(field, Qt::Key_Return);
        QCoreApplication::processEvents();
        field->clearFocus();
    }
    QStringList picMenuTexts(QMenu *menu) {
        QStringList texts;
        for (QAction *a : menu->actions())
            texts.append(a->isSeparator() ? u"|"_s : a->text() + (a->isEnabled() ? u""_s : u"-"_s));
        return texts;
    }
    void picChoose(QMenu *menu, const QString &text) {
        // Triggers the first action whose text matches exactly; a missing item records a failure
        // but lets the test continue.
        for (QAction *a : menu->actions())
            if (a->text() == text) {
                a->trigger();
                QCoreApplication::processEvents();
                return;
            }
        ADD_FAILURE() << "no item " << text.toStdString();
    }
    // Looks the clip up by id on every call, because each edit replaces the model's project.
    const Clip &clip(int index) const { return *model->project().findClip(ids[index]); }
    // Undo steps since the view was made.
    qsizetype steps() const { return model->undoStack().size() - base; }
    void picShot(const QString &section, const QString &file) {
        InspectorSection *s = view->section(section);
        ASSERT_TRUE(s);
        // Scrolls the section into view before grabbing, so the screenshot shows that section.
        view->scrollArea()->ensureWidgetVisible(s, 0, 0);
        QCoreApplication::processEvents();
        EXPECT_TRUE(view->grab().toImage().save(QDir(screensFolder()).filePath(file)));
    }

    std::unique_ptr<EditorModel> model;
    std::unique_ptr<InspectorView> view;
    QList<QUuid> ids;
    qsizetype base = 0;
};

bool picNear(QColor a, QColor b) {
    // A channel-wise tolerance: the colours count as near only when red, green and blue each
    // differ by less than 40.
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

} // namespace

TEST_F(PictureSections, ColorSectionEditsTheGradeOneUndoStepPerGesture) {
    // Starts from one clip whose grade already has a look, exposure, contrast and a tinted
    // midtones point, so the section opens populated.
    picPlace(1);
    picEdit(0, [](Clip &c) {
        c.grade = picWith<ColorGrade>([&](ColorGrade &o) {
            o.look = u"Warm film"_s;
            o.lookIntensity = 0.8;
            o.exposure = 0.5;
            o.contrast = 12;
            o.midtones = {0.3, -0.2};
            o.midtonesLevel = 20;
        });
    });
    picView();
    InspectorSection *section = picSection(u"Color"_s);
    ASSERT_TRUE(section);
    auto *exposure = section->findChild<ParamRow *>(u"exposure"_s);
    auto *intensity = section->findChild<ParamRow *>(u"intensity"_s);
    auto *look = section->findChild<MenuField *>(u"look"_s);
    auto *midtones = section->findChild<ColorWheel *>(u"midtones"_s);
    ASSERT_TRUE(exposure && intensity && look && midtones);
    // Exposure is shown signed with two decimals, contrast as a plain integer and intensity as a
    // percent (0.8 becomes "80%").
    EXPECT_EQ(exposure->text(), u"+0.50"_s);
    EXPECT_EQ(section->findChild<ParamRow *>(u"contrast"_s)->text(), u"12"_s);
    EXPECT_EQ(intensity->text(), u"80%"_s);
    // The Intensity row is visible because a look is set; after Reset below it hides.
    EXPECT_TRUE(intensity->isVisible());
    EXPECT_EQ(look->label(), u"Warm film"_s);
    EXPECT_EQ(midtones->readout(), u"+20"_s);
    picShot(u"Color"_s, u"inspector-colour.png"_s);
    // The midtones puck sits where its point puts it, in the accent colour of a tinted wheel.
    const QImage face = midtones->wheel()->grab().toImage();
    const double scale = face.devicePixelRatio();
    // Traces the point (0.3, -0.2): x = 39 + 9.3 = 48.3 and y = 39 + 6.2 = 32.8, truncated to (48,
    // 32) at scale 1; y is subtracted, so a negative point y lands lower in the image. Scaling by
    // devicePixelRatio maps logical to image pixels.
    const QPoint puck(int((39 + 0.3 * 31) * scale), int((39 - 0.2 * 31) * scale));
    EXPECT_TRUE(picNear(face.pixelColor(puck), Theme::accent()))
        << face.pixelColor(puck).name().toStdString();

    picType(exposure, u"0.125"_s);
    // Typed 0.125 is stored rounded to 0.13, and the commit is one undo step.
    EXPECT_DOUBLE_EQ(clip(0).grade->exposure, 0.13);
    EXPECT_EQ(steps(), 1);

    // The caller owns the menu returned by makeMenu, so it is held in a unique_ptr and replaced
    // with reset for each new menu.
    std::unique_ptr<QMenu> menu(look->makeMenu(nullptr));
    const QStringList texts = picMenuTexts(menu.get());
    EXPECT_EQ(texts.first(), u"None"_s);
    EXPECT_EQ(texts[1], u"|"_s);
    EXPECT_EQ(texts.last(), u"Load .cube…"_s);
    picChoose(menu.get(), u"Mono"_s);
    EXPECT_EQ(clip(0).grade->look, u"Mono"_s);
    EXPECT_EQ(look->label(), u"Mono"_s);
    EXPECT_EQ(steps(), 2);

    // A double click on the wheel resets its point as one step.
    QTest::mouseDClick(midtones->wheel(), Qt::LeftButton, {}, QPoint(39, 39));
    QCoreApplication::processEvents();
    EXPECT_EQ(clip(0).grade->midtones, WheelPoint());
    EXPECT_EQ(steps(), 3);

    // A file that is no 3D table is refused by name, off the main thread, and nothing changes.
    const QString bad = m_dir.filePath(u"<b>flat.cube"_s);
    {
        QFile f(bad);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The file is written as a 1D table, which the chooser must refuse.
        f.write("LUT_1D_SIZE 2\n0 0 0\n1 1 1\n");
    }
    // Replaces the file panel with a stub that returns the bad path.
    LookChooser::setForTesting([&](QWidget *) { return bad; });
    menu.reset(look->makeMenu(nullptr));
    picChoose(menu.get(), u"Load .cube…"_s);
    // The file is read off the main thread, so the result is awaited through the model's import
    // error instead of checked right after the click.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->importError().has_value(); }, 10000));
    EXPECT_EQ(*model->importError(),
              u"\u201C<b>flat.cube\u201D isn't a 3D .cube LUT this app can read."_s);
    // The refused file leaves the previous look and the undo count unchanged.
    EXPECT_EQ(clip(0).grade->look, u"Mono"_s);
    EXPECT_EQ(steps(), 3);
    // An empty path from the panel stands for a cancelled choice.
    LookChooser::setForTesting([](QWidget *) { return QString(); });
    menu.reset(look->makeMenu(nullptr));
    picChoose(menu.get(), u"Load .cube…"_s);
    EXPECT_EQ(steps(), 3) << "a cancelled panel changes nothing";

    auto *eye = section->findChild<CaptionEye *>(u"eye"_s);
    ASSERT_TRUE(eye);
    QTest::mouseClick(eye, Qt::LeftButton);
    QCoreApplication::processEvents();
    // Clicking the eye sets the grade's off flag and turns the eye off, in one step.
    EXPECT_TRUE(clip(0).grade->off);
    EXPECT_FALSE(eye->isOn());
    EXPECT_EQ(steps(), 4);

    // Reset: neutral, no look, so no Intensity row; Remove Effect takes the section away.
    menu.reset(section->menuButton()->makeMenu(nullptr));
    // Paste is disabled because nothing has been copied in this test.
    EXPECT_EQ(picMenuTexts(menu.get()), (QStringList{u"Copy Color"_s, u"Paste Color-"_s, u"|"_s,
                                                     u"Reset"_s, u"Remove Effect"_s}));
    picChoose(menu.get(), u"Reset"_s);
    // Reset keeps a grade on the clip but makes it equal to a default ColorGrade; only Remove
    // Effect clears the optional and drops the section.
    EXPECT_EQ(clip(0).grade, ColorGrade());
    EXPECT_FALSE(intensity->isVisible());
    menu.reset(section->menuButton()->makeMenu(nullptr));
    picChoose(menu.get(), u"Remove Effect"_s);
    EXPECT_FALSE(clip(0).grade);
    EXPECT_FALSE(view->sectionTitles().contains(u"Color"_s));
    // Six steps: exposure, look, wheel reset, eye, Reset and Remove Effect. The refused and
    // cancelled loads added none.
    EXPECT_EQ(steps(), 6);
}

TEST_F(PictureSections, TransformSectionScalesMovesAndAnimates) {
    picPlace(1);
    picView();
    InspectorSection *section = picSection(u"Transform"_s);
    ASSERT_TRUE(section);
    auto *scale = section->findChild<ParamRow *>(u"scale"_s);
    auto *x = section->findChild<ParamRow *>(u"x"_s);
    auto *zoomToggle = section->findChild<RampButton *>(u"zoomToggle"_s);
    auto *zoomGraph = section->findChild<ZoomGraph *>(u"zoomGraph"_s);
    ASSERT_TRUE(scale && x && zoomToggle && zoomGraph);
    EXPECT_EQ(scale->text(), u"100%"_s);
    EXPECT_EQ(x->text(), u"0"_s);
    // A section is marked only once its values differ from the untouched state; this clip has no
    // transform yet.
    EXPECT_FALSE(section->isMarked());
    EXPECT_FALSE(zoomGraph->isVisible());
    const double width = double(model->project().width);
    // At 100% scale, the X row's upper bound equals the project width.
    EXPECT_DOUBLE_EQ(x->range().hi, width);

    picType(scale, u"150.55"_s);
    // 150.55 is stored as 1.506 (three decimals of the factor) and displayed rounded as "151%".
    EXPECT_DOUBLE_EQ(clip(0).transform->scale, 1.506);
    EXPECT_EQ(scale->text(), u"151%"_s);
    EXPECT_TRUE(section->isMarked());
    picType(scale, u"150"_s);
    // At 150% scale, the X range's upper bound shrinks to a quarter of the width.
    EXPECT_DOUBLE_EQ(x->range().hi, 0.25 * width);
    picType(x, u"100"_s);
    // The pixel value 100 is stored as a fraction of the width with the sign flipped, -100 /
    // width, while the row still shows "100".
    EXPECT_DOUBLE_EQ(clip(0).transform->x, -100 / width);
    EXPECT_EQ(x->text(), u"100"_s);
    EXPECT_EQ(steps(), 3);

    EXPECT_EQ(zoomToggle->toolTip().isEmpty(), false);
    zoomToggle->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(clip(0).transform->zoom);
    // Turning zoom on creates a zoom move; the scale reads back as the 1.5 typed last.
    EXPECT_DOUBLE_EQ(clip(0).transform->scale, 1.5);
    EXPECT_TRUE(zoomGraph->isVisible());
    EXPECT_TRUE(zoomToggle->isOn());
    EXPECT_EQ(steps(), 4);
    picShot(u"Transform"_s, u"inspector-transform.png"_s);

    // A graph drag scrubs the playhead along and puts it back when it ends: one step.
    model->seek(1.0);
    const ZoomMove move = *clip(0).transform->zoom;
    ZoomMove dragged = move;
    dragged.p2 = move.p2 / 2;
    // onEditing(true) opens the gesture: the playhead time shows and the onChange calls move the
    // playhead to clip start plus the given offset.
    zoomGraph->onEditing(true);
    EXPECT_TRUE(model->showPlayheadTime());
    zoomGraph->onChange(dragged, 2, 0.4);
    EXPECT_NEAR(model->playhead(), clip(0).start + 0.4, 0.05);
    zoomGraph->onChange(dragged, 2.5, 0.2);
    // Ending the gesture hides the time, returns the playhead to 1.0 and keeps the last value
    // (scale 2.5), so the whole drag is one undo step.
    zoomGraph->onEditing(false);
    EXPECT_FALSE(model->showPlayheadTime());
    EXPECT_DOUBLE_EQ(model->playhead(), 1.0);
    EXPECT_EQ(clip(0).transform->zoom, dragged);
    EXPECT_DOUBLE_EQ(clip(0).transform->scale, 2.5);
    EXPECT_EQ(steps(), 5);

    std::unique_ptr<QMenu> menu(section->menuButton()->makeMenu(nullptr));
    picChoose(menu.get(), u"Reset"_s);
    // Reset clears the transform optional entirely, which hides the zoom graph and unmarks the
    // section.
    EXPECT_FALSE(clip(0).transform);
    EXPECT_FALSE(zoomGraph->isVisible());
    EXPECT_FALSE(section->isMarked());
    EXPECT_EQ(steps(), 6);
}

TEST_F(PictureSections, EffectSectionsShowTheFirstClipDimWhenOffAndPickRanges) {
    // Two clips split the effects: the first gets a reds hue shift and a drop shadow that is off;
    // the second gets mask, levels and green screen.
    picPlace(2);
    picEdit(0, [](Clip &c) {
        c.hueSaturation = HueSaturation();
        c.hueSaturation->shifts[HueSaturation::Range::reds] = {30, 0, 0};
        c.dropShadow = picWith<TextShadow>([&](TextShadow &o) { o.on = false; });
    });
    // Emptying the shared histogram cache makes the later wait depend on a fresh grab rather than
    // an earlier test's entry.
    Histograms::shared().clear();
    picEdit(1, [](Clip &c) {
        c.mask = ClipMask();
        c.mask->corners = 25;
        c.levels = picWith<LevelsAdjust>([&](LevelsAdjust &o) {
            o.black = 10;
            o.white = 200;
        });
        c.greenScreen = ChromaKey();
    });
    picView();
    // Checks the order of the effect sections from Hue/Saturation to the end of the list.
    EXPECT_EQ(view->sectionTitles().mid(view->sectionTitles().indexOf(u"Hue/Saturation"_s)),
              (QStringList{u"Hue/Saturation"_s, u"Levels"_s, u"Mask"_s, u"Green Screen"_s,
                           u"Drop Shadow"_s}));
    const qsizetype before = steps();
    ASSERT_EQ(before, 0);

    // The range menu changes the rows only.
    auto *range = picChild<MenuField>(u"Hue/Saturation"_s, u"range"_s);
    auto *hue = picChild<ParamRow>(u"Hue/Saturation"_s, u"hue"_s);
    ASSERT_TRUE(range && hue);
    EXPECT_EQ(range->label(), u"Master"_s);
    EXPECT_EQ(hue->text(), u"0\u00B0"_s);
    std::unique_ptr<QMenu> menu(range->makeMenu(nullptr));
    // A range with a stored shift is marked with two spaces and a bullet; here only Reds has one.
    EXPECT_EQ(picMenuTexts(menu.get()).mid(0, 3),
              (QStringList{u"Master"_s, u"Reds  \u2022"_s, u"Yellows"_s}));
    picChoose(menu.get(), u"Reds  \u2022"_s);
    EXPECT_EQ(range->label(), u"Reds"_s);
    EXPECT_EQ(hue->text(), u"+30\u00B0"_s);
    // Switching the range changes which values the rows show but adds no undo step.
    EXPECT_EQ(steps(), before);
    picType(hue, u"-45"_s);
    EXPECT_EQ(clip(0).hueSaturation->shift(HueSaturation::Range::reds).hue, -45);
    // Only clip 0 has Hue/Saturation, so the typed hue reaches it alone.
    EXPECT_FALSE(clip(1).hueSaturation) << "the section serves only clips with the effect";

    // Mask: Corners carries a percent sign, a missing shadow shows 0.
    EXPECT_EQ(picChild<ParamRow>(u"Mask"_s, u"corners"_s)->text(), u"25%"_s);
    EXPECT_EQ(picChild<ParamRow>(u"Mask"_s, u"shadow"_s)->text(), u"0"_s);

    // Levels shows the second clip, the first with levels; Black stops below White.
    auto *black = picChild<ParamRow>(u"Levels"_s, u"black"_s);
    ASSERT_TRUE(black);
    EXPECT_EQ(black->text(), u"10"_s);
    // 254 exceeds White (200), so Black is clamped to 199, one below it.
    picType(black, u"254"_s);
    EXPECT_EQ(clip(1).levels->black, 199);

    // Green Screen: the Blue segment is one step.
    auto *screen = picChild<Segments>(u"Green Screen"_s, u"screen"_s);
    ASSERT_TRUE(screen);
    screen->click(1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(clip(1).greenScreen->blue);
    // Three steps since the view opened: hue, black and the Blue segment.
    EXPECT_EQ(steps(), before + 3);

    // Drop Shadow off: dimmed rows, a veiled, disabled well, and the note for a full frame.
    InspectorSection *shadow = picSection(u"Drop Shadow"_s);
    auto *well = shadow->findChild<ColorField *>(u"color"_s);
    auto *veil = shadow->findChild<QWidget *>(u"veil"_s);
    auto *note = shadow->findChild<QLabel *>(u"note"_s);
    auto *rows = shadow->findChild<QWidget *>(u"rows"_s);
    ASSERT_TRUE(well && veil && note && rows);
    EXPECT_FALSE(well->isEnabled());
    EXPECT_TRUE(note->isVisible());
    // The veil covers exactly the well's rectangle while the shadow is off.
    EXPECT_EQ(veil->geometry(), well->rect());
    auto *dim = qobject_cast<QGraphicsOpacityEffect *>(rows->graphicsEffect());
    ASSERT_TRUE(dim);
    EXPECT_DOUBLE_EQ(dim->opacity(), 0.5);
    menu.reset(shadow->menuButton()->makeMenu(nullptr));
    // Unlike Color, this menu has no Reset item.
    EXPECT_EQ(picMenuTexts(menu.get()), (QStringList{u"Copy Drop Shadow"_s, u"Paste Drop Shadow-"_s,
                                                     u"|"_s, u"Remove Effect"_s}));
    QTest::mouseClick(shadow->findChild<CaptionEye *>(u"eye"_s), Qt::LeftButton);
    QCoreApplication::processEvents();
    // The eye click turns the shadow on, which re-enables the well and restores full opacity.
    EXPECT_TRUE(clip(0).dropShadow->on);
    EXPECT_TRUE(well->isEnabled());
    EXPECT_DOUBLE_EQ(dim->opacity(), 1);
    // Colours picked one after another, then a typed Opacity: one undo step for all.
    const qsizetype beforeColours = steps();
    well->pick(QColor(255, 0, 0));
    well->pick(QColor(0, 0, 255));
    auto *opacity = shadow->findChild<ParamRow *>(u"opacity"_s);
    ASSERT_TRUE(opacity);
    // The two picks and the typed opacity together must add only one undo step; 33.5% is stored
    // rounded to 0.34.
    picType(opacity, u"33.5"_s);
    EXPECT_NEAR(clip(0).dropShadow->color.b, 1, 0.01);
    EXPECT_NEAR(clip(0).dropShadow->color.r, 0, 0.01);
    EXPECT_DOUBLE_EQ(clip(0).dropShadow->opacity, 0.34);
    EXPECT_EQ(steps(), beforeColours + 1);
    picEdit(0, [](Clip &c) {
        // Scaling the clip to 0.9 means it no longer fills the frame, which hides the full-frame
        // note.
        c.transform = picWith<ClipTransform>([&](ClipTransform &o) { o.scale = 0.9; });
    });
    QCoreApplication::processEvents();
    EXPECT_FALSE(note->isVisible());
    // The strip's frame (the middle of the clip, the playhead being outside it) is grabbed
    // and counted into the shared cache.
    const auto frame = histogramFrame(clip(1), model->playhead());
    ASSERT_TRUE(frame);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return Histograms::shared().find(frame->key).has_value(); }, 20000));
    const QList<double> bins = *Histograms::shared().find(frame->key);
    EXPECT_EQ(bins.size(), 64);
    // 64 bins whose total must exceed 96 * 20 = 1920.
    EXPECT_GT(std::accumulate(bins.begin(), bins.end(), 0.0), 96 * 20);
    QCoreApplication::processEvents();
    picShot(u"Hue/Saturation"_s, u"inspector-effects.png"_s);

    // Moving the playhead into the clip switches the strip to the frame under it.
    auto *strip = picChild<LevelsHistogram>(u"Levels"_s, u"histogram"_s);
    ASSERT_TRUE(strip);
    EXPECT_EQ(strip->frameKey(), frame->key);
    model->seek(clip(1).start + 0.4);
    const auto under = histogramFrame(clip(1), model->playhead());
    ASSERT_TRUE(under);
    // A playhead inside the clip gives a different frame key, and the strip must follow it and
    // have its histogram computed.
    EXPECT_NE(under->key, frame->key);
    EXPECT_TRUE(QTest::qWaitFor([&] { return strip->frameKey() == under->key; }, 5000));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return Histograms::shared().find(under->key).has_value(); }, 20000));
}

TEST_F(PictureSections, TitlePositionPlacesALoneTextClip) {
    Project p = model->project();
    // A 1920x1080 project gives the pixel values below exact fractions.
    p.width = 1920;
    p.height = 1080;
    model->setProject(p);
    const QList<Clip> placed =
        model->clips(DragPayload::text(), p.videoTracks[0].id, p.audioTracks[0].id, 0);
    ASSERT_EQ(placed.size(), 1);
    model->addClips(placed);
    ids.append(placed.first().id);
    model->setSelection({ids.first()});
    picView();
    InspectorSection *section = picSection(u"Transform"_s);
    ASSERT_TRUE(section);
    auto *x = section->findChild<ParamRow *>(u"x"_s);
    auto *y = section->findChild<ParamRow *>(u"y"_s);
    ASSERT_TRUE(x && y);
    EXPECT_EQ(x->text(), u"0"_s);
    EXPECT_FALSE(section->isMarked());
    std::unique_ptr<QMenu> menu(section->menuButton()->makeMenu(nullptr));
    EXPECT_EQ(picMenuTexts(menu.get()),
              (QStringList{u"Copy Transform"_s, u"Paste Transform-"_s, u"|"_s, u"Reset-"_s}));
    picType(x, u"96"_s);
    picType(y, u"-540"_s);
    // Consistent with 0.5 + 96 / 1920 = 0.55 for x and 0.5 - 540 / 1080 = 0 for y: values are
    // pixel offsets from the centre.
    EXPECT_DOUBLE_EQ(clip(0).text.x, 0.55);
    EXPECT_DOUBLE_EQ(clip(0).text.y, 0);
    EXPECT_TRUE(section->isMarked());
    EXPECT_EQ(steps(), 2);
    menu.reset(section->menuButton()->makeMenu(nullptr));
    picChoose(menu.get(), u"Reset"_s);
    // Reset returns the text to the centre, 0.5, which the row shows as an offset of 0.
    EXPECT_DOUBLE_EQ(clip(0).text.x, 0.5);
    EXPECT_EQ(x->text(), u"0"_s);
    EXPECT_EQ(steps(), 3);
}
