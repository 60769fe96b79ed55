/*
 * Drives InspectorView's widgets on a real EditorModel and checks the written project, the undo
 * depth and grabbed pictures. A fixture places an imported video with linked sound, optionally
 * adds voice isolation and levels, and builds the view. Tests cover the section list of a clip and
 * of the project, one undo step per gesture on the Voice Isolation amount, menu actions on
 * half-typed values, frame and rate fields, stored folds, and the fade curve glyph's colour.
 */
#include "KitFixtures.h"
#include "ScreensFolder.h"
#include "TimelineTestProjects.h"

#include "../platform/MediaFixtures.h"
#include "editor/EditorModel.h"
#include "platform/AppPaths.h"
#include "ui/inspector/HeaderButtons.h"
#include "ui/inspector/InspectorSection.h"
#include "ui/inspector/InspectorSectionState.h"
#include "ui/inspector/InspectorView.h"
#include "ui/inspector/ParamRow.h"
#include "ui/inspector/SectionMenuButton.h"
#include "ui/inspector/SmallFields.h"
#include "ui/inspector/graphs/CurveMenu.h"

#include <QApplication>
#include <QDir>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Each test gets a fresh model, with AppPaths and the XDG config home inside the fixture's
// directory.
class InspectorPanel : public KitTest {
  protected:
    void SetUp() override {
        TimelineTestProjects::ensureApplication();
        KitTest::SetUp();
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // On Unix this redirects configuration written during a test, such as the folds checked
        // below, into the fixture's directory.
        qputenv("XDG_CONFIG_HOME", m_dir.filePath(u"config"_s).toUtf8());
        AppPaths::setRootForTesting(m_dir.filePath(u"app"_s));
        model = std::make_unique<EditorModel>(QString());
    }
    void TearDown() override {
        view.reset();
        model.reset();
        AppPaths::setRootForTesting({});
        KitTest::TearDown();
    }
    // A real video with sound on the timeline, picture and sound linked, both selected.
    void placeVideoWithSound() {
        const QString file =
            makeMedia(u"inspector beach.mp4"_s,
                      {u"-f"_s, u"lavfi"_s, u"-i"_s, u"testsrc2=size=320x180:rate=25:duration=2"_s,
                       u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=2"_s,
                       u"-shortest"_s, u"-pix_fmt"_s, u"yuv420p"_s});
        ASSERT_FALSE(file.isEmpty());
        model->importFiles({file}, false);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->project().assets.size() == 1; }, 30000));
        const Project &p = model->project();
        const QList<Clip> clips = model->clips(DragPayload::asset(p.assets[0].id),
                                               p.videoTracks[0].id, p.audioTracks[0].id, 0);
        ASSERT_EQ(clips.size(), 2);
        model->addClips(clips);
        IDSet ids;
        for (const Clip &c : clips)
            ids.insert(c.id);
        model->setSelection(ids);
        // Ids are sorted by kind: the audio clip's id goes to sound, the other's to picture.
        for (const Clip &c : clips)
            (c.kind == ClipKind::audio ? sound : picture) = c.id;
    }
    // The sound gets voice isolation at the given amount, and the picture a default LevelsAdjust.
    // These add the Levels and Voice Isolation sections.
    void withVoiceIsolation(double amount) {
        Project p = model->project();
        p.editClip(sound)->voiceIsolation = VoiceIsolation{true, amount};
        p.editClip(picture)->levels = LevelsAdjust();
        model->setProject(p);
    }
    void makeView() {
        view = std::make_unique<InspectorView>(*model);
        view->resize(InspectorView::fixedWidth, 640);
        view->show();
        QApplication::setActiveWindow(view.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        QCoreApplication::processEvents();
    }
    // Returns nullptr once the effect's section is gone, as after Remove Effect.
    ParamRow *amountRow() const {
        InspectorSection *s = view->section(u"Voice Isolation"_s);
        return s ? s->findChild<ParamRow *>(u"amount"_s) : nullptr;
    }
    // Dereferences voiceIsolation, so it is used only while the effect is present.
    double amount() const { return model->project().findClip(sound)->voiceIsolation->amount; }
    qsizetype steps() const { return model->undoStack().size(); }
    // Leaves the text in the field uncommitted; each caller chooses Return, Escape, an arrow key
    // or a focus change.
    void type(QLineEdit *field, const QString &text) {
        field->setFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
        field->selectAll();
        field->insert(text);
    }
    // Unlike a plain trigger, this fails the test if the matching item is disabled.
    void choose(QMenu *menu, const QString &text) {
        for (QAction *a : menu->actions())
            if (a->text() == text) {
                ASSERT_TRUE(a->isEnabled()) << text.toStdString();
                a->trigger();
                return;
            }
        FAIL() << "no item " << text.toStdString();
    }

    std::unique_ptr<EditorModel> model;
    std::unique_ptr<InspectorView> view;
    QUuid picture, sound;
};

} // namespace

TEST_F(InspectorPanel, VideoWithLinkedSoundShowsItsSectionsAndPicture) {
    placeVideoWithSound();
    withVoiceIsolation(70);
    makeView();
    EXPECT_EQ(view->title(), u"inspector beach"_s);
    EXPECT_EQ(view->sectionTitles(),
              (QStringList{u"Playback"_s, u"Transform"_s, u"Transitions"_s, u"Video fade"_s,
                           u"Audio fade"_s, u"Levels"_s, u"Voice Isolation"_s}));
    EXPECT_TRUE(view->addEffectButton()->isVisible());
    EXPECT_TRUE(view->propertiesButton()->isVisible());
    ASSERT_TRUE(amountRow());
    EXPECT_EQ(amountRow()->text(), u"70%"_s);
    const QImage shot = view->grab().toImage();
    EXPECT_TRUE(shot.save(QDir(screensFolder()).filePath(u"inspector-mixed.png"_s)));
    // The panel colour fills the header's empty middle.
    EXPECT_EQ(shot.pixelColor(160, 4).rgb(), Theme::panel().rgb());

    // Sections update in place: the same widgets survive a model change.
    InspectorSection *vi = view->section(u"Voice Isolation"_s);
    // Reselecting the same clips, then changing the amount, must update the existing section
    // rather than rebuild it.
    model->setSelection(model->selection());
    Project p = model->project();
    p.editClip(sound)->voiceIsolation->amount = 40;
    model->setProject(p);
    EXPECT_EQ(view->section(u"Voice Isolation"_s), vi);
    EXPECT_EQ(amountRow()->text(), u"40%"_s);
}

TEST_F(InspectorPanel, AmountRowMakesOneUndoStepPerGesture) {
    placeVideoWithSound();
    withVoiceIsolation(70);
    makeView();
    ParamRow *row = amountRow();
    ASSERT_TRUE(row);
    QLineEdit *field = row->valueField();
    struct Case {
        const char *name;
        std::function<void()> act;
        double amount;
        int newSteps;
    };
    // Cases run in order, each from the amount the previous one left. 55.6 rounds to 56; Escape
    // keeps it; Up gives 57; Shift-Up goes to 60; a drag to the far end gives 100; "1,5 pct" reads
    // 1.5 and rounds to 2; −20 is clamped to 0.
    const Case cases[] = {
        {"typed 55.6 and Return stores 56",
         [&] {
             type(field, u"55.6"_s);
             QTest::keyClick(field, Qt::Key_Return);
         },
         56, 1},
        {"Escape after typing commits nothing",
         [&] {
             type(field, u"12"_s);
             QTest::keyClick(field, Qt::Key_Escape);
         },
         56, 0},
        {"Up steps by one", [&] { QTest::keyClick(field, Qt::Key_Up); }, 57, 1},
        {"Shift-Up steps to the next ten",
         [&] { QTest::keyClick(field, Qt::Key_Up, Qt::ShiftModifier); }, 60, 1},
        {"leaving without a change sends nothing", [&] { field->clearFocus(); }, 60, 0},
        {"a slider drag is one step",
         [&] {
             // The press starts 10 px in and the release is 7 px from the right end, which reaches
             // 100.
             ThinSlider *s = row->slider();
             const int y = s->height() / 2;
             QTest::mousePress(s, Qt::LeftButton, {}, QPoint(10, y));
             QTest::mouseMove(s, QPoint(s->width() / 2, y));
             QTest::mouseMove(s, QPoint(s->width() - 7, y));
             QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(s->width() - 7, y));
         },
         100, 1},
        {"typed 1,5 with letters reads as 1.5 and rounds to 2",
         [&] {
             type(field, u"1,5 pct"_s);
             QTest::keyClick(field, Qt::Key_Return);
         },
         2, 1},
        {"typed text beyond the range is clamped",
         [&] {
             type(field, u"\u2212"
                         u"20"_s);
             QTest::keyClick(field, Qt::Key_Return);
         },
         0, 1},
    };
    for (const Case &c : cases) {
        const auto before = steps();
        c.act();
        QCoreApplication::processEvents();
        EXPECT_DOUBLE_EQ(amount(), c.amount) << c.name;
        EXPECT_EQ(steps() - before, c.newSteps) << c.name;
        // The focus is cleared after each case so the next one starts with the field idle.
        field->clearFocus();
    }
    EXPECT_EQ(field->text(), u"0%"_s);
}

TEST_F(InspectorPanel, MenuActionsDropHalfTypedValuesEvenAfterAPopupTookFocus) {
    placeVideoWithSound();
    withVoiceIsolation(70);
    makeView();
    ParamRow *row = amountRow();
    ASSERT_TRUE(row);
    QLineEdit *field = row->valueField();
    InspectorSection *section = view->section(u"Voice Isolation"_s);
    const auto before = steps();
    type(field, u"30"_s);
    // A menu popping up takes the focus with the popup reason: that must not commit.
    QFocusEvent popupOut(QEvent::FocusOut, Qt::PopupFocusReason);
    // The popup reason must leave the typed 30 uncommitted and the row still typing.
    QApplication::sendEvent(field, &popupOut);
    EXPECT_DOUBLE_EQ(amount(), 70);
    EXPECT_TRUE(row->isTyping());
    std::unique_ptr<QMenu> menu(section->menuButton()->makeMenu(nullptr));
    // Reset drops the half-typed value and stores 100 as one step.
    choose(menu.get(), u"Reset"_s);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(amount(), 100);
    EXPECT_EQ(steps() - before, 1);
    EXPECT_EQ(row->text(), u"100%"_s);
    EXPECT_FALSE(row->isTyping());

    // Copy does not discard; Reset shows disabled at 100; Remove Effect removes the section.
    type(field, u"20"_s);
    menu.reset(section->menuButton()->makeMenu(nullptr));
    QStringList texts;
    for (QAction *a : menu->actions())
        texts.append(a->isSeparator() ? u"|"_s : a->text() + (a->isEnabled() ? u""_s : u"-"_s));
    EXPECT_EQ(texts, (QStringList{u"Copy Voice Isolation"_s, u"Paste Voice Isolation-"_s, u"|"_s,
                                  u"Reset-"_s, u"Remove Effect"_s}));
    // Copy leaves the typing in progress; the same menu is then used for Remove Effect.
    choose(menu.get(), u"Copy Voice Isolation"_s);
    EXPECT_TRUE(row->isTyping());
    EXPECT_TRUE(model->sectionCopy(u"Voice Isolation"_s).has_value());
    choose(menu.get(), u"Remove Effect"_s);
    QCoreApplication::processEvents();
    EXPECT_FALSE(model->project().findClip(sound)->voiceIsolation.has_value());
    EXPECT_FALSE(view->sectionTitles().contains(u"Voice Isolation"_s));
}

TEST_F(InspectorPanel, ProjectFaceEditsTheFormatAndFoldsAreStored) {
    makeView();
    // With nothing placed, the view shows the project face, which has no effect or properties
    // buttons.
    EXPECT_EQ(view->title(), u"Sequence"_s);
    EXPECT_FALSE(view->addEffectButton()->isVisible());
    EXPECT_FALSE(view->propertiesButton()->isVisible());
    EXPECT_EQ(view->sectionTitles(),
              (QStringList{u"Frame"_s, u"Frame rate"_s, u"Dynamic range"_s}));
    EXPECT_FALSE(view->section(u"Frame"_s)->isCollapsed());
    EXPECT_TRUE(view->section(u"Dynamic range"_s)->isCollapsed());
    auto *rate = view->section(u"Frame rate"_s)->findChild<MenuField *>(u"rateMenu"_s);
    auto *note = view->section(u"Frame rate"_s)->findChild<QLabel *>(u"note"_s);
    EXPECT_EQ(rate->label(), u"30 fps"_s);
    EXPECT_TRUE(note->isVisible());
    std::unique_ptr<QMenu> menu(rate->makeMenu(nullptr));
    // Choosing a rate also locks the settings, and the note shown at 30 fps disappears at 25.
    choose(menu.get(), u"25 fps"_s);
    EXPECT_EQ(model->project().fps, 25);
    EXPECT_TRUE(model->project().settingsLocked);
    EXPECT_EQ(rate->label(), u"25 fps"_s);
    EXPECT_FALSE(note->isVisible());

    auto *fields = view->section(u"Frame"_s)->findChild<FrameSizeFields *>(u"frameSize"_s);
    // Height 1081 is stored as 1080. Up steps the width from 1920 by two to 1922, and the " px"
    // suffix is accepted.
    type(fields->heightField(), u"1081"_s);
    QTest::keyClick(fields->heightField(), Qt::Key_Return);
    EXPECT_EQ(model->project().height, 1080);
    type(fields->widthField(), u"1920 px"_s);
    QTest::keyClick(fields->widthField(), Qt::Key_Up);
    EXPECT_EQ(model->project().width, 1922);
    // Text that isn't a number is refused, and the field goes back to the stored 1922.
    type(fields->widthField(), u"abc"_s);
    QTest::keyClick(fields->widthField(), Qt::Key_Return);
    EXPECT_EQ(fields->widthField()->text(), u"1922"_s);

    auto *range = view->section(u"Dynamic range"_s)->findChild<MenuField *>(u"rangeMenu"_s);
    menu.reset(range->makeMenu(nullptr));
    // HDR shows the section's dot; choosing SDR clears hdr and the dot.
    choose(menu.get(), u"HDR (HLG)"_s);
    EXPECT_TRUE(view->section(u"Dynamic range"_s)->dotShown());
    menu.reset(range->makeMenu(nullptr));
    choose(menu.get(), u"SDR (Rec. 709)"_s);
    EXPECT_FALSE(model->project().hdr.has_value());
    EXPECT_FALSE(view->section(u"Dynamic range"_s)->dotShown());

    // Each fold toggle is written to UserDefaults under a key that holds the section title.
    view->section(u"Frame"_s)->toggle();
    EXPECT_EQ(UserDefaults::value(u"inspector.collapsed.Frame"_s), QVariant(true));
    view->section(u"Frame"_s)->toggle();
    EXPECT_EQ(UserDefaults::value(u"inspector.collapsed.Frame"_s), QVariant(false));
}

// A fade's curve field draws its glyph in the accent colour once the fade has a length, and
// dimmed while it has none.
TEST_F(InspectorPanel, CurveGlyphTurnsAccentOnceTheFadeHasALength) {
    placeVideoWithSound();
    Project p = model->project();
    p.editClip(picture)->fadeIn = 0.5;
    model->setProject(p);
    model->setSelection(IDSet{picture});
    makeView();
    // One clip alone: its section is "Fade".
    InspectorSection *fade = view->section(u"Fade"_s);
    ASSERT_TRUE(fade) << view->sectionTitles().join(u", "_s).toStdString();
    auto *in = fade->findChild<CurveMenu *>(u"fadeInCurve"_s);
    auto *out = fade->findChild<CurveMenu *>(u"fadeOutCurve"_s);
    ASSERT_TRUE(in && out);
    // Counts pixels whose summed channel difference from the accent is under 40.
    const auto accentPixels = [](CurveMenu *menu) {
        const QImage shot = menu->grab().toImage();
        const QColor accent = Theme::accent();
        int n = 0;
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor c = shot.pixelColor(x, y);
                n += std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                         std::abs(c.blue() - accent.blue()) <
                     40;
            }
        return n;
    };
    EXPECT_TRUE(in->isActive());
    EXPECT_FALSE(out->isActive());
    EXPECT_GT(accentPixels(in), 8) << "the fade in has a length";
    EXPECT_EQ(accentPixels(out), 0) << "the fade out has none";

    // Moving the length from the fade in to the fade out moves the accent glyph with it.
    p = model->project();
    p.editClip(picture)->fadeIn = 0;
    p.editClip(picture)->fadeOut = 1;
    model->setProject(p);
    QCoreApplication::processEvents();
    EXPECT_EQ(accentPixels(in), 0);
    EXPECT_GT(accentPixels(out), 8);
}
