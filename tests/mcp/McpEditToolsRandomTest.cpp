// Random runs of the editing tools on a draft: after every call, undo and redo the draft's
// project is its base with its recorded steps applied, and undoing everything gives the base.
#include "McpEditToolsFixtures.h"

#include <QRandomGenerator>

using namespace Qt::Literals::StringLiterals;

namespace {

// Returns a fresh random UUID, which matches no clip, when the project has no clips or one time in
// twelve; otherwise it returns the id of a clip picked at random. This keeps the "no such clip"
// refusal in the mix.
QString randomClipText(QRandomGenerator &random, const Project &p) {
    if (p.clips.isEmpty() || random.bounded(12) == 0)
        return QUuid::createUuid().toString(QUuid::WithoutBraces);
    return EditBench::idText(p.clips[random.bounded(int(p.clips.size()))].id);
}

// bounded(120) gives 0 to 119, so times run from -1.0 to 10.9 in steps of 0.1. For example, 7
// gives 0.7 - 1 = -0.3. Negative starts exercise the clamping to 0.
double randomTime(QRandomGenerator &random) { return random.bounded(120) / 10.0 - 1; }

// One tool call with arguments drawn from the draft's project as it is.
std::pair<QString, QJsonObject> randomCall(QRandomGenerator &random, const EditBench &b,
                                           const Project &p) {
    // The clip is drawn once, from the draft's current project, so ids made by earlier splits and
    // adds can be picked. Every clip-taking case below uses this same id.
    const QString clip = randomClipText(random, p);
    // bounded(12) yields 0 to 11. Cases 0 to 10 are editing tools, and 11 falls to the default
    // history undo or redo.
    switch (random.bounded(12)) {
    case 0:
        return {u"add_clip"_s,
                {{u"asset_id"_s, EditBench::idText(QList<QUuid>{b.talk, b.song, b.photo,
                                                                b.silent}[random.bounded(4)])},
                 {u"start"_s, randomTime(random)},
                 {u"duration"_s, random.bounded(50) / 10.0}}};
    case 1:
        return {u"add_title"_s, {{u"text"_s, u"T"_s}, {u"start"_s, randomTime(random)}}};
    case 2:
        return {u"move_clip"_s,
                {{u"clip_id"_s, clip},
                 {u"start"_s, randomTime(random)},
                 {u"track"_s, random.bounded(2) ? u"V2"_s : u"A2"_s}}};
    case 3:
        // The end is 3.0 to 14.9 and can fall before the start, so some trims are refused.
        return {u"trim_clip"_s,
                {{u"clip_id"_s, clip},
                 {u"start"_s, randomTime(random)},
                 {u"end"_s, randomTime(random) + 4}}};
    case 4:
        // A speed of 0 to 3.9 includes 0, which the tool has to clamp or refuse.
        return {u"set_speed"_s, {{u"clip_id"_s, clip}, {u"speed"_s, random.bounded(40) / 10.0}}};
    case 5:
        return {u"set_speed_ramp"_s,
                {{u"clip_id"_s, clip}, {u"speed"_s, 0.25}, {u"from"_s, randomTime(random)}}};
    case 6:
        return {u"split_clip"_s, {{u"clip_id"_s, clip}, {u"at"_s, randomTime(random)}}};
    case 7:
        return {u"delete_clips"_s,
                {{u"clip_ids"_s, QJsonArray{clip}}, {u"ripple"_s, random.bounded(2) == 0}}};
    case 8:
        return {u"set_grade"_s,
                {{u"clip_ids"_s, QJsonArray{clip}},
                 {u"exposure"_s, random.bounded(5) - 2.0},
                 {u"temperature"_s, random.bounded(100) - 50.0},
                 {u"look"_s, random.bounded(2) ? u"Mono"_s : u"none"_s}}};
    case 9:
        return {
            u"set_audio"_s,
            {{u"clip_id"_s, clip}, {u"gain_db"_s, -6}, {u"fade_in"_s, 0.5}, {u"fade_out"_s, 1}}};
    case 10:
        return {u"set_transition"_s,
                {{u"clip_id"_s, clip}, {u"kind"_s, random.bounded(2) ? u"wipe"_s : u"none"_s}}};
    default:
        return {u"history"_s, {{u"action"_s, random.bounded(2) ? u"undo"_s : u"redo"_s}}};
    }
}

} // namespace

// The fixed seed 45 makes the 150 rounds the same sequence on every run, so a failing round can be
// reproduced from its printed number, tool and arguments.
TEST(McpEditTools, RandomCallsOnADraftKeepItsBaseWithItsSteps) {
    EditToolsFixture f;
    const EditBench b = EditBench::make();
    f.model->setProject(b.base);
    const Project base = f.model->project();
    auto draft = MCPDraft::make(base, f.model.get());
    QRandomGenerator random(45);
    int answered = 0, refused = 0;
    for (int round = 0; round < 150; ++round) {
        // Arguments come from the draft's project as it stands now, not from the base.
        const auto [tool, arguments] = randomCall(random, b, draft->project());
        const auto answer = f.run(tool, arguments, draft);
        (answer.error ? refused : answered) += 1;
        // The project is rebuilt from scratch each round. Every recorded step's edits are applied
        // in order, with one normalize after each whole step. Whatever undo or redo did, steps()
        // must still reproduce the draft's project exactly.
        Project rebuilt = base;
        for (const auto &step : draft->steps()) {
            for (const MagicEdit &edit : step)
                edit.apply(rebuilt, 1.0);
            rebuilt.normalize();
        }
        ASSERT_EQ(draft->project(), rebuilt)
            << "round " << round << ": " << tool.toStdString() << " "
            << QJsonDocument(arguments).toJson(QJsonDocument::Compact).toStdString();
        ASSERT_TRUE(draft->project().isSavable()) << "round " << round;
    }
    // These floors check that the random mix both lands edits and meets refusals, so the test
    // cannot pass by refusing everything or by never being refused.
    EXPECT_GT(answered, 40) << "the run does edit";
    EXPECT_GT(refused, 5) << "and meets refusals";
    // The draft's edits never reach the model's own project.
    EXPECT_EQ(f.model->project(), base) << "the live project is untouched";
    // Undoing every step must lead back to exactly the base.
    while (draft->canUndo())
        draft->undo();
    EXPECT_EQ(draft->project(), base);
    draft->close();
}
