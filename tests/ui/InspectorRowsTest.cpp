// The text, playback, transition, fade and caption sections of the inspector, driven through
// their widgets on a real model: the written project, the undo depth and pictures of them.
#include "KitFixtures.h"
#include "ScreensFolder.h"
#include "TimelineTestProjects.h"

#include "../platform/MediaFixtures.h"
#include "editor/EditorModel.h"
#include "media/MediaStore.h"
#include "media/Transcripts.h"
#include "platform/AppPaths.h"
#include "render/CaptionLayout.h"
#include "ui/inspector/InspectorSection.h"
#include "ui/inspector/InspectorView.h"
#include "ui/inspector/LabelRow.h"
#include "ui/inspector/ParamRow.h"
#include "ui/inspector/SectionMenuButton.h"
#include "ui/inspector/SmallFields.h"
#include "ui/inspector/TitleTextBox.h"
#include "ui/inspector/graphs/FontPicker.h"
#include "ui/inspector/graphs/GraphControls.h"
#include "ui/inspector/graphs/SpeedRampGraph.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Fixture for the tests below. Each test gets a fresh EditorModel with AppPaths rooted in the
// fixture's directory and a view built on demand by makeView. Helpers act on rows the way a user
// would, and the undo stack's size counts the steps that result.
class InspectorRowsPanel : public KitTest {
  protected:
    // The default locale is fixed to US English so typed and shown numbers use a dot for decimals
    // and the expected strings match. AppPaths is pointed into the fixture's directory before the
    // model is made.
    void SetUp() override {
        TimelineTestProjects::ensureApplication();
        KitTest::SetUp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        AppPaths::setRootForTesting(m_dir.filePath(u"app"_s));
        model = std::make_unique<EditorModel>(QString());
    }
    // The view is built on the model, so it is destroyed first; the AppPaths root is then cleared
    // so no later test inherits it.
    void TearDown() override {
        view.reset();
        model.reset();
        AppPaths::setRootForTesting({});
        KitTest::TearDown();
    }
    // The width is always InspectorView::fixedWidth; only the height varies. The test stops if the
    // window never becomes active, because rows are driven with focus and key events, and pending
    // events are run so sections exist before anything looks them up.
    void makeView(int height = 900) {
        view = std::make_unique<InspectorView>(*model);
        view->resize(InspectorView::fixedWidth, height);
        view->show();
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        QCoreApplication::processEvents();
    }
    // Two real clips of a video with sound, picture and sound linked, both selected.
    void placeRowsVideo() {
        // makeMedia gets lavfi inputs: a three-second 320x180 test picture at 25 fps and a 330 Hz
        // tone, with -shortest so both streams end together.
        const QString file =
            makeMedia(u"inspector rows.mp4"_s,
                      {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x180:rate=25:duration=3"_s,
                       u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=330:duration=3"_s,
                       u"-shortest"_s, u"-pix_fmt"_s, u"yuv420p"_s});
        ASSERT_FALSE(file.isEmpty());
        model->importFiles({file}, false);
        // The import finishes later, so this waits up to 30 s for the single asset to appear.
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->project().assets.size() == 1; }, 30000));
        const Project &p = model->project();
        // Dropping the asset at time 0 with the first video and first audio track gives the
        // picture and its sound as two clips, which the next line requires.
        const QList<Clip> clips = model->clips(DragPayload::asset(p.assets[0].id),
                                               p.videoTracks[0].id, p.audioTracks[0].id, 0);
        ASSERT_EQ(clips.size(), 2);
        model->addClips(clips);
        IDSet ids;
        for (const Clip &c : clips) {
            ids.insert(c.id);
            (c.kind == ClipKind::audio ? sound : picture) = c.id;
        }
        model->setSelection(ids);
    }
    const Clip &rowsClip(const QUuid &id) const { return *model->project().findClip(id); }
    // Tests take this as a base before acting and compare the difference, so earlier steps from
    // setup don't count.
    qsizetype steps() const { return model->undoStack().size(); }
    // An absent section gives nullptr; an empty name matches any child of type T, which is how the
    // unnamed FrameSizeFields is found.
    template <class T> T *rowsChild(const QString &section, const QString &name) const {
        InspectorSection *s = view->section(section);
        return s ? s->findChild<T *>(name) : nullptr;
    }
    // Focus is given with the mouse reason and events are run before selectAll, so whatever the
    // field does on gaining focus is done before its text is replaced. Return commits and clearing
    // the focus ends the edit.
    void typeInto(ParamRow *row, const QString &text) {
        QLineEdit *field = row->valueField();
        field->setFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
        field->selectAll();
        field->insert(text);
        QTest::keyClick(field, Qt::Key_Return);
        field->clearFocus();
        QCoreApplication::processEvents();
    }
    // Drives the row's slider callbacks through a drag over the given values.
    void dragRow(ParamRow *row, const QList<double> &values) {
        // onEditing(true) and onEditing(false) bracket one gesture. Each value is turned into a
        // slider fraction by the row's own range, so callers pass values in the row's units.
        ThinSlider *s = row->slider();
        s->onEditing(true);
        for (double v : values)
            s->onChange(row->range().fraction(v));
        s->onEditing(false);
        QCoreApplication::processEvents();
    }
    // A fresh menu is built on each call, so the enabled state reflects the model at that moment.
    // A missing item records a failure and yields false.
    bool menuItemEnabled(const QString &section, const QString &text) const {
        SectionMenuButton *button = view->section(section)->menuButton();
        std::unique_ptr<QMenu> menu(button->makeMenu(nullptr));
        for (QAction *a : menu->actions())
            if (a->text() == text)
                return a->isEnabled();
        ADD_FAILURE() << "no item " << text.toStdString();
        return false;
    }
    // Triggers the first action whose text matches exactly, without checking that it is enabled.
    void chooseRowsItem(QMenu *menu, const QString &text) {
        for (QAction *a : menu->actions())
            if (a->text() == text) {
                a->trigger();
                return;
            }
        FAIL() << "no item " << text.toStdString();
    }
    // The grab is written to the screens folder and kept in picture_ for the pixel checks that
    // follow.
    void savePicture(const QString &name) {
        QCoreApplication::processEvents();
        const QImage shot = view->grab().toImage();
        ASSERT_TRUE(shot.save(QDir(screensFolder()).filePath(name)));
        picture_ = shot;
    }

    std::unique_ptr<EditorModel> model;
    std::unique_ptr<InspectorView> view;
    // Ids of the linked clips set by placeRowsVideo; picture_ is the last image saved by
    // savePicture.
    QUuid picture, sound;
    QImage picture_;
};

} // namespace

TEST_F(InspectorRowsPanel, PlaybackRowsRetimeLinkedClipsWithOneStepPerGesture) {
    placeRowsVideo();
    makeView();
    auto *volume = rowsChild<ParamRow>(u"Playback"_s, u"volume"_s);
    auto *speed = rowsChild<ParamRow>(u"Playback"_s, u"speed"_s);
    ASSERT_TRUE(volume && speed);
    EXPECT_TRUE(volume->isVisible());
    EXPECT_TRUE(speed->isVisible());
    const auto base = steps();

    // The minus sign is U+2212, as the row shows it. Typed −3.25 is kept to tenths and stored as
    // −3.3 on the sound clip.
    typeInto(volume, u"\u2212"
                     u"3.25"_s);
    EXPECT_DOUBLE_EQ(rowsClip(sound).gainDB, -3.3);
    EXPECT_EQ(volume->text(), u"\u2212"
                              u"3.3 dB"_s);
    // Speed is typed in percent and reaches both linked clips: 250 stores 2.5, and 100 brings back
    // 1. Three typed values make three steps.
    typeInto(speed, u"250"_s);
    EXPECT_DOUBLE_EQ(rowsClip(picture).speed, 2.5);
    EXPECT_DOUBLE_EQ(rowsClip(sound).speed, 2.5);
    typeInto(speed, u"100"_s);
    EXPECT_DOUBLE_EQ(rowsClip(picture).speed, 1);
    EXPECT_EQ(speed->text(), u"100%"_s);
    EXPECT_EQ(steps() - base, 3);

    // The drag 150, 300, 200, 100 ends on the 100% it started from, so the project is unchanged
    // and no step is added.
    const Project before = model->project();
    dragRow(speed, {150, 300, 200, 100});
    EXPECT_EQ(model->project(), before);
    EXPECT_EQ(steps() - base, 3);
    // Ending at 300% gives a speed of 3. The sound's duration follows the picture's, and the whole
    // drag is the fourth step.
    dragRow(speed, {150, 300});
    EXPECT_NEAR(rowsClip(picture).speed, 3, 1e-9);
    EXPECT_NEAR(rowsClip(sound).duration, rowsClip(picture).duration, 1e-9);
    EXPECT_EQ(steps() - base, 4);

    auto *ramp = rowsChild<RampButton>(u"Playback"_s, u"rampButton"_s);
    auto *graph = rowsChild<SpeedRampGraph>(u"Playback"_s, u"rampGraph"_s);
    ASSERT_TRUE(ramp && graph);
    EXPECT_FALSE(graph->isVisible());
    // Turning the ramp on keeps the speed at 3, shows the graph, lights the button and marks the
    // Playback section.
    ramp->click();
    QCoreApplication::processEvents();
    ASSERT_TRUE(rowsClip(picture).hasSpeedRamp());
    EXPECT_DOUBLE_EQ(rowsClip(picture).speed, 3);
    EXPECT_TRUE(graph->isVisible());
    EXPECT_TRUE(ramp->isOn());
    EXPECT_TRUE(view->section(u"Playback"_s)->isMarked());
    savePicture(u"inspector-speed.png"_s);
    // The graph is drawn: its area holds more than the panel colour.
    const QPoint at = graph->mapTo(view.get(), graph->rect().center());
    // Samples every 3 pixels over 60 either side of the graph's centre, stopping at the first
    // pixel unlike the panel colour.
    bool drawn = false;
    for (int dx = -60; dx <= 60 && !drawn; dx += 3)
        drawn = picture_.pixelColor(at + QPoint(dx, 0)) != Theme::panel();
    EXPECT_TRUE(drawn);

    // A ramp drag shows the frame under the dragged point, then puts the playhead back; the
    // drag is one step.
    model->seek(0.2);
    // The playhead and step count are noted before the drag, to check that both come back
    // afterwards.
    const double playheadBefore = model->playhead();
    const auto beforeRamp = steps();
    // The shape starts from the clip's current ramp, and only p2 is moved.
    RampShape shape = SpeedRampMath::shapeOf(rowsClip(picture));
    graph->onEditing(true);
    EXPECT_TRUE(model->showPlayheadTime());
    for (double p2 : {0.5, 0.7}) {
        shape.p2 = p2;
        graph->onChange(shape, p2);
    }
    const Clip &dragged = rowsClip(picture);
    // The expected playhead is the clip's start plus the timeline time needed to play 70% of its
    // source, snapped to a frame, because the last onChange passed 0.7.
    EXPECT_NEAR(model->playhead(),
                model->project().snapToFrame(
                    dragged.start +
                    dragged.timelineDuration(dragged.sourceStart,
                                             dragged.sourceStart + 0.7 * dragged.sourceLength())),
                1e-9);
    // Ending the gesture hides the time and returns the playhead to where it was seeked. The drag
    // is a single step, and p2 is stored within 0.01 of 0.7.
    graph->onEditing(false);
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->showPlayheadTime());
    EXPECT_DOUBLE_EQ(model->playhead(), playheadBefore);
    EXPECT_EQ(steps() - beforeRamp, 1);
    EXPECT_NEAR(SpeedRampMath::shapeOf(rowsClip(picture)).p2, 0.7, 1e-2);

    // A second click clears the ramp and hides the graph.
    ramp->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(rowsClip(picture).ramp);
    EXPECT_FALSE(graph->isVisible());
}

// A click that gives a number field the keyboard selects its whole value, so typed digits
// replace it: "-3" after a single or a double click on Volume is -3 dB, one undo step, and the
// same holds for the frame's width. A click in a field already being typed into only moves
// the cursor.
TEST_F(InspectorRowsPanel, AClickIntoANumberFieldSelectsItsValueSoTypingReplacesIt) {
    placeRowsVideo();
    makeView();
    auto *volume = rowsChild<ParamRow>(u"Playback"_s, u"volume"_s);
    ASSERT_TRUE(volume);
    for (const bool twice : {false, true}) {
        SCOPED_TRACE(twice ? "double click" : "single click");
        // Each pass resets the gain to 0 through commitEdit, so both click kinds start from "0.0
        // dB". The view takes focus so that the field starts without it.
        model->commitEdit([&](Project &p) { p.editClip(sound)->gainDB = 0; });
        QCoreApplication::processEvents();
        ASSERT_EQ(volume->text(), u"0.0 dB"_s);
        view->setFocus();
        const auto before = steps();
        QLineEdit *field = volume->valueField();
        // The click lands a quarter width right of centre, yet the selection must still cover the
        // whole value.
        const QPoint at = field->rect().center() + QPoint(field->width() / 4, 0);
        if (twice)
            QTest::mouseDClick(field, Qt::LeftButton, {}, at);
        else
            QTest::mouseClick(field, Qt::LeftButton, {}, at);
        ASSERT_TRUE(field->hasFocus());
        EXPECT_EQ(field->selectedText(), u"0.0 dB"_s);
        // The plain hyphen typed here is shown as U+2212 once Return commits it, and Return also
        // drops the focus.
        QTest::keyClicks(field, u"-3"_s);
        EXPECT_EQ(field->text(), u"-3"_s);
        QTest::keyClick(field, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_FALSE(field->hasFocus());
        EXPECT_DOUBLE_EQ(rowsClip(sound).gainDB, -3);
        EXPECT_EQ(volume->text(), u"\u2212"
                                  u"3.0 dB"_s);
        EXPECT_EQ(steps() - before, 1);
    }

    // Typing already: a click places the cursor and the typed text stays whole.
    QLineEdit *field = volume->valueField();
    // The first click gives focus and selects all, so "-9" replaces the value; the second click
    // comes while typing.
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    QTest::keyClicks(field, u"-9"_s);
    QTest::mouseClick(field, Qt::LeftButton, {}, field->rect().center());
    EXPECT_FALSE(field->hasSelectedText());
    EXPECT_EQ(field->text(), u"-9"_s);
    // Escape abandons the typed -9, so the gain stays at −3.
    QTest::keyClick(field, Qt::Key_Escape);

    // With nothing selected the view shows the project's Frame section.
    model->setSelection({});
    QCoreApplication::processEvents();
    auto *size = rowsChild<FrameSizeFields>(u"Frame"_s, {});
    ASSERT_TRUE(size);
    QTest::mouseDClick(size->widthField(), Qt::LeftButton, {}, size->widthField()->rect().center());
    QTest::keyClicks(size->widthField(), u"1280"_s);
    QTest::keyClick(size->widthField(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(model->project().width, 1280);
}

TEST_F(InspectorRowsPanel, FramePresetLocksTheSettingsAndStepsOnlyWhenSomethingChanged) {
    makeView();
    auto *menuField = rowsChild<MenuField>(u"Frame"_s, u"frameMenu"_s);
    ASSERT_TRUE(menuField);
    EXPECT_EQ(menuField->label(), u"1920 × 1080"_s);
    // Rows run in order, each on the state the previous row left. lockedBefore is written through
    // commitEdit before the base count is taken. Picking 1080p while unlocked is one step, because
    // it locks the settings; the same pick when already locked changes nothing and adds none.
    // Preset texts have two spaces between name and size.
    const struct {
        bool lockedBefore;
        const char *preset;
        qint64 width, height;
        int newSteps;
    } rows[] = {{false, "1080p  1920 × 1080", 1920, 1080, 1},
                {true, "1080p  1920 × 1080", 1920, 1080, 0},
                {true, "Vertical  1080 × 1920", 1080, 1920, 1},
                {true, "Square  1080 × 1080", 1080, 1080, 1}};
    for (const auto &row : rows) {
        model->commitEdit([&](Project &p) { p.settingsLocked = row.lockedBefore; });
        const auto before = steps();
        std::unique_ptr<QMenu> menu(menuField->makeMenu(nullptr));
        chooseRowsItem(menu.get(), QString::fromUtf8(row.preset));
        EXPECT_EQ(model->project().width, row.width) << row.preset;
        EXPECT_EQ(model->project().height, row.height) << row.preset;
        EXPECT_TRUE(model->project().settingsLocked) << row.preset;
        EXPECT_EQ(steps() - before, row.newSteps) << row.preset;
        // The field's label follows the stored size as "width × height".
        EXPECT_EQ(menuField->label(),
                  QString::number(row.width) + u" × "_s + QString::number(row.height));
    }
}

TEST_F(InspectorRowsPanel, TextSectionsWriteTheTitleAndKeepPasteOffLockedTracks) {
    // The project is built directly. The title carries a font and a shadow; the other clip differs
    // in size and x, so a paste can show what moves and what stays.
    Project p = model->project();
    Clip title(p.videoTracks[0].id, ClipKind::text, 0, 4);
    title.text.string = u"Opening night"_s;
    title.text.fontName = u"DejaVu Sans"_s;
    title.text.shadow = TextShadow{true, RGBA{0.1, 0.1, 0.4, 1}, 0.6, 14, 5};
    Clip other(p.videoTracks[0].id, ClipKind::text, 10, 4);
    other.text.string = u"Credits"_s;
    other.text.size = 48;
    other.text.x = 0.2;
    p.clips.append(title);
    p.clips.append(other);
    model->setProject(p);
    model->setSelection({title.id});
    makeView();
    EXPECT_EQ(view->sectionTitles().mid(0, 3), (QStringList{u"Text"_s, u"Outline"_s, u"Shadow"_s}));
    // Alone on its track: no Transitions section.
    ASSERT_TRUE(view->section(u"Transitions"_s));
    EXPECT_FALSE(view->section(u"Transitions"_s)->isVisible());
    EXPECT_EQ(rowsChild<TitleTextBox>(u"Text"_s, u"words"_s)->text(), u"Opening night"_s);

    auto *size = rowsChild<ParamRow>(u"Text"_s, u"size"_s);
    const auto base = steps();
    const struct {
        const char *typed;
        double stored;
    } sizes[] = {{"12.4", 12}, {"5", 12}, {"13.5", 14}, {"700", 600}, {"96", 96}};
    for (const auto &row : sizes) {
        typeInto(size, QString::fromUtf8(row.typed));
        EXPECT_EQ(rowsClip(title.id).text.size, row.stored) << row.typed;
    }
    // 5 is held at 12, which the size already was: no step.
    EXPECT_EQ(steps() - base, 4);

    // The outline starts absent: unmarked, dimmed, 6 wide; a Width change switches it on.
    view->section(u"Outline"_s)->toggle();
    auto *outlineColor = view->section(u"Outline"_s)->findChild<LabelRow *>();
    EXPECT_TRUE(outlineColor->isCovered());
    EXPECT_FALSE(view->section(u"Outline"_s)->isMarked());
    auto *width = rowsChild<ParamRow>(u"Outline"_s, u"width"_s);
    EXPECT_EQ(width->text(), u"6"_s);
    typeInto(width, u"10"_s);
    EXPECT_EQ(*rowsClip(title.id).text.outline, (TextOutline{true, RGBA::black(), 10}));
    EXPECT_TRUE(view->section(u"Outline"_s)->isMarked());
    EXPECT_FALSE(outlineColor->isCovered());

    // The font list picks the first family matching what is typed, and closes.
    auto *font = rowsChild<FontPicker>(u"Text"_s, u"font"_s);
    EXPECT_EQ(font->selection(), u"DejaVu Sans"_s);
    font->click();
    ASSERT_TRUE(font->popup());
    const auto beforeFont = steps();
    // The leading spaces and lowercase letters still match, and Return takes the first matching
    // family. Only the first 12 characters are compared.
    QTest::keyClicks(font->popup()->search(), u"  dejavu serif"_s);
    QTest::keyClick(font->popup()->search(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_EQ(rowsClip(title.id).text.fontName.left(12), u"DejaVu Serif"_s);
    EXPECT_EQ(font->selection(), rowsClip(title.id).text.fontName);
    EXPECT_FALSE(font->popup());
    // The pick waits for the pause (or the next committed edit) to become its step.
    EXPECT_EQ(steps(), beforeFont);

    auto *weight = rowsChild<Segments>(u"Text"_s, u"weight"_s);
    EXPECT_EQ(weight->selected(), 1);
    // Segment 0 clears bold. This commit also lands the pending font pick, which makes two steps
    // since beforeFont.
    weight->click(0);
    EXPECT_FALSE(rowsClip(title.id).text.bold);
    EXPECT_EQ(steps() - beforeFont, 2);
    view->section(u"Shadow"_s)->toggle();
    // The shadow's 0.6 opacity shows as 60%.
    EXPECT_EQ(rowsChild<ParamRow>(u"Shadow"_s, u"opacity"_s)->text(), u"60%"_s);
    // Let the chevron finish turning so the picture shows the section as it settles.
    QTest::qWait(400);
    savePicture(u"inspector-text.png"_s);

    // Copy Text from the title, paste it onto the other: the look moves, the words stay.
    view->section(u"Text"_s)->menuButton();
    std::unique_ptr<QMenu> menu(view->section(u"Text"_s)->menuButton()->makeMenu(nullptr));
    // Copy is taken from the title's Text section. The menu is rebuilt after the selection moves
    // to the other clip, so it acts on that clip.
    chooseRowsItem(menu.get(), u"Copy Text"_s);
    model->setSelection({other.id});
    QCoreApplication::processEvents();
    menu.reset(view->section(u"Text"_s)->menuButton()->makeMenu(nullptr));
    chooseRowsItem(menu.get(), u"Paste Text"_s);
    // Size, font and weight come across; the words and the x position keep the other clip's
    // values.
    EXPECT_EQ(rowsClip(other.id).text.size, 96);
    EXPECT_EQ(rowsClip(other.id).text.fontName, rowsClip(title.id).text.fontName);
    EXPECT_FALSE(rowsClip(other.id).text.bold);
    EXPECT_EQ(rowsClip(other.id).text.string, u"Credits"_s);
    EXPECT_EQ(rowsClip(other.id).text.x, 0.2);

    // On a locked track Copy works and Paste is off in all three sections.
    model->commitEdit([&](Project &pr) {
        pr.updateTrack(pr.videoTracks[0].id, [](Track &t) { t.locked = true; });
    });
    QCoreApplication::processEvents();
    // Copies are stored for Outline and Shadow, and a Text copy is already held. Each Paste then
    // has something to paste, so its being off comes from the lock.
    for (const QString &s : {u"Outline"_s, u"Shadow"_s})
        model->setSectionCopy(s, rowsClip(title.id));
    for (const QString &s : {u"Text"_s, u"Outline"_s, u"Shadow"_s}) {
        EXPECT_TRUE(menuItemEnabled(s, u"Copy "_s + s)) << s.toStdString();
        EXPECT_FALSE(menuItemEnabled(s, u"Paste "_s + s)) << s.toStdString();
    }
}

TEST_F(InspectorRowsPanel, TransitionAndFadeRowsActOnTheirClips) {
    placeRowsVideo();
    Project p = model->project();
    // At 25 fps, fades land on 1/25 s frames.
    p.fps = 25;
    const Clip first = rowsClip(picture);
    // A solid clip is placed right at the picture's end on the same track, so the picture gains a
    // neighbour that follows it.
    Clip next(first.trackID, ClipKind::solid, first.end(), 2);
    p.clips.append(next);
    model->setProject(p);
    model->setSelection({picture});
    makeView();
    InspectorSection *transitions = view->section(u"Transitions"_s);
    ASSERT_TRUE(transitions);
    EXPECT_TRUE(transitions->isVisible());
    // Out is shown and In hidden, since the picture has only a following neighbour.
    auto *out = transitions->findChild<QWidget *>(u"Out"_s);
    auto *in = transitions->findChild<QWidget *>(u"In"_s);
    EXPECT_FALSE(out->isHidden());
    EXPECT_TRUE(in->isHidden());
    auto *kind = out->findChild<MenuField *>(u"kind"_s);
    EXPECT_EQ(kind->label(), u"None"_s);
    std::unique_ptr<QMenu> menu(kind->makeMenu(nullptr));
    // Choosing Dissolve on Out writes a 0.5 s transitionIn on the next clip and marks the section.
    chooseRowsItem(menu.get(), u"Dissolve"_s);
    ASSERT_TRUE(rowsClip(next.id).transitionIn);
    EXPECT_EQ(rowsClip(next.id).transitionIn->duration, 0.5);
    EXPECT_EQ(kind->label(), u"Dissolve"_s);
    EXPECT_TRUE(transitions->isMarked());
    // Length keeps to 0.1 … 5 s and hundredths.
    auto *length = out->findChild<ParamRow *>(u"length"_s);
    ASSERT_TRUE(length);
    for (const auto &[typed, stored] :
         {std::pair{u"7"_s, 5.0}, std::pair{u"0.01"_s, 0.1}, std::pair{u"1.234"_s, 1.23}}) {
        typeInto(length, typed);
        EXPECT_DOUBLE_EQ(rowsClip(next.id).transitionIn->duration, stored) << typed.toStdString();
    }

    auto *fadeIn = rowsChild<ParamRow>(u"Fade"_s, u"fadeIn"_s);
    ASSERT_TRUE(fadeIn);
    // The fade-in row's range tops out at the clip's duration.
    EXPECT_NEAR(fadeIn->range().hi, rowsClip(picture).duration, 1e-9);
    const auto base = steps();
    typeInto(fadeIn, u"0.51"_s);
    // 25 fps: 0.51 s lies nearest 13 frames.
    EXPECT_NEAR(rowsClip(picture).fadeIn, 13.0 / 25, 1e-9);
    EXPECT_EQ(steps() - base, 1);
    EXPECT_TRUE(view->section(u"Fade"_s)->isMarked());

    // Linked sound selected too: "Video fade" and "Audio fade", each with its own copy.
    model->setSelection({picture, sound});
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->section(u"Video fade"_s));
    EXPECT_TRUE(view->section(u"Audio fade"_s));
    EXPECT_FALSE(view->section(u"Fade"_s));
}

TEST_F(InspectorRowsPanel, CaptionFaceEditsTheSharedStyle) {
    Project p = model->project();
    MediaAsset a = TimelineTestProjects::asset(MediaKind::audio, u"talk.wav"_s, 20);
    p.assets.append(a);
    Clip c(p.audioTracks[0].id, ClipKind::audio, 0, 10);
    c.assetID = a.id;
    c.captioned = true;
    p.clips.append(c);
    // A default CaptionTrack is set so the style edits below have somewhere to be stored.
    p.captions = CaptionTrack();
    model->setProject(p);
    // The block source is replaced by four fixed words. The pairs at 1.0–1.9 s and 3.0–3.9 s must
    // form the two blocks the assertion expects.
    model->setCaptionBlockSource([](const Project &project) {
        const QList<Transcript::Word> words = {{1.0, 1.4, u"hello"_s},
                                               {1.5, 1.9, u"there"_s},
                                               {3.0, 3.4, u"good"_s},
                                               {3.5, 3.9, u"morning"_s}};
        QList<CaptionBlock> out;
        for (const Clip &clip : project.captionedClips())
            out += CaptionLayout::blocks(clip, clip.assetID.value_or(QUuid()), words, {});
        return out;
    });
    const QList<CaptionBlock> blocks = model->captionBlocks();
    ASSERT_EQ(blocks.size(), 2);
    // With both blocks selected the title counts captions and the Caption section stays hidden;
    // selecting one block shows it.
    model->setCaptionsFocused(true);
    model->setCaptionSelection({blocks[0].id(), blocks[1].id()});
    makeView();
    EXPECT_EQ(view->title(), u"2 captions"_s);
    EXPECT_FALSE(view->section(u"Caption"_s)->isVisible());
    EXPECT_TRUE(view->section(u"Style"_s)->isVisible());
    model->setCaptionSelection({blocks[0].id()});
    QCoreApplication::processEvents();
    EXPECT_TRUE(view->section(u"Caption"_s)->isVisible());

    // While the captioned sound is being transcribed, the note under the rows says so.
    auto *status = rowsChild<QLabel>(u"Style"_s, u"status"_s);
    EXPECT_TRUE(status->isHidden());
    // The asset is marked opened, then the transcript state is set for the file URL of its path,
    // switching the note on and off.
    model->media().markOpened(a);
    const QUrl heard = QUrl::fromLocalFile(a.path);
    Transcripts::shared().setState(heard, Transcripts::State::working);
    EXPECT_FALSE(status->isHidden());
    EXPECT_EQ(status->text(), u"Listening for what's said in the captioned clips…"_s);
    Transcripts::shared().setState(heard, Transcripts::State::ready);
    EXPECT_TRUE(status->isHidden());

    auto *size = rowsChild<ParamRow>(u"Style"_s, u"size"_s);
    auto *position = rowsChild<ParamRow>(u"Style"_s, u"position"_s);
    EXPECT_EQ(position->text(), u"78%"_s);
    const auto base = steps();
    // Size is held to whole points up to 140: 200 gives 140 and 63.6 gives 64. Position starts at
    // 78% and is typed in percent to tenths, at least 10%: 33.33 gives 0.333 and 5 gives 0.1. Four
    // values make four steps.
    const struct {
        ParamRow *row;
        const char *typed;
        double size, y;
    } rows[] = {{size, "200", 140, 0.78},
                {size, "63.6", 64, 0.78},
                {position, "33.33", 64, 0.333},
                {position, "5", 64, 0.1}};
    for (const auto &row : rows) {
        typeInto(row.row, QString::fromUtf8(row.typed));
        EXPECT_EQ(model->project().captions->style.size, row.size) << row.typed;
        EXPECT_EQ(model->project().captions->style.y, row.y) << row.typed;
    }
    EXPECT_EQ(steps() - base, 4);

    auto *eye = rowsChild<CaptionEye>(u"Style"_s, u"highlightEye"_s);
    auto *highlight = rowsChild<LabelRow>(u"Style"_s, u"highlightRow"_s);
    // Each eye sits 4 points from its label's end, 4 closer than the row's spacing of 8.
    for (const char *row : {"highlight", "outline"}) {
        auto *r = rowsChild<LabelRow>(u"Style"_s, QString::fromLatin1(row) + u"Row"_s);
        auto *e = rowsChild<CaptionEye>(u"Style"_s, QString::fromLatin1(row) + u"Eye"_s);
        EXPECT_EQ(e->mapTo(r, QPoint(0, 0)).x() - (r->label()->geometry().right() + 1), 4) << row;
        EXPECT_EQ(r->label()->x() - 18 - 8, 0) << row << ": the label keeps its place";
    }
    const RGBA kept = model->project().captions->style.highlightColor;
    // Clicking the eye turns the highlight off, covers its row and disables the well. The colour
    // is kept for when it comes back, and the click is the fifth step.
    QTest::mouseClick(eye, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->project().captions->style.highlight);
    EXPECT_TRUE(highlight->isCovered());
    EXPECT_FALSE(highlight->control()->isEnabled());
    EXPECT_EQ(model->project().captions->style.highlightColor, kept);
    EXPECT_EQ(steps() - base, 5);
    savePicture(u"inspector-captions.png"_s);
    // The cover lies over the well: the highlight colour shows blended into the panel.
    const QPoint well =
        highlight->control()->mapTo(view.get(), highlight->control()->rect().center());
    const QColor shown = picture_.pixelColor(well);
    const QColor raw = toColor(kept);
    // The summed channel difference must exceed 60 for the well to count as blended with the
    // cover.
    EXPECT_GT(std::abs(shown.red() - raw.red()) + std::abs(shown.green() - raw.green()) +
                  std::abs(shown.blue() - raw.blue()),
              60);
}
