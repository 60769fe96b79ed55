// Grades, levels and fades, and transitions through MCPTools::call: live and on a draft, with
// looks checked against real .cube files the test writes.
#include "McpEditToolsFixtures.h"

#include <QDir>
#include <QFile>

using namespace Qt::Literals::StringLiterals;

namespace {

// Looks a clip up by id and records a failure when it is missing. It still returns a reference, to
// a shared default-built clip, so the caller's checks fail on its empty fields instead of reading
// through a null pointer.
const Clip &lookClipOf(const Project &p, const QUuid &id) {
    static const Clip none;
    const Clip *clip = p.findClip(id);
    EXPECT_NE(clip, nullptr);
    return clip ? *clip : none;
}

// A 2-point identity table.
QByteArray lookCubeText() {
    // Eight rows follow the size-2 header, one for each corner of the cube. Red changes fastest,
    // then green, then blue, and each row names its own corner.
    QByteArray text = "LUT_3D_SIZE 2\n";
    for (int b = 0; b < 2; ++b)
        for (int g = 0; g < 2; ++g)
            for (int r = 0; r < 2; ++r)
                text += QByteArray::number(r) + ' ' + QByteArray::number(g) + ' ' +
                        QByteArray::number(b) + '\n';
    return text;
}

// ASSERT_TRUE returns from this helper only, so a file that can't be opened fails the test while
// the rows still run. The file is closed when QFile goes out of scope.
void lookWrite(const QString &path, const QByteArray &bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Adds clip_ids as a one-item array holding the upper-case, brace-less id, replacing any clip_ids
// already in extra. Taking extra by value lets callers pass a braced temporary.
QJsonObject lookArgs(const QUuid &clip, QJsonObject extra) {
    extra.insert(u"clip_ids"_s, QJsonArray{EditBench::idText(clip)});
    return extra;
}

} // namespace

TEST(McpEditTools, GradeTable) {
    // Cube files under a scratch home, so "~" names them.
    QTemporaryDir home;
    // HOME is swapped for the scratch folder and put back at the end, so the "~" rows resolve to
    // the files written here.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    lookWrite(home.filePath(u"Teal.CUBE"_s), lookCubeText());
    // The header promises a size-2 table, which needs 2³ = 8 rows, but only one follows, so
    // set_grade must refuse this file.
    lookWrite(home.filePath(u"broken.cube"_s), "LUT_3D_SIZE 2\n0 0 0\n");
    // Read after HOME is changed, so the expected paths and messages below point into the scratch
    // folder.
    const QString homePath = QDir::homePath();

    // Builds a check that the picture clip ends with exactly this grade and that the answer parses
    // to an array of one entry.
    const auto grade = [](const ColorGrade &expected) {
        return [expected](const EditBench &b, const Project &p, const QString &answer) {
            EXPECT_EQ(lookClipOf(p, b.picture).grade, std::optional<ColorGrade>(expected));
            EXPECT_EQ(editJson(answer).toArray().size(), 1);
        };
    };
    const auto noGrade = [](const EditBench &b, const Project &p, const QString &) {
        EXPECT_FALSE(lookClipOf(p, b.picture).grade.has_value());
    };
    const QList<EditRow> rows{
        {"Faded is a look, though not listed",
         u"set_grade"_s,
         [](const EditBench &b) {
             // Faded is not among the eight names list_looks returns, yet it is stored as given.
             return lookArgs(b.picture, {{u"look"_s, u"Faded"_s}});
         },
         {},
         grade(editGrade([&](ColorGrade &g) { g.look = u"Faded"_s; }))},
        {"look names match with case",
         u"set_grade"_s,
         [](const EditBench &b) {
             // The built-in is spelled Warm film, so matching is case-sensitive and this
             // lower-case spelling is refused.
             return lookArgs(b.picture, {{u"look"_s, u"warm film"_s}});
         },
         u"No look called warm film. list_looks has the built-in ones."_s,
         {}},
        {"a .CUBE under ~ is stored expanded",
         u"set_grade"_s,
         [](const EditBench &b) {
             // The tilde is expanded against HOME before the path is stored, and the upper-case
             // extension is accepted.
             return lookArgs(b.picture, {{u"look"_s, u"~/Teal.CUBE"_s}});
         },
         {},
         grade(editGrade([&](ColorGrade &g) { g.look = homePath + u"/Teal.CUBE"_s; }))},
        {"a missing file",
         u"set_grade"_s,
         [](const EditBench &b) {
             // The refusal quotes the path after expansion, not the tilde form the call sent.
             return lookArgs(b.picture, {{u"look"_s, u"~/x.CUBE"_s}});
         },
         u"No file at "_s + homePath + u"/x.CUBE."_s,
         {}},
        {"a file that is no table",
         u"set_grade"_s,
         [](const EditBench &b) {
             // Unlike the missing-file message, this one names the file by its name only, not its
             // full path.
             return lookArgs(b.picture, {{u"look"_s, u"~/broken.cube"_s}});
         },
         u"broken.cube isn't a 3D .cube LUT lumo-k5 can read (it needs a LUT_3D_SIZE line and "
         "that many³ rows of three numbers)."_s,
         {}},
        {"values are clamped",
         u"set_grade"_s,
         [](const EditBench &b) {
             // Out-of-range values are pulled to their limits: exposure 5 becomes 2, saturation
             // -150 becomes -100 and tint 80 becomes 50. A look_intensity of 2 leaves the expected
             // grade at its default, as no look is set.
             return lookArgs(b.picture, {{u"exposure"_s, 5},
                                         {u"saturation"_s, -150},
                                         {u"look_intensity"_s, 2},
                                         {u"tint"_s, 80}});
         },
         {},
         grade(editGrade([&](ColorGrade &g) {
             g.exposure = 2;
             g.saturation = -100;
             g.tint = 50;
         }))},
        {"enabled false alone: a neutral grade switched off",
         u"set_grade"_s,
         [](const EditBench &b) {
             // Unlike enabled true below, this alone changes the project, so runEditRows expects
             // one undo step for it.
             return lookArgs(b.picture, {{u"enabled"_s, false}});
         },
         {},
         grade(editGrade([&](ColorGrade &g) { g.off = true; }))},
        {"enabled true alone: still no grade",
         u"set_grade"_s,
         [](const EditBench &b) {
             // Turning on a grade the clip doesn't have leaves the project as it was, so no undo
             // step is expected.
             return lookArgs(b.picture, {{u"enabled"_s, true}});
         },
         {},
         noGrade},
        {"NONE takes the look and the grade with it",
         u"set_grade"_s,
         [](const EditBench &b) {
             // The after clip starts this row with a Mono look from the prepare step. Taking the
             // look away leaves a neutral grade, which is dropped entirely.
             return lookArgs(b.after, {{u"look"_s, u"NONE"_s}});
         },
         {},
         [](const EditBench &b, const Project &p, const QString &) {
             EXPECT_FALSE(lookClipOf(p, b.after).grade.has_value());
         }},
        {"a good clip and an unknown one change nothing",
         u"set_grade"_s,
         [](const EditBench &b) {
             // One bad id refuses the whole call, so the picture's exposure is not changed either;
             // runEditRows checks that the project still equals its start.
             return QJsonObject{{u"clip_ids"_s, QJsonArray{EditBench::idText(b.picture), u"x"_s}},
                                {u"exposure"_s, 1}};
         },
         u"No clip with id x."_s,
         {}},
        {"clip_id alone",
         u"set_grade"_s,
         [](const EditBench &b) {
             // The single clip_id key is accepted in place of clip_ids.
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.picture)}, {u"contrast"_s, 10}};
         },
         {},
         grade(editGrade([&](ColorGrade &g) { g.contrast = 10; }))},
        {"clip_ids as a string is ignored",
         u"set_grade"_s,
         [](const EditBench &b) {
             // A string where an array is expected counts as no clip_ids at all, so the refusal is
             // the generic one even though contrast is given.
             return QJsonObject{{u"clip_ids"_s, EditBench::idText(b.picture)}, {u"contrast"_s, 10}};
         },
         u"Nothing to change: give clip_ids and at least one setting."_s,
         {}},
        {"only clip_ids",
         u"set_grade"_s,
         [](const EditBench &b) { return lookArgs(b.picture, {}); },
         u"Nothing to change: give clip_ids and at least one setting."_s,
         {}},
        {"sound",
         u"set_grade"_s,
         [](const EditBench &b) {
             // The refusal names the clip by its item's name, Talk, since the sound clip is cut
             // from that item.
             return lookArgs(b.sound, {{u"exposure"_s, 1}});
         },
         u"Talk is sound; it has no color."_s,
         {}},
        {"a title",
         u"set_grade"_s,
         [](const EditBench &b) {
             // A title is named by its text, Hello, and the caller is pointed to set_title_style.
             return lookArgs(b.title, {{u"exposure"_s, 1}});
         },
         u"Hello is a title: its color, outline and shadow are set with set_title_style, not "
         "graded."_s,
         {}},
        {"a solid",
         u"set_grade"_s,
         [](const EditBench &b) {
             // The solid has no item in the bench, and the message calls it Solid.
             return lookArgs(b.solid, {{u"exposure"_s, 1}});
         },
         u"Solid is a solid: its color is set with set_solid_color, not graded."_s,
         {}},
    };
    // Before every row, each clip that starts 5 s into its source gets a Mono look. In the bench
    // that is only after, so rows on picture start with no grade.
    runEditRows(rows, [](Project &p) {
        for (qsizetype i = 0; i < p.clips.size(); ++i)
            if (p.clips[i].sourceStart == 5)
                p.clips.edit(i).grade = editGrade([&](ColorGrade &g) { g.look = u"Mono"_s; });
    });
    // HOME is restored only after every row has run, both live and on its draft.
    qputenv("HOME", oldHome);
}

// QJsonArray equality compares item by item, so both the names and their order are checked. Faded,
// accepted above, is not among them.
TEST(McpEditTools, ListLooksNamesTheEightInOrder) {
    EditToolsFixture f;
    EXPECT_EQ(editJson(f.say(u"list_looks"_s)).toArray(),
              (QJsonArray{u"Warm film"_s, u"Golden hour"_s, u"Film print"_s, u"Teal and orange"_s,
                          u"Pastel"_s, u"Bleach bypass"_s, u"Mono"_s, u"Cool night"_s}));
}

TEST(McpEditTools, LevelsAndFades) {
    // Builds a row's arguments lambda: extra is copied and clip_id set to whichever bench clip
    // pick returns, so the id comes from each row's freshly made bench.
    const auto on = [](const QUuid &(*pick)(const EditBench &), QJsonObject extra) {
        return [pick, extra](const EditBench &b) {
            QJsonObject o = extra;
            o.insert(u"clip_id"_s, EditBench::idText(pick(b)));
            return o;
        };
    };
    // The unary plus turns the captureless lambda into the plain function pointer that on expects
    // for pick. It returns a reference into the bench it is given.
    const auto sound = +[](const EditBench &b) -> const QUuid & { return b.sound; };
    // Checks the sound clip's gain with exact equality, so rounding must land on the listed value,
    // and checks that the answer is an array of one entry.
    const auto gain = [](double db) {
        return [db](const EditBench &b, const Project &p, const QString &answer) {
            EXPECT_DOUBLE_EQ(lookClipOf(p, b.sound).gainDB, db);
            EXPECT_EQ(editJson(answer).toArray().size(), 1);
        };
    };
    // Checks both fades on the 4 s sound clip to within 1e-9.
    const auto fades = [](double in, double out) {
        return [in, out](const EditBench &b, const Project &p, const QString &) {
            EXPECT_NEAR(lookClipOf(p, b.sound).fadeIn, in, 1e-9);
            EXPECT_NEAR(lookClipOf(p, b.sound).fadeOut, out, 1e-9);
        };
    };
    // Gain is kept within -60 to 12 dB and rounded to a tenth, so -20.04 gives -20.0. Each fade
    // stays between 0 and the clip's 4 s; when the two together exceed the clip, the fade-out is
    // cut, so 3 and 3 become 3 and 1. A text gain counts as no setting.
    const QList<EditRow> rows{
        {"30 dB → 12", u"set_audio"_s, on(sound, {{u"gain_db"_s, 30}}), {}, gain(12)},
        {"-100 dB → -60", u"set_audio"_s, on(sound, {{u"gain_db"_s, -100}}), {}, gain(-60)},
        {"-20.04 lands on a tenth",
         u"set_audio"_s,
         on(sound, {{u"gain_db"_s, -20.04}}),
         {},
         gain(-20.0)},
        {"fade in longer than the clip",
         u"set_audio"_s,
         on(sound, {{u"fade_in"_s, 9}}),
         {},
         fades(4, 0)},
        {"negative fade", u"set_audio"_s, on(sound, {{u"fade_in"_s, -1}}), {}, fades(0, 0)},
        {"3 and 3 on 4 s: the fade-out gives way",
         u"set_audio"_s,
         on(sound, {{u"fade_in"_s, 3}, {u"fade_out"_s, 3}}),
         {},
         fades(3, 1)},
        {"only text",
         u"set_audio"_s,
         on(sound, {{u"gain_db"_s, u"loud"_s}}),
         u"Give gain_db, fade_in or fade_out."_s,
         {}},
        {"nothing at all",
         u"set_audio"_s,
         [](const EditBench &) { return QJsonObject{}; },
         u"clip_id is needed (see get_project)."_s,
         {}},
    };
    // No prepare step is given, so every row starts from the bench as built.
    runEditRows(rows);
}

TEST(McpEditTools, TransitionsNeedANeighbour) {
    // The after clip starts at 4 s on V1, right where picture ends, so it has a neighbour to
    // transition from.
    const auto after = [](QJsonObject extra) {
        return [extra](const EditBench &b) {
            QJsonObject o = extra;
            o.insert(u"clip_id"_s, EditBench::idText(b.after));
            return o;
        };
    };
    // If there is no transition, ASSERT_TRUE leaves only this check lambda, so kind and length are
    // read only from a transition that exists.
    const auto made = [](TransitionKind kind, double length) {
        return [kind, length](const EditBench &b, const Project &p, const QString &answer) {
            const Clip &clip = lookClipOf(p, b.after);
            ASSERT_TRUE(clip.transitionIn.has_value());
            EXPECT_EQ(clip.transitionIn->kind, kind);
            EXPECT_DOUBLE_EQ(clip.transitionIn->duration, length);
            EXPECT_EQ(editJson(answer).toArray().size(), 1);
        };
    };
    // With no kind the transition is a 0.5 s dissolve. A length of 0 is raised to 0.04 s, while 10
    // is kept even though it is longer than either clip. Kind names are case-sensitive. none on
    // picture, which has no neighbour, is accepted and leaves no transition. The solid starts at 6
    // s on V2, where the title ends at 5, so it is refused.
    const QList<EditRow> rows{
        {"no kind: a dissolve of 0.5 s",
         u"set_transition"_s,
         after({}),
         {},
         made(TransitionKind::dissolve, 0.5)},
        {"wipe of 0",
         u"set_transition"_s,
         after({{u"kind"_s, u"wipe"_s}, {u"duration"_s, 0}}),
         {},
         made(TransitionKind::wipe, 0.04)},
        {"dipToBlack of 10",
         u"set_transition"_s,
         after({{u"kind"_s, u"dipToBlack"_s}, {u"duration"_s, 10}}),
         {},
         made(TransitionKind::dipToBlack, 10)},
        {"Dissolve",
         u"set_transition"_s,
         after({{u"kind"_s, u"Dissolve"_s}}),
         u"kind is dissolve, dipToBlack, wipe or none."_s,
         {}},
        {"none on the first clip of a track",
         u"set_transition"_s,
         [](const EditBench &b) {
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.picture)},
                                {u"kind"_s, u"none"_s}};
         },
         {},
         [](const EditBench &b, const Project &p, const QString &) {
             EXPECT_FALSE(lookClipOf(p, b.picture).transitionIn.has_value());
         }},
        {"nothing ends there",
         u"set_transition"_s,
         [](const EditBench &b) {
             return QJsonObject{{u"clip_id"_s, EditBench::idText(b.solid)}};
         },
         u"Nothing ends where this clip starts on its track, so there's nothing to transition "
         "from."_s,
         {}},
    };
    runEditRows(rows);

    // A neighbour half a millisecond short passes; two milliseconds short, or on another
    // track, it does not.
    const struct {
        // Where the added solid ends, in seconds; it always starts at 3.
        double end;
        // Whether the solid goes on V1 beside after, or on V2.
        bool sameTrack;
        // Whether set_transition on after should succeed.
        bool passes;
    } neighbours[] = {{3.9995, true, true}, {3.998, true, false}, {4, false, false}};
    // Each case builds a fresh fixture and bench and runs live only.
    for (const auto &row : neighbours) {
        EditToolsFixture f;
        EditBench b = EditBench::make();
        Project p = b.base;
        // Picture and its linked sound are removed, so the solid added next is the only clip that
        // could end where after starts. That is at 4 s, so 3.9995 leaves a 0.5 ms gap and 3.998 a
        // 2 ms one.
        p.clips.removeIf([&](const Clip &c) { return c.id == b.picture || c.id == b.sound; });
        p.clips.append(Clip(row.sameTrack ? p.videoTracks[0].id : p.videoTracks[1].id,
                            ClipKind::solid, 3, row.end - 3));
        f.model->setProject(p);
        const auto answer =
            f.run(u"set_transition"_s, {{u"clip_id"_s, EditBench::idText(b.after)}});
        // Success means an answer with no error; the end time is printed on a mismatch.
        EXPECT_EQ(!answer.error.has_value(), row.passes) << row.end;
    }
}
