// Drafting a director plan without touching a document: the local paragraph split, drafting
// and reviewing through a writer (a stand-in function here), and the texts a director is sent.
#include "K5Wait.h"

#include "k5/director/K5DirectorDrafting.h"
#include "k5/director/K5PromptSkill.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// Records what the most recent writer call was sent. `count` adds up over every call made through
// the same record, so a record that is reused keeps its earlier total.
struct WriterCall {
    QString system, user;
    bool json = false;
    int count = 0;
};

// A writer that answers `reply` (or fails with `failure`) and remembers what it was sent.
K5DirectorCommands::Writer cannedWriter(WriterCall *call, QString reply,
                                        std::optional<QString> failure = std::nullopt) {
    // The lambda captures only the pointer to the record, so the WriterCall must outlive the task.
    // `reply` and `failure` are captured by value into the lambda.
    return [call, reply,
            failure](QString system, QString user,
                     bool json) -> QCoro::Task<K5Result<K5DirectorCommands::WriterReply>> {
        // The arguments are recorded before the failure check, so a failing call can still be
        // inspected and still counts.
        call->system = system;
        call->user = user;
        call->json = json;
        ++call->count;
        // The failure text becomes the problem's message, and the draft test expects to see that
        // text unchanged.
        if (failure)
            co_return K5Problem{*failure};
        // Every successful reply carries the same fixed writer label. Tests compare a plan's
        // `writer` and a review's `label` against this label.
        co_return K5DirectorCommands::WriterReply{reply, u"Qwen3.8-27B-Instruct"_s};
    };
}

// Lists the rows' prompts in row order, so that split results can be compared with the expected
// paragraph lists.
QStringList prompts(const K5DirectorPlan &plan) {
    QStringList list;
    for (const auto &row : plan.shots)
        list.append(row.prompt);
    return list;
}

// Builds a three-row plan whose brief has one paragraph per row prompt, so splitting that brief
// again recognises every row. With `written`, each row gets a 65-character expectedDraft (64 zeros
// followed by its text), which marks it as already written. Without it, the rows read as never
// written.
K5DirectorPlan threeRows(bool written) {
    K5DirectorPlan plan;
    // Each call gets a fresh project id, so two plans built by this helper never share a project.
    plan.projectID = QUuid::createUuid();
    plan.brief = u"甲\n\n乙\n\n丙"_s;
    for (const QString &text : {u"甲"_s, u"乙"_s, u"丙"_s}) {
        K5DirectorPlan::Row row;
        row.title = u"镜头"_s + text;
        row.prompt = text;
        row.seconds = 3;
        if (written)
            row.expectedDraft = QString(64, u'0') + text;
        plan.shots.append(row);
    }
    return plan;
}

} // namespace

// The cases show the following rules. A CRLF blank line splits paragraphs. A line that holds only
// a space does not. Runs of two or more blank lines count as one break. Each paragraph is trimmed
// at both ends but keeps its inner newlines. Bare CRs never split.
TEST(K5Split, ParagraphsAreCutAtBlankLines) {
    struct Case {
        QString brief;
        QStringList paragraphs;
    };
    const QList<Case> cases{
        {u"一\r\n\r\n二"_s, {u"一"_s, u"二"_s}},
        {u"一\n \n二"_s, {u"一\n \n二"_s}},
        {u"一\n\n\n二\n\n\n\n三"_s, {u"一"_s, u"二"_s, u"三"_s}},
        {u"  一\n第二行  \n\n  二 "_s, {u"一\n第二行"_s, u"二"_s}},
        {u"一\r\r二"_s, {u"一\r\r二"_s}},
    };
    // One project id is shared by every case, so the test can check that the split copies it into
    // the plan.
    const QUuid project = QUuid::createUuid();
    for (const Case &c : cases) {
        K5Result<K5DirectorPlan> plan = K5DirectorCommands::splitLocally(c.brief, project, {});
        ASSERT_TRUE(plan.ok()) << c.brief.toStdString();
        EXPECT_EQ(prompts(plan.value()), c.paragraphs) << c.brief.toStdString();
        EXPECT_EQ(plan.value().projectID, project);
        EXPECT_EQ(plan.value().writer, u"本地按段落拆分"_s);
        // A local split records neither a skill revision nor a matching note.
        EXPECT_FALSE(plan.value().skillRevision || plan.value().matchingNote);
        EXPECT_TRUE(plan.value().feedback.isEmpty());
        EXPECT_FALSE(plan.value().applied);
    }
    // A brief that is only whitespace and line breaks is refused with a message instead of
    // yielding a plan with no rows.
    EXPECT_EQ(K5DirectorCommands::splitLocally(u" \r\n\t\r\n"_s, project, {}).message(),
              u"请写下一句话创意，或粘贴剧本。"_s);
}

// The cases show the following rules. A title is cut at the first newline or U+2028, at a sentence
// or clause mark (，。；！, ASCII comma or period), or at 32 characters, whichever comes first. Spaces
// before the mark are trimmed, so "Rain at night , a man" gives "Rain at night". A colon, the
// decimal point in "3.5" and the colons of a timecode do not end a clause. A mark at position 0 is
// kept, and the next mark ends the title instead.
TEST(K5Split, TitlesAreTheFirstClauseCutTo32Characters) {
    // A single family emoji made of several code points joined together. In the case below, 31 'a'
    // plus the emoji keeps the whole emoji, which shows that the 32-character cap counts visible
    // characters and not UTF-16 units.
    const QString family = u"👨‍👩‍👧‍👦"_s;
    struct Case {
        QString paragraph, title;
    };
    const QList<Case> cases{
        {QString(40, u'甲'), QString(32, u'甲')},
        {u"短标题十个字符啊啊啊"_s, u"短标题十个字符啊啊啊"_s},
        {u"第一行\n第二行"_s, u"第一行"_s},
        {u"第一行\u2028第二行"_s, u"第一行"_s},
        {QString(31, u'a') + family + u"b"_s, QString(31, u'a') + family},
        // The paragraph is the prompt; the title is its first clause.
        {u"雨夜街头，一个人撑伞走过霓虹灯下的街道。镜头缓慢推近。"_s, u"雨夜街头"_s},
        {u"镜头缓慢推近。人物回头"_s, u"镜头缓慢推近"_s},
        {u"她停下；雨更大了"_s, u"她停下"_s},
        {u"开场：雨夜街头，一个人撑伞"_s, u"开场：雨夜街头"_s},
        {u"Rain at night , a man walks. The end."_s, u"Rain at night"_s},
        {u"时长3.5秒的空镜，慢推"_s, u"时长3.5秒的空镜"_s},
        {u"00:00-00:03 雨夜街头"_s, u"00:00-00:03 雨夜街头"_s},
        {u"第一行没有标点\n第二行，有逗号"_s, u"第一行没有标点"_s},
        {QString(40, u'乙') + u"，后半句"_s, QString(32, u'乙')},
        {family + u"！后半句"_s, family},
        {u"，雨夜。街头"_s, u"，雨夜"_s},
    };
    for (const Case &c : cases) {
        K5Result<K5DirectorPlan> plan =
            K5DirectorCommands::splitLocally(c.paragraph, QUuid::createUuid(), {});
        ASSERT_TRUE(plan.ok());
        EXPECT_EQ(plan.value().shots.first().title, c.title) << c.paragraph.toStdString();
        // The prompt is always the whole paragraph; only the title is shortened.
        EXPECT_EQ(plan.value().shots.first().prompt, c.paragraph);
    }
}

TEST(K5Split, RowsOfTheCurrentPlanAreRecognisedAgain) {
    const K5DirectorPlan written = threeRows(true);
    // The unchanged brief gives back the same rows and no note.
    K5Result<K5DirectorPlan> same =
        K5DirectorCommands::splitLocally(written.brief, written.projectID, written);
    ASSERT_TRUE(same.ok());
    EXPECT_EQ(same.value().shots, written.shots);
    EXPECT_FALSE(same.value().matchingNote);
    // Even an unchanged split is a new plan with its own id.
    EXPECT_NE(same.value().id, written.id);

    // An edited paragraph of an adopted plan becomes a new row suggesting the old shot.
    K5Result<K5DirectorPlan> edited =
        K5DirectorCommands::splitLocally(u"甲\n\n乙改\n\n丙"_s, written.projectID, written);
    ASSERT_TRUE(edited.ok());
    const auto &rows = edited.value().shots;
    // Unchanged paragraphs keep their rows' ids in place. The edited middle paragraph gets a fresh
    // id.
    EXPECT_EQ(rows[0].id, written.shots[0].id);
    EXPECT_EQ(rows[2].id, written.shots[2].id);
    EXPECT_NE(rows[1].id, written.shots[1].id);
    // Because the old row had been written, the new row starts without a draft. It points back to
    // the old shot's id, title and draft instead of taking the old row over.
    EXPECT_FALSE(rows[1].expectedDraft);
    ASSERT_TRUE(rows[1].suggestedShot);
    EXPECT_EQ(*rows[1].suggestedShot,
              (K5DirectorPlan::SuggestedShot{written.shots[1].id, written.shots[1].title,
                                             *written.shots[1].expectedDraft}));
    EXPECT_EQ(
        edited.value().matchingNote,
        u"部分段落无法唯一对应旧镜头，已作为新镜头草稿。采用前请核对，原镜头、原片和剪辑均保留。"_s);

    // The same edit on rows never written takes the old row over, title from the new text.
    const K5DirectorPlan draft = threeRows(false);
    // The edited middle paragraph spans two lines here, so the title check also shows that the
    // title comes from the new first line ("乙改").
    K5Result<K5DirectorPlan> taken =
        K5DirectorCommands::splitLocally(u"甲\n\n乙改\n第二行\n\n丙"_s, draft.projectID, draft);
    ASSERT_TRUE(taken.ok());
    // A never-written row is taken over: its id and its 3 seconds carry over to the edited
    // paragraph.
    EXPECT_EQ(taken.value().shots[1].id, draft.shots[1].id);
    EXPECT_EQ(taken.value().shots[1].seconds, 3.0);
    EXPECT_EQ(taken.value().shots[1].title, u"乙改"_s);
    EXPECT_FALSE(taken.value().shots[1].suggestedShot);
    EXPECT_FALSE(taken.value().matchingNote);

    // A paragraph written twice matches nothing, even a row with exactly that prompt.
    K5Result<K5DirectorPlan> twice =
        K5DirectorCommands::splitLocally(u"甲\n\n甲"_s, draft.projectID, draft);
    ASSERT_TRUE(twice.ok());
    EXPECT_NE(twice.value().shots[0].id, twice.value().shots[1].id);
    EXPECT_NE(twice.value().shots[0].id, draft.shots[0].id);
    EXPECT_NE(twice.value().shots[1].id, draft.shots[0].id);
}

// Rows stored in composed form (NFC) and a brief pasted in decomposed form (NFD).
TEST(K5Split, ADecomposedPasteKeepsItsRowIds) {
    K5DirectorPlan current;
    current.projectID = QUuid::createUuid();
    for (const QString &text : {u"Café au lait"_s, u"Crème brûlée"_s}) {
        K5DirectorPlan::Row row;
        row.title = text;
        row.prompt = text;
        row.expectedDraft = QString(64, u'1');
        current.shots.append(row);
    }
    // Decomposing splits é, è and û into a base letter plus a combining mark, so the raw text
    // differs from the stored prompts.
    const QString decomposed =
        (u"Café au lait\n\nCrème brûlée"_s).normalized(QString::NormalizationForm_D);
    // Guards the premise: if normalization left the text unchanged, the test would prove nothing
    // about matching across normal forms.
    ASSERT_NE(decomposed, u"Café au lait\n\nCrème brûlée"_s);
    K5Result<K5DirectorPlan> plan =
        K5DirectorCommands::splitLocally(decomposed, current.projectID, current);
    ASSERT_TRUE(plan.ok());
    // Matching compares the texts after normalization, so both rows keep their ids, and the
    // written row keeps its expectedDraft.
    EXPECT_EQ(plan.value().shots[0].id, current.shots[0].id);
    EXPECT_EQ(plan.value().shots[1].id, current.shots[1].id);
    EXPECT_EQ(plan.value().shots[1].expectedDraft, current.shots[1].expectedDraft);
    EXPECT_FALSE(plan.value().matchingNote);
}

TEST(K5Draft, AFencedReplyBecomesANewPlan) {
    WriterCall call;
    // The reply has leading spaces and a ```json fence. The first item has a `slot` and the second
    // has an unknown `extra` key; neither stops parsing.
    const QString reply = u"  ```json\n{\"shots\": [{\"title\": \"开\", \"prompt\": \"街道\", "
                          u"\"seconds\": 4, \"slot\": 3}, {\"title\": \"收\", \"prompt\": \"夜\", "
                          u"\"seconds\": 2.5, \"extra\": 1}]}\n```\n"_s;
    const QUuid project = QUuid::createUuid();
    K5Result<K5DirectorPlan> plan = k5Wait(K5DirectorCommands::draft(
        u" 清晨到夜晚 "_s, u"更快"_s, std::nullopt, project, cannedWriter(&call, reply)));
    ASSERT_TRUE(plan.ok()) << plan.message().toStdString();
    EXPECT_TRUE(call.json);
    // Brief and feedback are stored exactly as passed, padding included.
    EXPECT_EQ(plan.value().brief, u" 清晨到夜晚 "_s);
    EXPECT_EQ(plan.value().feedback, u"更快"_s);
    EXPECT_EQ(plan.value().writer, u"Qwen3.8-27B-Instruct"_s);
    EXPECT_EQ(plan.value().skillRevision, K5ReferenceWriter::skillRevision);
    EXPECT_EQ(plan.value().projectID, project);
    ASSERT_EQ(plan.value().shots.size(), 2);
    EXPECT_FALSE(plan.value().shots[0].expectedDraft) << "without a current plan slots go";
    // Fractional seconds survive parsing: 2.5 stays 2.5.
    EXPECT_EQ(plan.value().shots[1].seconds, 2.5);

    // The system text is the pack's instructions and the director suffix.
    const K5Result<QString> skill =
        K5ReferenceWriter::skillText(K5ReferenceWriter::SkillFormat::multishot);
    ASSERT_TRUE(skill.ok());
    EXPECT_EQ(call.system, skill.value() + K5DirectorCommands::directorSuffix());
    EXPECT_TRUE(call.system.contains(
        u"\n你为 Linux 非线性编辑器写镜头板，输出单个 JSON 对象，根键 shots 对应有序数组。\n"_s));
    // The user text is compact JSON with its keys in alphabetical order. With no current plan,
    // `previous_shots` is an empty array.
    EXPECT_EQ(call.user,
              uR"({"brief":" 清晨到夜晚 ","director_changes":"更快","previous_shots":[]})"_s);
}

// The current plan's middle row loses its seconds, which shows how a row without seconds is sent.
TEST(K5Draft, SlotsReviseTheShownRows) {
    K5DirectorPlan current = threeRows(true);
    current.shots[1].seconds.reset();
    WriterCall call;
    // The first item has no slot, so it is a new row. The second item's `slot` 3 revises the third
    // shown row.
    const QString reply = uR"({"shots": [{"title": "新", "prompt": "新镜", "seconds": 1},
        {"title": "丙二", "prompt": "丙改", "seconds": 5, "slot": 3}]})"_s;
    K5Result<K5DirectorPlan> plan = k5Wait(K5DirectorCommands::draft(
        u"b"_s, u""_s, current, current.projectID, cannedWriter(&call, reply)));
    ASSERT_TRUE(plan.ok()) << plan.message().toStdString();
    EXPECT_NE(plan.value().shots[0].id, current.shots[0].id);
    EXPECT_FALSE(plan.value().shots[0].expectedDraft);
    // Slots are 1-based row positions: slot 3 keeps the third row's id and expectedDraft, while
    // the unslotted item gets a new id and no draft.
    EXPECT_EQ(plan.value().shots[1].id, current.shots[2].id);
    EXPECT_EQ(plan.value().shots[1].expectedDraft, current.shots[2].expectedDraft);
    // Each previous shot is sent with a `slot` equal to its position. The row without seconds
    // omits the `seconds` key rather than sending null or 0.
    EXPECT_EQ(call.user, uR"({"brief":"b","director_changes":"","previous_shots":[)"
                         uR"({"prompt":"甲","seconds":3,"slot":1,"title":"镜头甲"},)"
                         uR"({"prompt":"乙","slot":2,"title":"镜头乙"},)"
                         uR"({"prompt":"丙","seconds":3,"slot":3,"title":"镜头丙"}]})"_s);
}

// The cases show the following rules. Missing seconds, text that is not JSON, a top-level array,
// or a fence with no newline after it make the reply unreadable. With a current plan, a reply must
// slot at least one item, every slot must lie in 1..3, and no slot may repeat. Zero seconds fails
// validation with its own message.
TEST(K5Draft, RefusalsKeepTheCurrentPlan) {
    const QString unreadable = u"导演返回的镜头格式不完整，原稿已保留。"_s;
    struct Case {
        const char *name;
        QString reply;
        bool withCurrent;
        QString message;
    };
    const QList<Case> cases{
        {"no seconds", uR"({"shots": [{"title": "a", "prompt": "p"}]})"_s, false, unreadable},
        {"not JSON", u"好的，以下是镜头"_s, false, unreadable},
        {"an array", u"[]"_s, false, unreadable},
        {"fence without line", u"```{\"shots\": []}```"_s, false, unreadable},
        {"no slot at all", uR"({"shots": [{"title": "a", "prompt": "p", "seconds": 1}]})"_s, true,
         u"导演未标明修订稿对应的原镜头，现有分镜已保留。"_s},
        {"no items", uR"({"shots": []})"_s, true,
         u"导演未标明修订稿对应的原镜头，现有分镜已保留。"_s},
        {"slot 0", uR"({"shots": [{"title": "a", "prompt": "p", "seconds": 1, "slot": 0}]})"_s,
         true, u"导演返回了不属于本次创意的镜头编号。"_s},
        {"slot 4", uR"({"shots": [{"title": "a", "prompt": "p", "seconds": 1, "slot": 4}]})"_s,
         true, u"导演返回了不属于本次创意的镜头编号。"_s},
        {"slot twice", uR"({"shots": [{"title": "a", "prompt": "p", "seconds": 1, "slot": 2},
                        {"title": "b", "prompt": "q", "seconds": 1, "slot": 2}]})"_s,
         true, u"请核对简报和镜头身份。"_s},
        {"zero seconds", uR"({"shots": [{"title": "a", "prompt": "p", "seconds": 0}]})"_s, false,
         u"每镜需要名称、创作稿以及有效的剪入时长。"_s},
    };
    for (const Case &c : cases) {
        WriterCall call;
        // Only the cases with `withCurrent` get the three written rows to revise.
        const std::optional<K5DirectorPlan> current =
            c.withCurrent ? std::optional(threeRows(true)) : std::nullopt;
        K5Result<K5DirectorPlan> plan = k5Wait(K5DirectorCommands::draft(
            u"b"_s, u""_s, current, QUuid::createUuid(), cannedWriter(&call, c.reply)));
        EXPECT_EQ(plan.message(), c.message) << c.name;
    }

    // The record is shared by both checks below, so `count` would also count the failing call.
    WriterCall call;
    // A brief that is only a space and a newline is refused before the writer is asked, which the
    // count of 0 confirms.
    EXPECT_EQ(k5Wait(K5DirectorCommands::draft(u" \n"_s, u""_s, std::nullopt, QUuid::createUuid(),
                                               cannedWriter(&call, u"{}"_s)))
                  .message(),
              u"请填写创意或剧本。"_s);
    EXPECT_EQ(call.count, 0);
    // A writer failure is passed through: the plan's message is the writer's own error text.
    EXPECT_EQ(k5Wait(K5DirectorCommands::draft(u"b"_s, u""_s, std::nullopt, QUuid::createUuid(),
                                               cannedWriter(&call, {}, u"写手的错误"_s)))
                  .message(),
              u"写手的错误"_s);
}

TEST(K5Draft, ReviewSendsTheRowsWithEditSecondsAndReturnsTheAnswerAsItIs) {
    // The third row loses its seconds, so the request must omit `edit_seconds` for it.
    K5DirectorPlan plan = threeRows(true);
    plan.shots[2].seconds.reset();
    WriterCall call;
    K5Result<K5DirectorCommands::WriterReply> answer = k5Wait(
        K5DirectorCommands::review(plan, u"节奏？"_s, cannedWriter(&call, u"  节奏偏快。\n"_s)));
    ASSERT_TRUE(answer.ok());
    // A review answer comes back untrimmed, with its leading spaces and trailing newline intact.
    EXPECT_EQ(answer.value().text, u"  节奏偏快。\n"_s);
    EXPECT_EQ(answer.value().label, u"Qwen3.8-27B-Instruct"_s);
    // A review asks for plain text, not JSON.
    EXPECT_FALSE(call.json);
    EXPECT_EQ(
        call.system,
        u"只给导演中文评审建议，核对节奏、连续性、品牌文字和声音。保留镜头原稿，不调用工具。"_s);
    // The request is parsed back, so key sets can be checked regardless of formatting.
    // QJsonObject::keys() returns the keys sorted.
    const QJsonObject request = QJsonDocument::fromJson(call.user.toUtf8()).object();
    EXPECT_EQ(request.keys(), (QStringList{u"brief"_s, u"feedback"_s, u"shots"_s}));
    const QJsonArray shots = request.value("shots"_L1).toArray();
    // A row with seconds sends them as `edit_seconds`. The row's id and expectedDraft are not
    // sent.
    EXPECT_EQ(shots[0].toObject().keys(),
              (QStringList{u"edit_seconds"_s, u"prompt"_s, u"title"_s}));
    EXPECT_EQ(shots[2].toObject().keys(), (QStringList{u"prompt"_s, u"title"_s}));

    // Clearing the rows checks the empty case; the record now holds the second call.
    plan.shots.clear();
    k5Wait(K5DirectorCommands::review(plan, u""_s, cannedWriter(&call, u"x"_s)));
    EXPECT_TRUE(call.user.contains(uR"("shots":[])"_s)) << "a plan without rows is still sent";
}
