// The director plan record: its JSON form (required and optional keys), the director's reply,
// the plan check, the content revision and the refresh of an adopted plan.
#include "model/K5DirectorPlan.h"

#include "platform/Sha256.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

// There is no error check here: text that fails to parse gives an empty object.
QJsonObject planObject(const char *text) { return QJsonDocument::fromJson(text).object(); }

// Holds only the keys a plan needs, with feedback and applied present even though empty and false.
// UUID letters are upper-case, so toJson's output can equal this object.
const char *minimalPlan = R"({
  "id": "11111111-2222-3333-4444-555555555555",
  "projectID": "AAAAAAAA-2222-3333-4444-555555555555",
  "brief": "一句话", "feedback": "", "writer": "本地按段落拆分", "applied": false,
  "shots": [{"id": "BBBBBBBB-2222-3333-4444-555555555555", "title": "t", "prompt": "p"}]
})";

// Three rows with 2, 3 and 4 seconds under a nonblank brief. The valid case in the plan check test
// shows that validate accepts this plan, so the rows' default ids are distinct.
K5DirectorPlan samplePlan() {
    K5DirectorPlan plan;
    plan.projectID = QUuid::createUuid();
    plan.brief = u"清晨的城市"_s;
    plan.writer = u"w"_s;
    for (int i = 0; i < 3; ++i) {
        K5DirectorPlan::Row row;
        row.title = u"镜头%1"_s.arg(i);
        row.prompt = u"提示%1"_s.arg(i);
        row.seconds = 2.0 + i;
        plan.shots.append(row);
    }
    return plan;
}

} // namespace

TEST(K5DirectorPlan, OptionalKeysStayOutAndRequiredKeysAreRequired) {
    QString error;
    const auto plan = decodeRecord<K5DirectorPlan>(planObject(minimalPlan), &error);
    ASSERT_TRUE(plan) << error.toStdString();
    // Absent optional keys decode to empty optionals, both on the plan and on its row.
    EXPECT_FALSE(plan->skillRevision || plan->matchingNote || plan->critique);
    const K5DirectorPlan::Row &row = plan->shots.first();
    EXPECT_FALSE(row.seconds || row.expectedDraft || row.suggestedShot || row.reuseSuggestedShot);
    EXPECT_EQ(plan->toJson(), planObject(minimalPlan)) << "written back without the absent keys";

    struct Case {
        const char *name;
        std::function<void(QJsonObject &)> change;
        bool reads;
    };
    // Changes the first row of a copy and puts the array back, because QJsonObject and QJsonArray
    // are values. An Undefined value means the key is removed.
    const auto shotsWith = [](QJsonObject &o, const char *key, const QJsonValue &v) {
        QJsonArray shots = o.value("shots"_L1).toArray();
        QJsonObject row = shots[0].toObject();
        if (v.isUndefined())
            row.remove(QLatin1String(key));
        else
            row.insert(QLatin1String(key), v);
        shots[0] = row;
        o.insert("shots"_L1, shots);
    };
    // feedback and applied are required even when empty or false, and a critique needs source,
    // text and target together. A null matchingNote is accepted, mistyped values are not coerced,
    // and unknown keys are ignored.
    const QList<Case> cases{
        {"no applied", [](QJsonObject &o) { o.remove("applied"_L1); }, false},
        {"no feedback", [](QJsonObject &o) { o.remove("feedback"_L1); }, false},
        {"critique without target",
         [](QJsonObject &o) {
             o.insert("critique"_L1, QJsonObject{{"source"_L1, "s"_L1}, {"text"_L1, "t"_L1}});
         },
         false},
        {"whole critique",
         [](QJsonObject &o) {
             o.insert(
                 "critique"_L1,
                 QJsonObject{{"source"_L1, "s"_L1}, {"text"_L1, "t"_L1}, {"target"_L1, "x"_L1}});
         },
         true},
        {"null note", [](QJsonObject &o) { o.insert("matchingNote"_L1, QJsonValue::Null); }, true},
        {"applied as text", [](QJsonObject &o) { o.insert("applied"_L1, "false"_L1); }, false},
        {"id not a UUID", [](QJsonObject &o) { o.insert("id"_L1, "x"_L1); }, false},
        {"row without prompt",
         [&](QJsonObject &o) { shotsWith(o, "prompt", QJsonValue::Undefined); }, false},
        {"row seconds as text", [&](QJsonObject &o) { shotsWith(o, "seconds", "3"_L1); }, false},
        {"suggestion without revision",
         [&](QJsonObject &o) {
             shotsWith(o, "suggestedShot",
                       QJsonObject{{"id"_L1, "BBBBBBBB-2222-3333-4444-555555555555"_L1},
                                   {"title"_L1, "t"_L1}});
         },
         false},
        {"unknown key", [](QJsonObject &o) { o.insert("later"_L1, 1); }, true},
    };
    // Only acceptance is checked here: each case starts from the minimal plan with one change.
    for (const Case &c : cases) {
        QJsonObject object = planObject(minimalPlan);
        c.change(object);
        EXPECT_EQ(decodeRecord<K5DirectorPlan>(object).has_value(), c.reads) << c.name;
    }
}

TEST(K5DirectorPlan, FullPlanRoundTripsAndEqualityCoversTheId) {
    K5DirectorPlan plan = samplePlan();
    plan.skillRevision = u"d75591a6da6dd1431c48ae6cfaf8eecb8827bec0"_s;
    plan.matchingNote = u"note"_s;
    // The critique's target is the plan's own content revision. expectedDraft and the suggestion
    // take 64-character strings of the same length.
    plan.critique = K5DirectorPlan::Critique{u"Codex ACP"_s, u"好"_s, plan.revision()};
    plan.shots[0].expectedDraft = QString(64, u'a');
    plan.shots[1].suggestedShot =
        K5DirectorPlan::SuggestedShot{QUuid::createUuid(), u"旧"_s, QString(64, u'b')};
    plan.shots[1].reuseSuggestedShot = true;
    const auto back = decodeRecord<K5DirectorPlan>(plan.toJson());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, plan);
    // The written id is json::uuidString of the plan's id, so the round trip keeps it.
    EXPECT_EQ(back->toJson().value("id"_L1).toString(), json::uuidString(plan.id));

    K5DirectorPlan other = plan;
    other.id = QUuid::createUuid();
    EXPECT_FALSE(other == plan);
    other = plan;
    other.shots[1].reuseSuggestedShot = std::nullopt;
    EXPECT_FALSE(other == plan) << "an absent choice differs from a present one";
}

TEST(K5DirectorPlan, DraftReplyNeedsSecondsAndTakesAnOptionalSlot) {
    struct Case {
        const char *reply;
        bool reads;
        QList<std::optional<qint64>> itemSlots;
    };
    // Seconds are required and must be numeric. A slot is optional, and when present and not null
    // it must be an integer. A reply needs a shots array, which may be empty, and may carry other
    // keys.
    const QList<Case> cases{
        {R"({"shots": [{"title": "a", "prompt": "p", "seconds": 3, "slot": 2},
                       {"title": "b", "prompt": "q", "seconds": 4.5},
                       {"title": "c", "prompt": "r", "seconds": 1, "slot": null}]})",
         true,
         {2, std::nullopt, std::nullopt}},
        {R"({"shots": [{"title": "a", "prompt": "p"}]})", false, {}},
        {R"({"shots": [{"title": "a", "prompt": "p", "seconds": "3"}]})", false, {}},
        {R"({"shots": [{"title": "a", "prompt": "p", "seconds": 3, "slot": 1.5}]})", false, {}},
        {R"({"rows": []})", false, {}},
        {R"({"shots": [], "extra": 1})", true, {}},
    };
    for (const Case &c : cases) {
        const auto draft = decodeRecord<K5DirectorPlan::Draft>(planObject(c.reply));
        ASSERT_EQ(draft.has_value(), c.reads) << c.reply;
        if (!draft)
            continue;
        // Collects each item's slot, so absent and null slots both show as nullopt.
        QList<std::optional<qint64>> itemSlots;
        for (const auto &item : draft->shots)
            itemSlots.append(item.slot);
        EXPECT_EQ(itemSlots, c.itemSlots) << c.reply;
    }
}

TEST(K5DirectorPlan, ValidateNamesTheFirstFault) {
    const QString identity = u"请核对简报和镜头身份。"_s;
    const QString rows = u"每镜需要名称、创作稿以及有效的剪入时长。"_s;
    struct Case {
        const char *name;
        std::function<void(K5DirectorPlan &)> change;
        std::optional<QString> refusal;
    };
    // The brief, the row count and duplicate ids share the identity message, while seconds, title
    // and prompt share the rows message. Seconds must be finite and above zero when present, and
    // blankness also counts U+3000 and U+2028.
    const QList<Case> cases{
        {"valid", [](K5DirectorPlan &) {}, std::nullopt},
        {"blank brief", [](K5DirectorPlan &p) { p.brief = u" \n\u3000\r\n"_s; }, identity},
        {"no rows", [](K5DirectorPlan &p) { p.shots.clear(); }, identity},
        {"repeated id", [](K5DirectorPlan &p) { p.shots[2].id = p.shots[0].id; }, identity},
        {"zero seconds", [](K5DirectorPlan &p) { p.shots[1].seconds = 0.0; }, rows},
        {"negative seconds", [](K5DirectorPlan &p) { p.shots[1].seconds = -1.0; }, rows},
        {"infinite seconds",
         [](K5DirectorPlan &p) { p.shots[1].seconds = std::numeric_limits<double>::infinity(); },
         rows},
        {"NaN seconds", [](K5DirectorPlan &p) { p.shots[1].seconds = std::nan(""); }, rows},
        {"blank title", [](K5DirectorPlan &p) { p.shots[0].title = u"\u2028 "_s; }, rows},
        {"blank prompt", [](K5DirectorPlan &p) { p.shots[2].prompt = u"\t"_s; }, rows},
        {"no seconds", [](K5DirectorPlan &p) { p.shots[0].seconds.reset(); }, std::nullopt},
    };
    for (const Case &c : cases) {
        K5DirectorPlan plan = samplePlan();
        c.change(plan);
        // Yields nullopt for a valid plan, otherwise the message of the returned problem.
        const std::optional<K5Problem> problem = plan.validate();
        EXPECT_EQ(problem ? std::optional(problem->errorDescription) : std::nullopt, c.refusal)
            << c.name;
    }
}

TEST(K5DirectorPlan, RevisionCoversOnlyTheBriefAndTheRowsContent) {
    K5DirectorPlan plan;
    plan.brief = u"b"_s;
    K5DirectorPlan::Row row;
    row.id = *json::parseUuid(u"bbbbbbbb-2222-3333-4444-555555555555"_s);
    row.title = u"t"_s;
    row.prompt = u"p"_s;
    row.seconds = 2.5;
    plan.shots.append(row);
    // The content form is compact with sorted keys and the upper-case UUID.
    EXPECT_EQ(plan.revision(),
              Sha256::sha256Hex(uR"({"brief":"b","shots":[{"id":"BBBBBBBB-2222-3333-4444-)"
                                uR"(555555555555","prompt":"p","seconds":2.5,"title":"t"}]})"_s));

    // Only the brief and each row's id, title, prompt and seconds, in row order, reach the
    // revision. The plan id, feedback, writer, applied, critique and expectedDraft do not.
    const K5DirectorPlan base = samplePlan();
    const QString revision = base.revision();
    // A SHA-256 digest in hex: 32 bytes written as 64 characters.
    EXPECT_EQ(revision.size(), 64);
    struct Case {
        const char *name;
        std::function<void(K5DirectorPlan &)> change;
        bool changes;
    };
    const QList<Case> cases{
        {"feedback", [](K5DirectorPlan &p) { p.feedback = u"f"_s; }, false},
        {"writer", [](K5DirectorPlan &p) { p.writer = u"x"_s; }, false},
        {"applied", [](K5DirectorPlan &p) { p.applied = true; }, false},
        {"critique",
         [](K5DirectorPlan &p) {
             p.critique = K5DirectorPlan::Critique{u"s"_s, u"t"_s, u"x"_s};
         },
         false},
        {"expected draft", [](K5DirectorPlan &p) { p.shots[0].expectedDraft = u"e"_s; }, false},
        {"plan id", [](K5DirectorPlan &p) { p.id = QUuid::createUuid(); }, false},
        {"swapped rows", [](K5DirectorPlan &p) { p.shots.swapItemsAt(0, 1); }, true},
        {"brief", [](K5DirectorPlan &p) { p.brief += u"!"_s; }, true},
        {"seconds", [](K5DirectorPlan &p) { p.shots[2].seconds.reset(); }, true},
        {"title", [](K5DirectorPlan &p) { p.shots[1].title += u"x"_s; }, true},
    };
    for (const Case &c : cases) {
        K5DirectorPlan plan = base;
        c.change(plan);
        EXPECT_EQ(plan.revision() != revision, c.changes) << c.name;
    }
    // revision(brief) hashes the rows with the given brief in place of the plan's own.
    EXPECT_EQ(base.revision(base.brief), revision);
    EXPECT_NE(base.revision(u"another"_s), revision);
    K5DirectorPlan infinite = base;
    infinite.shots[0].seconds = std::numeric_limits<double>::infinity();
    // Infinity has no JSON form, so the revision is an empty string rather than a hash.
    EXPECT_EQ(infinite.revision(), QString());
}

TEST(K5DirectorPlan, RefreshRebuildsAdoptedRowsFromTheirShots) {
    K5DirectorPlan plan = samplePlan();
    plan.shots[0].suggestedShot =
        K5DirectorPlan::SuggestedShot{QUuid::createUuid(), u"s"_s, u"r"_s};
    // A plan that is not applied comes back unchanged from refreshed, its suggestion included,
    // whatever shot list is passed.
    EXPECT_EQ(plan.refreshed({}), plan) << "a plan only saved comes back as it is";

    plan.applied = true;
    // Each ShotState holds a shot's id, title, prompt, seconds and revision. Row 2's shot is
    // listed before row 0's, row 1's shot is missing, and row 0's id appears twice.
    const QList<K5DirectorPlan::ShotState> shots{
        {plan.shots[2].id, u"三"_s, u"第三"_s, std::nullopt, u"rev3"_s},
        {plan.shots[0].id, u"一"_s, u"第一"_s, 6.0, u"rev1"_s},
        {plan.shots[0].id, u"重复"_s, u"重复"_s, 1.0, u"dup"_s},
    };
    const K5DirectorPlan fresh = plan.refreshed(shots);
    ASSERT_EQ(fresh.shots.size(), 2) << "the row whose shot is gone is dropped";
    // The rows keep the plan's order, not the list's. Where an id appears twice, the first state
    // wins, giving title 一, 6.0 seconds and rev1.
    EXPECT_EQ(fresh.shots[0].id, plan.shots[0].id);
    EXPECT_EQ(fresh.shots[0].title, u"一"_s);
    EXPECT_EQ(fresh.shots[0].seconds, 6.0);
    EXPECT_EQ(fresh.shots[0].expectedDraft, u"rev1"_s);
    // Rebuilt rows drop any suggestion and take the shot's seconds, even when those are unset.
    EXPECT_FALSE(fresh.shots[0].suggestedShot);
    EXPECT_EQ(fresh.shots[1].prompt, u"第三"_s);
    EXPECT_EQ(fresh.shots[1].seconds, std::nullopt);
    // The plan id and the brief carry over unchanged.
    EXPECT_EQ(fresh.id, plan.id);
    EXPECT_EQ(fresh.brief, plan.brief);
}
