/*
 * Drives the inspector's picture edit helpers against a real editor model and checks both the
 * stored clip values and the undo stack. The helpers cover colour grade, transform, title
 * position, hue/saturation, levels, mask, key and drop shadow. The PictureEdits fixture builds a
 * Project by hand; each test adjusts clips with picEdit, copies the project into the model with
 * picLoad and reads clips back from the model. Row writes go through commitEdit or picDrag, and
 * each gesture must add one undo step. Menus are checked for which actions they offer as well as
 * for what those actions do.
 */
#include "EditorFixtures.h"

#include "editor/inspector/ColorEdits.h"
#include "editor/inspector/EffectEdits.h"
#include "editor/inspector/InspectorEdits.h"
#include "editor/inspector/TransformEdits.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <sys/stat.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// A value with the fields a case sets.
template <class T> T picWith(const std::function<void(T &)> &set) {
    // Starts from the type's default, so a case spells out only the fields it changes, and a
    // comparison with a picWith result also checks that every other field is at its default.
    T value;
    set(value);
    return value;
}

// Three video clips on an open track and one on a locked track, on a 1920 × 1080 project at
// 30 fps, in a real editor model.
class PictureEdits : public ::testing::Test {
  protected:
    // Declared before model because model is built from it, and members are initialised in
    // declaration order.
    EditorFixture f;
    std::unique_ptr<EditorModel> model = f.makeModel();
    // Working copy edited by SetUp and picEdit; the model sees it only after picLoad, and the
    // effect-menu loop refreshes it from the model.
    Project p;
    QUuid a, b, c, locked;

    // Clips a (0–2 s), b (2–6 s) and c (6–8 s) share the first video track; the locked clip sits
    // on a second track that is locked before the clip is added.
    void SetUp() override {
        p.width = 1920;
        p.height = 1080;
        p.fps = 30;
        const QUuid open = p.videoTracks[0].id;
        p.videoTracks.append(Track(TrackKind::video));
        const QUuid shut = p.videoTracks.back().id;
        p.updateTrack(shut, [](Track &t) { t.locked = true; });
        a = picAdd(open, 0, 2);
        b = picAdd(open, 2, 4);
        c = picAdd(open, 6, 2);
        locked = picAdd(shut, 0, 2);
    }
    QUuid picAdd(const QUuid &track, double start, double duration) {
        Clip clip(track, ClipKind::video, start, duration);
        p.clips.append(clip);
        return clip.id;
    }
    // Changes the fixture's project rather than the model, so it only takes effect through a later
    // picLoad.
    void picEdit(const QUuid &id, const std::function<void(Clip &)> &change) {
        change(*p.editClip(id));
    }
    void picLoad() { model->setProject(p); }
    // Reads from the model's current project, so committed edits and undo show up here.
    const Clip &clip(const QUuid &id) const { return *model->project().findClip(id); }
    QList<Clip> clips(const QList<QUuid> &ids) const {
        QList<Clip> out;
        for (const QUuid &id : ids)
            out.append(clip(id));
        return out;
    }
    // Undo stack depth, used to count the undoable steps an action made.
    qsizetype steps() const { return model->undoStack().size(); }
    // A drag: live values, then the end of the gesture.
    void picDrag(const std::function<void(Project &, double)> &write, QList<double> values) {
        for (double v : values)
            model->liveEdit(false, [&](Project &pr) { write(pr, v); });
        model->commitLiveEdit();
    }
};

} // namespace

// a has exposure 1; b has exposure 0 and a switched-off grade. Each value is dragged in at a third
// and then in full, and must end as one step with the rounded, clamped value on both clips and b
// switched on. Exposure keeps two decimals (0.125 to 0.13, 7 to 2). The other rows round to whole
// numbers, with contrast stopping at 50 and saturation at -100.
TEST_F(PictureEdits, GradeRowsRoundClampAndKeepEachClipsOtherValues) {
    picEdit(a,
            [](Clip &x) { x.grade = picWith<ColorGrade>([&](ColorGrade &o) { o.exposure = 1; }); });
    picEdit(b, [](Clip &x) {
        x.grade = picWith<ColorGrade>([&](ColorGrade &o) {
            o.exposure = 0;
            o.off = true;
        });
    });
    picLoad();
    const auto &rows = ColorEdits::adjustmentRows();
    QStringList labels;
    for (const auto &r : rows)
        labels.append(r.label);
    EXPECT_EQ(labels,
              (QStringList{u"Exposure"_s, u"Contrast"_s, u"Saturate"_s, u"Temp"_s, u"Tint"_s}));
    // The grade shown for a and b together has exposure 1, printed signed with two decimals.
    EXPECT_EQ(rows[0].text(ColorEdits::shownGrade(clips({a, b})).exposure), u"+1.00"_s);
    EXPECT_EQ(rows[0].text(0.5), u"+0.50"_s);
    EXPECT_EQ(rows[1].text(-12.5), u"-13"_s);

    struct Case {
        int row;
        double typed;
        double stored;
    };
    const Case cases[] = {
        {0, 0.125, 0.13},  {0, -0.125, -0.13}, {0, 7, 2},     {1, 12.6, 13},   {1, 80, 50},
        {2, -100.4, -100}, {3, 49.5, 50},      {4, 12.6, 13}, {4, -12.5, -13},
    };
    const IDSet ids{a, b};
    for (const Case &k : cases) {
        const qsizetype before = steps();
        picDrag(
            [&](Project &pr, double v) {
                ColorEdits::updateGrades(pr, ids, [&](ColorGrade &g) { rows[k.row].write(g, v); });
            },
            {k.typed / 3, k.typed});
        EXPECT_EQ(steps(), before + 1) << k.row << " " << k.typed;
        for (const QUuid &id : {a, b}) {
            const ColorGrade g = *clip(id).grade;
            EXPECT_DOUBLE_EQ(rows[k.row].shown(g), k.stored) << k.row << " " << k.typed;
            EXPECT_FALSE(g.off);
        }
    }
    // Each clip kept the values no row of the table wrote.
    EXPECT_EQ(clip(a).grade->lookIntensity, 1);

    // Intensity: a percentage stored as a fraction.
    model->commitEdit([&](Project &pr) {
        ColorEdits::updateGrades(pr, {a},
                                 [](ColorGrade &g) { ColorEdits::intensityRow().write(g, 42.5); });
    });
    // Typed 42.5 percent comes out as 0.43, i.e. 43%.
    EXPECT_DOUBLE_EQ(clip(a).grade->lookIntensity, 0.43);
    EXPECT_EQ(ColorEdits::intensityRow().text(43), u"43%"_s);
}

// commitGrade gives the ungraded a a fresh grade holding only the new look. It keeps b's contrast
// 20 while clearing its off switch, all in one undo step. Clearing the look afterwards leaves the
// contrast alone.
TEST_F(PictureEdits, GradeChangeGradesAnUngradedClipAndSwitchesAnOffGradeOn) {
    picEdit(b, [](Clip &x) {
        x.grade = picWith<ColorGrade>([&](ColorGrade &o) {
            o.contrast = 20;
            o.off = true;
        });
    });
    picLoad();
    ColorEdits::commitGrade(*model, {a, b}, [](ColorGrade &g) { g.look = u"Mono"_s; });
    EXPECT_EQ(clip(a).grade, (picWith<ColorGrade>([&](ColorGrade &o) { o.look = u"Mono"_s; })));
    EXPECT_EQ(clip(b).grade, (picWith<ColorGrade>([&](ColorGrade &o) {
                  o.look = u"Mono"_s;
                  o.contrast = 20;
              })));
    EXPECT_EQ(steps(), 1);
    // "None" keeps every other setting.
    ColorEdits::commitGrade(*model, {b}, [](ColorGrade &g) { g.look.reset(); });
    EXPECT_EQ(clip(b).grade, (picWith<ColorGrade>([&](ColorGrade &o) { o.contrast = 20; })));
    EXPECT_EQ(ColorEdits::lookTitles().first(), u"None"_s);
    EXPECT_EQ(ColorEdits::lookTitles().mid(1, 3),
              (QStringList{u"Warm film"_s, u"Golden hour"_s, u"Film print"_s}));
}

// With a off, b on and c ungraded, the first toggle turns both grades on because one was off, and
// the second turns both off. c never gains a grade, and each toggle is one step.
TEST_F(PictureEdits, EyeSwitchesAllOnWhenAnyIsOffElseAllOff) {
    picEdit(a,
            [](Clip &x) { x.grade = picWith<ColorGrade>([&](ColorGrade &o) { o.off = true; }); });
    picEdit(b, [](Clip &x) { x.grade = ColorGrade(); });
    picLoad();
    const QList<QUuid> ids{a, b, c};
    ColorEdits::toggleEye(*model, clips(ids));
    EXPECT_FALSE(clip(a).grade->off);
    EXPECT_FALSE(clip(b).grade->off);
    EXPECT_FALSE(clip(c).grade) << "a clip without a grade is left alone";
    ColorEdits::toggleEye(*model, clips(ids));
    EXPECT_TRUE(clip(a).grade->off);
    EXPECT_TRUE(clip(b).grade->off);
    EXPECT_EQ(steps(), 2);
}

// Copy is offered only for a single clip and adds no undo step. Paste is offered only when an
// unlocked target differs from the copy, and it writes unlocked clips only; after copying ungraded
// c, b gets no paste. Reset leaves a default ColorGrade and is then not offered, and remove clears
// the grade. The three steps are paste, reset and remove.
TEST_F(PictureEdits, ColorMenuCopiesOneClipPastesToUnlockedClipsResetsAndRemoves) {
    const ColorGrade warm = picWith<ColorGrade>([](ColorGrade &o) {
        o.exposure = 0.5;
        o.temperature = 20;
    });
    picEdit(a, [&](Clip &x) { x.grade = warm; });
    picEdit(b, [](Clip &x) { x.grade = ColorGrade(); });
    picEdit(locked, [](Clip &x) { x.grade = ColorGrade(); });
    picLoad();

    EXPECT_FALSE(ColorEdits::menu(*model, clips({a, b})).copy);
    ColorEdits::menu(*model, clips({a})).copy();
    EXPECT_EQ(steps(), 0);

    // The copy equals the only unlocked target: nothing to paste, whatever the locked clip has.
    EXPECT_FALSE(ColorEdits::menu(*model, clips({a, locked})).paste);
    // With a differing unlocked target, the paste reaches unlocked clips only.
    const SectionMenu menu = ColorEdits::menu(*model, clips({b, locked}));
    ASSERT_TRUE(menu.paste);
    menu.paste();
    EXPECT_EQ(clip(b).grade, warm);
    EXPECT_EQ(clip(locked).grade, ColorGrade());
    EXPECT_EQ(steps(), 1);
    // Every target is locked: no paste.
    EXPECT_FALSE(ColorEdits::menu(*model, clips({locked})).paste);
    // A copy of a clip without a grade offers no paste.
    ColorEdits::menu(*model, clips({c})).copy();
    EXPECT_FALSE(ColorEdits::menu(*model, clips({b})).paste);

    // Reset leaves a neutral, switched-on grade, and is not offered on one.
    ColorEdits::menu(*model, clips({a, b})).reset();
    EXPECT_EQ(clip(a).grade, ColorGrade());
    EXPECT_EQ(clip(b).grade, ColorGrade());
    EXPECT_FALSE(ColorEdits::menu(*model, clips({a, b})).reset);
    ColorEdits::menu(*model, clips({a, b})).remove();
    EXPECT_FALSE(clip(a).grade);
    EXPECT_FALSE(clip(b).grade);
    EXPECT_EQ(steps(), 3);
}

// loadCube answers through a callback. So each case clears the import error, calls it, and runs
// the event loop with qWaitFor for up to ten seconds until the answer arrives. An accepted file
// sets the look to its path in one undo step. A refused one leaves the stack alone and sets an
// error naming the file.
TEST_F(PictureEdits, CubeFilesAreCheckedOffTheMainThreadAndRefusedWithTheirName) {
    picLoad();
    const QString folder = f.dir.filePath(u"looks"_s);
    QDir().mkpath(folder);
    const auto write = [&](const QString &name, const QByteArray &bytes) {
        const QString path = folder + u'/' + name;
        writeBytes(path, bytes);
        return path;
    };
    // A 2-point 3D table: eight rows, one for each corner of the unit cube, with bit 0 of i in the
    // first column, bit 1 in the second and bit 2 in the third.
    QByteArray table = "LUT_3D_SIZE 2\n";
    for (int i = 0; i < 8; ++i)
        table += QByteArray::number(i & 1) + ' ' + QByteArray::number((i >> 1) & 1) + ' ' +
                 QByteArray::number((i >> 2) & 1) + '\n';
    // A named pipe rather than a regular file, made with owner read and write permission; it is
    // expected to be refused.
    const QString fifo = folder + u"/pipe.cube"_s;
    ASSERT_EQ(::mkfifo(fifo.toUtf8().constData(), 0600), 0);
    struct Case {
        QString path;
        bool accepted;
    };
    const Case cases[] = {
        {write(u"identity.cube"_s, table), true},
        {write(u"ramp.cube"_s, "LUT_1D_SIZE 2\n0 0 0\n1 1 1\n"), false},
        {write(u"huge.cube"_s, "LUT_3D_SIZE 100000\n0 0 0\n"), false},
        {write(u"empty.cube"_s, ""), false},
        {fifo, false},
        {folder + u"/missing.cube"_s, false},
    };
    for (const Case &k : cases) {
        model->setImportError(std::nullopt);
        const qsizetype before = steps();
        std::optional<bool> answer;
        ColorEdits::loadCube(*model, {a}, k.path, [&](bool ok) { answer = ok; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 10000))
            << k.path.toStdString();
        EXPECT_EQ(*answer, k.accepted) << k.path.toStdString();
        if (k.accepted) {
            EXPECT_EQ(clip(a).grade->look, k.path);
            EXPECT_EQ(steps(), before + 1);
            EXPECT_FALSE(model->importError());
        } else {
            EXPECT_EQ(steps(), before) << k.path.toStdString();
            EXPECT_EQ(model->importError(),
                      u"\u201C"_s + QFileInfo(k.path).fileName() +
                          u"\u201D isn't a 3D .cube LUT this app can read."_s);
        }
    }
    // The look's title is the file name without its .cube extension.
    EXPECT_EQ(clip(a).grade->lookTitle(), u"identity"_s);
}

// Typed scale is a percentage stored as a factor with three decimals (150.55 gives 1.506), clamped
// to 0.05…10; typing 100 removes the transform altogether.
TEST_F(PictureEdits, ScaleAndOffsetRowsStoreClampedValuesOnEveryClip) {
    picEdit(b, [](Clip &x) {
        x.transform = picWith<ClipTransform>([&](ClipTransform &o) {
            o.scale = 2;
            o.x = 0.4;
        });
    });
    picLoad();
    struct ScaleCase {
        double typed;
        std::optional<double> stored; // none: the identity, stored absent
    };
    const ScaleCase scales[] = {{150.55, 1.506}, {150, 1.5}, {33.3, 0.333},
                                {2, 0.05},       {5000, 10}, {100, std::nullopt}};
    for (const ScaleCase &k : scales) {
        model->commitEdit([&](Project &pr) { TransformEdits::setScale(pr, {a}, k.typed); });
        if (k.stored) {
            EXPECT_DOUBLE_EQ(clip(a).transform->scale, *k.stored) << k.typed;
        } else {
            EXPECT_FALSE(clip(a).transform) << k.typed;
        }
    }
    // Scaling a zoomed-in picture down clamps its offset: 2 with x 0.4 at 1.2 keeps x 0.1.
    model->commitEdit([&](Project &pr) { TransformEdits::setScale(pr, {b}, 120); });
    EXPECT_DOUBLE_EQ(clip(b).transform->x, 0.1);

    struct OffsetCase {
        double scale;
        double reach, sign, typed, stored;
    };
    // reach is 0.25 at scale 1.5, 1 at scale 1 and 0.75 at scale 0.5, and sign is -1 at 1.5. Typed
    // pixels are rounded, clamped to ±reach × 1920, multiplied by sign and stored as a fraction of
    // 1920. So 5000 at 1.5 stops at 480 pixels and is stored as -0.25, and -99.6 at 0.5 becomes
    // -100 pixels.
    const OffsetCase offsets[] = {
        {1.5, 0.25, -1, 100, -100.0 / 1920},
        {1.0, 1.0, 1, 100, 100.0 / 1920},
        {1.5, 0.25, -1, 5000, -0.25},
        {0.5, 0.75, 1, -99.6, -100.0 / 1920},
    };
    for (const OffsetCase &k : offsets) {
        const ClipTransform t =
            picWith<ClipTransform>([&](ClipTransform &o) { o.scale = k.scale; });
        EXPECT_DOUBLE_EQ(TransformEdits::reach(t), k.reach);
        EXPECT_EQ(TransformEdits::sign(t), k.sign);
        EXPECT_EQ(TransformEdits::offsetRange(t, 1920),
                  std::make_pair(-k.reach * 1920, k.reach * 1920));
        model->commitEdit([&](Project &pr) {
            pr.editClip(a)->transform = t;
            TransformEdits::setOffset(pr, {a}, TransformEdits::Axis::x, k.typed, k.sign, 1920);
        });
        EXPECT_DOUBLE_EQ(clip(a).transform->x, k.stored) << k.scale << " " << k.typed;
        // The shown offset undoes the sign, giving back the rounded, clamped pixels that were
        // typed.
        EXPECT_NEAR(TransformEdits::shownOffset(*clip(a).transform, TransformEdits::Axis::x, 1920),
                    std::clamp(std::round(k.typed), -k.reach * 1920, k.reach * 1920), 1e-9);
    }
}

// The transform carries zoom and x moves, so paste and reset are also checked for animations.
// Reset isn't offered for a clip without a transform, copy needs a single clip, paste skips the
// locked clip, and reset drops the whole transform. The two steps are paste and reset.
TEST_F(PictureEdits, TransformMenuPastesToUnlockedClipsAndResetRemovesAnimations) {
    ClipTransform moving = picWith<ClipTransform>([](ClipTransform &o) {
        o.scale = 2;
        o.x = 0.2;
    });
    moving.zoom = ZoomMove::make(MoveMode::zoomIn, 2);
    moving.xMove = AxisMove::make(MoveMode::zoomIn, 0, 2);
    picEdit(a, [&](Clip &x) { x.transform = moving; });
    picLoad();
    EXPECT_FALSE(TransformEdits::transformMenu(*model, clips({b})).reset);
    EXPECT_FALSE(TransformEdits::transformMenu(*model, clips({a, b})).copy);
    TransformEdits::transformMenu(*model, clips({a})).copy();
    EXPECT_FALSE(TransformEdits::transformMenu(*model, clips({locked})).paste);
    TransformEdits::transformMenu(*model, clips({b, locked})).paste();
    EXPECT_EQ(clip(b).transform, moving);
    EXPECT_FALSE(clip(locked).transform);
    TransformEdits::transformMenu(*model, clips({a, b})).reset();
    EXPECT_FALSE(clip(a).transform);
    EXPECT_FALSE(clip(b).transform);
    EXPECT_EQ(steps(), 2);
}

// a (2 s) and b (4 s) share a zoom move. The graph edits one move laid out for 2 s, and applyZoom
// rescales it to each clip's own duration, so b receives move.rescaled(2, 4). The drag's last
// scale 1.2 is stored with it. A pan starting at 0.5 is then clamped to 0.1, the reach at scale
// 1.2, and x ends at 0.1 too.
TEST_F(PictureEdits, GraphMovesAreCarriedToEachClipByItsDuration) {
    ClipTransform zoomed = picWith<ClipTransform>([](ClipTransform &o) { o.scale = 2; });
    zoomed.zoom = ZoomMove::make(MoveMode::zoomIn, 2);
    zoomed.xMove = AxisMove::make(MoveMode::zoomIn, 0, 2);
    picEdit(a, [&](Clip &x) { x.transform = zoomed; });
    picEdit(b, [&](Clip &x) { x.transform = zoomed; });
    picLoad();
    ZoomMove move = zoomed.zoom->rescaled(2, 2);
    move.p2 = 1;
    picDrag(
        [&](Project &pr, double s) {
            TransformEdits::applyZoom(pr, {a, b, c}, move, s, 2);
        },
        {3, 1.2});
    EXPECT_EQ(clip(a).transform->zoom, move);
    EXPECT_EQ(clip(b).transform->zoom, move.rescaled(2, 4));
    EXPECT_DOUBLE_EQ(clip(b).transform->scale, 1.2);
    EXPECT_FALSE(clip(c).transform) << "a clip without the move is left alone";

    AxisMove pan = *zoomed.xMove;
    pan.from = 0.5;
    model->commitEdit([&](Project &pr) {
        TransformEdits::applyAxis(pr, {a}, TransformEdits::Axis::x, pan, 0.3, 2);
    });
    EXPECT_DOUBLE_EQ(clip(a).transform->xMove->from, 0.1) << "clamped for the scale 1.2";
    EXPECT_DOUBLE_EQ(clip(a).transform->x, 0.1);
    EXPECT_EQ(steps(), 2);
}

// Title offsets are pixels from the frame centre, stored as fractions of the frame. 96 of 1920
// puts x at 0.5 + 0.05 = 0.55, and -540 of 1080 puts y at 0. Reset recentres the title and is then
// not offered.
TEST_F(PictureEdits, TitlePositionRowsAndMenu) {
    Clip title(p.videoTracks[0].id, ClipKind::text, 8, 2);
    p.clips.append(title);
    picLoad();
    const QUuid id = title.id;
    model->commitEdit([&](Project &pr) {
        TransformEdits::setTitleOffset(pr, id, TransformEdits::Axis::x, 96, 1920);
        TransformEdits::setTitleOffset(pr, id, TransformEdits::Axis::y, -540, 1080);
    });
    EXPECT_DOUBLE_EQ(clip(id).text.x, 0.55);
    EXPECT_DOUBLE_EQ(clip(id).text.y, 0);
    EXPECT_NEAR(TransformEdits::titleOffset(clip(id).text, TransformEdits::Axis::x, 1920), 96,
                1e-9);
    const SectionMenu menu = TransformEdits::titleMenu(*model, clip(id));
    ASSERT_TRUE(menu.reset);
    menu.reset();
    EXPECT_TRUE(TransformEdits::isCentred(clip(id).text));
    EXPECT_FALSE(TransformEdits::titleMenu(*model, clip(id)).reset);
    EXPECT_EQ(steps(), 2);
}

// a has red shifts 10, 20, 30; b has the effect switched off and red shifts 0, -5, 0; c has none,
// so sectionClips keeps two clips. Dragging hue to 29.6 stores 30 on both, and b keeps its other
// components and its off switch. Rounding all of b's red components to 0 removes the reds entry.
// Hue clamps at ±180, and the four steps are the drag and three commits.
TEST_F(PictureEdits, HueSaturationRowsWriteTheChosenRangeAndDropZeroShifts) {
    using R = HueSaturation::Range;
    picEdit(a, [](Clip &x) {
        x.hueSaturation = HueSaturation();
        x.hueSaturation->shifts[R::reds] = {10, 20, 30};
    });
    picEdit(b, [](Clip &x) {
        x.hueSaturation = picWith<HueSaturation>([&](HueSaturation &o) { o.on = false; });
        x.hueSaturation->shifts[R::reds] = {0, -5, 0};
    });
    picLoad();
    const QList<Clip> shown =
        EffectEdits::sectionClips(clips({a, b, c}), EffectEdits::Effect::hueSaturation);
    ASSERT_EQ(shown.size(), 2);
    const auto rows = EffectEdits::rows(EffectEdits::Effect::hueSaturation, shown.first(), R::reds);
    EXPECT_EQ(rows[0].shown, 10);
    EXPECT_EQ(rows[0].text(30), u"+30\u00B0"_s);
    EXPECT_EQ(rows[0].text(-30), u"-30\u00B0"_s);
    EXPECT_EQ(rows[1].text(0.4), u"0"_s);
    const IDSet ids = InspectorEdits::idSet(shown);
    picDrag([&](Project &pr, double v) { rows[0].write(pr, ids, v); }, {12, 29.6});
    EXPECT_EQ(clip(a).hueSaturation->shift(R::reds), (HueSaturation::Shift{30, 20, 30}));
    EXPECT_EQ(clip(b).hueSaturation->shift(R::reds), (HueSaturation::Shift{30, -5, 0}));
    EXPECT_FALSE(clip(b).hueSaturation->on) << "a row keeps the switch";
    EXPECT_FALSE(clip(c).hueSaturation);
    // Bringing every component back to 0 (0.4 rounds to 0) drops the range's entry.
    model->commitEdit([&](Project &pr) {
        rows[0].write(pr, {b}, 0.4);
        rows[1].write(pr, {b}, -0.4);
    });
    EXPECT_FALSE(clip(b).hueSaturation->shifts.contains(R::reds));
    // Hue stops at ±180.
    model->commitEdit([&](Project &pr) { rows[0].write(pr, {a}, 200); });
    EXPECT_EQ(clip(a).hueSaturation->shift(R::reds).hue, 180);
    model->commitEdit([&](Project &pr) { rows[0].write(pr, {a}, -180.4); });
    EXPECT_EQ(clip(a).hueSaturation->shift(R::reds).hue, -180);
    EXPECT_EQ(steps(), 4);

    HueSaturation menuShifts;
    menuShifts.shifts[R::master] = {5, 0, 0};
    menuShifts.shifts[R::reds] = {5, 0, 0};
    // A range with shifts is marked with a bullet in its item title, while the master item stays
    // plain.
    EXPECT_EQ(EffectEdits::rangeItemTitle(R::master, menuShifts), u"Master"_s);
    EXPECT_EQ(EffectEdits::rangeItemTitle(R::reds, menuShifts), u"Reds  \u2022"_s);
    EXPECT_EQ(EffectEdits::rangeItemTitle(R::blues, menuShifts), u"Blues"_s);
}

// The rows are black, midtone and white. With a's default levels the midtone row spans 2…253 and
// shows 128. Black written as 255 stops at 199, one below b's white 200. White written as 0 stays
// one above black: 200 here, and 51 once black is 50. Midtones 127 and 128 store no gamma, while
// 129 and 126 give about 0.983 and 1.017.
TEST_F(PictureEdits, LevelsRowsKeepBlackBelowWhiteAndSnapTheMidtoneToNoGamma) {
    picEdit(a, [](Clip &x) { x.levels = LevelsAdjust(); });
    picEdit(b, [](Clip &x) {
        x.levels = picWith<LevelsAdjust>([&](LevelsAdjust &o) {
            o.black = 50;
            o.white = 200;
        });
    });
    picLoad();
    const auto neutralRows = EffectEdits::rows(EffectEdits::Effect::levels, clip(a), {});
    EXPECT_EQ(neutralRows[1].lo, 2);
    EXPECT_EQ(neutralRows[1].hi, 253);
    EXPECT_EQ(neutralRows[1].text(neutralRows[1].shown), u"128"_s);

    const auto rows = EffectEdits::rows(EffectEdits::Effect::levels, clip(b), {});
    model->commitEdit([&](Project &pr) {
        rows[0].write(pr, {b}, 255);
        rows[2].write(pr, {b}, 0);
    });
    EXPECT_EQ(clip(b).levels->black, 199);
    EXPECT_EQ(clip(b).levels->white, 200);
    model->commitEdit([&](Project &pr) { rows[0].write(pr, {b}, 50); });
    model->commitEdit([&](Project &pr) { rows[2].write(pr, {b}, 0); });
    EXPECT_EQ(clip(b).levels->white, 51);

    struct MidCase {
        double level;
        std::optional<double> gamma;
    };
    const MidCase mids[] = {{127, std::nullopt}, {128, std::nullopt}, {129, 0.983}, {126, 1.017}};
    for (const MidCase &k : mids) {
        model->commitEdit([&](Project &pr) { neutralRows[1].write(pr, {a}, k.level); });
        const auto g = clip(a).levels->midtones;
        ASSERT_EQ(g.has_value(), k.gamma.has_value()) << k.level;
        if (g) {
            EXPECT_NEAR(*g, *k.gamma, 0.001) << k.level;
        }
    }

    // The histogram's handles: ends at one apart, coincident handles included.
    model->commitEdit([&](Project &pr) {
        // With black and white both at 100, raising black to 254 stops it at 99, and lowering
        // white to 1 then stops at 100, one above black.
        pr.editClip(a)->levels = picWith<LevelsAdjust>([&](LevelsAdjust &o) {
            o.black = 100;
            o.white = 100;
        });
        EffectEdits::setLevelsEnds(pr, {a}, 254, std::nullopt);
    });
    EXPECT_EQ(clip(a).levels->black, 99);
    model->commitEdit([&](Project &pr) { EffectEdits::setLevelsEnds(pr, {a}, std::nullopt, 1); });
    EXPECT_EQ(clip(a).levels->white, 100);
    // Levels written elsewhere with white below black still give an orderly midtone row.
    Clip crossed = clip(a);
    crossed.levels = picWith<LevelsAdjust>([&](LevelsAdjust &o) {
        o.black = 200;
        o.white = 100;
    });
    // With black above white, the midtone row's bounds both sit at 200 instead of inverting.
    const auto crossedRows = EffectEdits::rows(EffectEdits::Effect::levels, crossed, {});
    EXPECT_EQ(crossedRows[1].lo, 200);
    EXPECT_EQ(crossedRows[1].hi, 200);
}

// Each case puts the effect on a switched off and on b switched on (b's mask with feather 10),
// then reloads. The drop shadow menu reports no reset at all. After reset, mask and key become the
// default with a's off switch on both clips, while the other effects keep each clip's switch.
// Reset is then not offered for a. The loop copies the model's project back into p so the next
// case starts from it.
TEST_F(PictureEdits, EffectMenusResetToDefaultsWithTheFirstClipsSwitch) {
    using E = EffectEdits::Effect;
    ClipMask moved;
    moved.x = 0.3;
    ClipMask outside;
    outside.keepOutside = true;
    ClipMask shadowZero;
    shadowZero.shadow = 0;
    struct Case {
        const char *name;
        E effect;
        std::function<void(Clip &, bool on)> set;
        bool resettable;
    };
    const Case cases[] = {
        {"moved mask", E::mask, [&](Clip &x, bool on) { x.mask = moved, x.mask->on = on; }, true},
        {"mask keeping outside", E::mask,
         [&](Clip &x, bool on) { x.mask = outside, x.mask->on = on; }, true},
        {"mask with a shadow of 0", E::mask,
         [&](Clip &x, bool on) { x.mask = shadowZero, x.mask->on = on; }, true},
        {"default mask, off", E::mask,
         [](Clip &x, bool on) { x.mask = EffectEdits::defaultMask(on); }, false},
        {"blue key", E::greenScreen,
         [](Clip &x, bool on) {
             x.greenScreen = picWith<ChromaKey>([&](ChromaKey &o) {
                 o.on = on;
                 o.blue = true;
             });
         },
         true},
        {"default key, off", E::greenScreen,
         [](Clip &x, bool on) { x.greenScreen = EffectEdits::defaultKey(on); }, false},
        {"shifted hue", E::hueSaturation,
         [](Clip &x, bool on) {
             x.hueSaturation = picWith<HueSaturation>([&](HueSaturation &o) { o.on = on; });
             x.hueSaturation->shifts[HueSaturation::Range::greens] = {1, 0, 0};
         },
         true},
        {"levels", E::levels,
         [](Clip &x, bool on) {
             x.levels = picWith<LevelsAdjust>([&](LevelsAdjust &o) {
                 o.on = on;
                 o.black = 4;
             });
         },
         true},
        {"drop shadow", E::dropShadow,
         [](Clip &x, bool on) {
             x.dropShadow = picWith<TextShadow>([&](TextShadow &o) {
                 o.on = on;
                 o.blur = 3;
             });
         },
         false},
    };
    for (const Case &k : cases) {
        picEdit(a, [&](Clip &x) { k.set(x, false); });
        picEdit(b, [&](Clip &x) {
            k.set(x, true);
            if (x.mask)
                x.mask->feather = 10;
        });
        picLoad();
        const qsizetype before = steps();
        const SectionMenu menu = EffectEdits::menu(*model, k.effect, clips({a, b}));
        EXPECT_EQ(menu.resettable, k.effect != E::dropShadow) << k.name;
        ASSERT_EQ(bool(menu.reset), k.resettable) << k.name;
        if (!k.resettable)
            continue;
        menu.reset();
        EXPECT_EQ(steps(), before + 1) << k.name;
        // Mask and key take the first clip's switch; the others keep each clip's own.
        const bool wholeValue = k.effect == E::mask || k.effect == E::greenScreen;
        EXPECT_FALSE(EffectEdits::isOn(clip(a), k.effect)) << k.name;
        EXPECT_EQ(EffectEdits::isOn(clip(b), k.effect), !wholeValue) << k.name;
        for (const QUuid &id : {a, b}) {
            if (k.effect == E::mask) {
                EXPECT_EQ(clip(id).mask, EffectEdits::defaultMask(false)) << k.name;
            }
            if (k.effect == E::greenScreen) {
                EXPECT_EQ(clip(id).greenScreen, EffectEdits::defaultKey(false)) << k.name;
            }
        }
        EXPECT_FALSE(EffectEdits::menu(*model, k.effect, clips({a})).reset) << k.name;
        p = model->project();
    }
}

// a's mask is on with corners 25, b's is off, locked has a default one and c has none. The eye
// flips each clip's own switch and leaves c without a mask. Copy needs one clip, and paste needs a
// copy and an unlocked target. The pasted mask includes a's switch, and the three steps are
// toggle, paste and remove.
TEST_F(PictureEdits, EffectEyeFlipsEachClipAndPasteReplacesTheWholeEffectOnUnlockedClips) {
    using E = EffectEdits::Effect;
    picEdit(a, [](Clip &x) {
        x.mask = picWith<ClipMask>([&](ClipMask &o) {
            o.on = true;
            o.corners = 25;
        });
    });
    picEdit(b, [](Clip &x) { x.mask = picWith<ClipMask>([&](ClipMask &o) { o.on = false; }); });
    picEdit(locked, [](Clip &x) { x.mask = ClipMask(); });
    picLoad();
    EffectEdits::toggleEye(*model, E::mask, {a, b, c});
    EXPECT_FALSE(clip(a).mask->on);
    EXPECT_TRUE(clip(b).mask->on);
    EXPECT_FALSE(clip(c).mask);

    EXPECT_FALSE(EffectEdits::menu(*model, E::mask, clips({a, b})).copy);
    EXPECT_FALSE(EffectEdits::menu(*model, E::mask, clips({b})).paste) << "nothing copied";
    EffectEdits::menu(*model, E::mask, clips({a})).copy();
    EXPECT_FALSE(EffectEdits::menu(*model, E::mask, clips({locked})).paste) << "all locked";
    EffectEdits::menu(*model, E::mask, clips({b, locked})).paste();
    EXPECT_EQ(clip(b).mask, clip(a).mask) << "switch included";
    EXPECT_EQ(clip(locked).mask, ClipMask());
    EffectEdits::menu(*model, E::mask, clips({a, b})).remove();
    EXPECT_FALSE(clip(a).mask);
    EXPECT_FALSE(clip(b).mask);
    EXPECT_EQ(steps(), 3);
}

// Rows are found by name and written to a and b, but only a has the effects, so b must stay
// without them. Corners stop at 100%, mask feather at 200, key feather at 100 and shadow blur at
// 120. Shadow opacity is a fraction shown as a percentage, and 33.5 rounds to 34.
TEST_F(PictureEdits, MaskKeyAndShadowRowsRoundAndStopAtTheirLimits) {
    using E = EffectEdits::Effect;
    picEdit(a, [](Clip &x) {
        x.mask = ClipMask();
        x.greenScreen = ChromaKey();
        x.dropShadow = TextShadow();
    });
    picLoad();
    struct Case {
        E effect;
        QString row;
        double typed;
        std::function<double(const Clip &)> stored;
        double expected;
        QString text; // of the stored value as shown
    };
    const Case cases[] = {
        {E::mask, u"corners"_s, 150, [](const Clip &x) { return x.mask->corners; }, 100, u"100%"_s},
        {E::mask, u"feather"_s, 250, [](const Clip &x) { return x.mask->feather; }, 200, u"200"_s},
        {E::mask, u"shadow"_s, 0.2, [](const Clip &x) { return x.mask->shadow.value_or(-1); }, 0,
         u"0"_s},
        {E::greenScreen, u"amount"_s, 39.5, [](const Clip &x) { return x.greenScreen->threshold; },
         40, u"40"_s},
        {E::greenScreen, u"feather"_s, 150, [](const Clip &x) { return x.greenScreen->feather; },
         100, u"100"_s},
        {E::dropShadow, u"opacity"_s, 33.4,
         [](const Clip &x) { return x.dropShadow->opacity * 100; }, 33, u"33%"_s},
        {E::dropShadow, u"opacity"_s, 33.5,
         [](const Clip &x) { return x.dropShadow->opacity * 100; }, 34, u"34%"_s},
        {E::dropShadow, u"blur"_s, 130, [](const Clip &x) { return x.dropShadow->blur; }, 120,
         u"120"_s},
        {E::dropShadow, u"distance"_s, 7.5, [](const Clip &x) { return x.dropShadow->distance; }, 8,
         u"8"_s},
    };
    for (const Case &k : cases) {
        const auto rows = EffectEdits::rows(k.effect, clip(a), {});
        const auto row =
            std::find_if(rows.begin(), rows.end(),
                         [&](const EffectEdits::EffectRow &r) { return r.name == k.row; });
        ASSERT_NE(row, rows.end()) << k.row.toStdString();
        model->commitEdit([&](Project &pr) { row->write(pr, {a, b}, k.typed); });
        EXPECT_NEAR(k.stored(clip(a)), k.expected, 1e-9) << k.row.toStdString() << " " << k.typed;
        const auto after = EffectEdits::rows(k.effect, clip(a), {});
        // The text is taken from rows rebuilt after the write, at the same index as the row that
        // wrote.
        EXPECT_EQ(row->text(after[row - rows.begin()].shown), k.text) << k.row.toStdString();
        EXPECT_FALSE(EffectEdits::has(clip(b), k.effect)) << "a write never adds the effect";
    }
    model->commitEdit([&](Project &pr) { EffectEdits::setKeyBlue(pr, {a, b}, true); });
    EXPECT_TRUE(clip(a).greenScreen->blue);
}

// The colour changes are live edits with no commit of their own, so the following opacity drag's
// commit folds them into one undo step; undoing it restores the whole project.
TEST_F(PictureEdits, ShadowColoursJoinTheNextGestureAsOneUndoStep) {
    picEdit(a, [](Clip &x) { x.dropShadow = TextShadow(); });
    picLoad();
    const Project before = model->project();
    for (const RGBA colour : {RGBA{1, 0, 0, 1}, RGBA{0, 1, 0, 1}, RGBA{0, 0, 1, 0.5}})
        model->liveEdit(false, [&](Project &pr) { EffectEdits::setShadowColor(pr, {a}, colour); });
    const auto rows = EffectEdits::rows(EffectEdits::Effect::dropShadow, clip(a), {});
    picDrag([&](Project &pr, double v) { rows[0].write(pr, {a}, v); }, {50, 40});
    EXPECT_EQ(clip(a).dropShadow->color, (RGBA{0, 0, 1, 0.5}));
    EXPECT_DOUBLE_EQ(clip(a).dropShadow->opacity, 0.4);
    EXPECT_EQ(steps(), 1);
    model->undo();
    EXPECT_EQ(model->project(), before);
}

// The note shows for an unmasked clip with no transform, or scaled to 1 or 0.999 whatever its
// offset, and not for scale 0.9, a zoom move or a mask.
TEST(PictureEditsNote, DropShadowNoteShowsOnlyForFullFrameUnmaskedPictures) {
    struct Case {
        const char *name;
        std::function<void(Clip &)> set;
        bool note;
    };
    const Case cases[] = {
        {"no transform", [](Clip &) {}, true},
        {"scaled to 0.9",
         [](Clip &x) {
             x.transform = picWith<ClipTransform>([&](ClipTransform &o) { o.scale = 0.9; });
         },
         false},
        {"scaled back to 1",
         [](Clip &x) {
             x.transform = picWith<ClipTransform>([&](ClipTransform &o) {
                 o.scale = 1;
                 o.x = 0.2;
             });
         },
         true},
        {"0.999",
         [](Clip &x) {
             x.transform = picWith<ClipTransform>([&](ClipTransform &o) { o.scale = 0.999; });
         },
         true},
        {"zoom move",
         [](Clip &x) {
             x.transform = picWith<ClipTransform>([&](ClipTransform &o) { o.scale = 2; });
             x.transform->zoom = ZoomMove::make(MoveMode::zoomIn, 2);
         },
         false},
        {"masked", [](Clip &x) { x.mask = ClipMask(); }, false},
    };
    for (const Case &k : cases) {
        Clip clip(QUuid::createUuid(), ClipKind::video, 0, 2);
        clip.dropShadow = TextShadow();
        k.set(clip);
        EXPECT_EQ(EffectEdits::showsShadowNote(clip), k.note) << k.name;
    }
}
