// The offline prompt check against the skill pack the app ships, and against packs changed
// here (digests recomputed, pinned revision kept) to show the errors of an unreadable format.
#include "K5Fixtures.h"

#include "k5/director/K5PromptSkill.h"
#include "k5/official/K5PromptReview.h"
#include "platform/Sha256.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <limits>

using namespace Qt::StringLiterals;

namespace {

using Findings = QList<K5PromptReview::Finding>;

// Builds a text-mode prompt with its three fields in the order the check expects. The caller's
// text is appended right after the last field label, so shot markers and timecodes land in the
// field where shots are counted. There is no first line, so cases for modes that need one prepend
// it.
QString textPrompt(const QString &shots) {
    return u"global_style: 暖色胶片\nsubject_profile: 红衣女孩，短发\n"
           u"integrated_multimodal_description: "_s +
           shots;
}

// Builds a references-mode prompt. Tags named in `definitions` are declared through
// subject_definitions, and `shots` becomes detailed_description, where tag uses and markers are
// read.
QString referencesPrompt(const QString &definitions, const QString &shots) {
    return u"global_style: 冷色\nsubject_definitions: "_s + definitions +
           u"\nscene_setting: 海边\ncamera_language: 中景跟拍\ndetailed_description: "_s + shots +
           u"\naudio_design: 海浪声"_s;
}

// The exact first line for frames mode with three shots and 8.00 seconds. Cases compare it
// character for character, so even a trailing space makes it a mismatch.
const QString framesLine = u"首尾帧衔接，Shot 3 连续镜头，总时长 8.00 秒。"_s;
// Markers 1 to 3, matching the "Shot 3" count in framesLine.
const QString threeShots = u"[Shot 1] 推近 [Shot 2] 转身 [Shot 3] 停住"_s;

// The finding expected for a timeline fault. It carries only the first offending timecode.
K5PromptReview::Finding timeline(const QString &code) {
    return {u"timeline"_s, code + u" 超出时长或没有按时间递增。"_s};
}

// The shipped pack with one file's text changed and its digest made to agree.
QString changedPack(const QTemporaryDir &dir, const QString &file,
                    const std::function<QString(QString)> &change) {
    // The pack is loaded from the app's resources so each test starts from the shipped rules. Only
    // the changed file's digest is recomputed, so the pack still passes its digest check and the
    // format change alone decides the outcome.
    QJsonObject pack =
        QJsonDocument::fromJson(k5ReadFile(u":/k5/K5PromptAgentSkill.json"_s)).object();
    QJsonObject files = pack.value("files"_L1).toObject();
    QJsonObject digests = pack.value("sha256"_L1).toObject();
    const QString text = change(files.value(file).toString());
    files.insert(file, text);
    digests.insert(file, Sha256::sha256Hex(text));
    pack.insert("files"_L1, files);
    pack.insert("sha256"_L1, digests);
    // The file name is fixed, so each changed pack needs its own directory. The returned path is
    // valid only while `dir` lives.
    const QString path = dir.filePath(u"pack.json"_s);
    k5WriteFile(path, QJsonDocument(pack).toJson());
    return path;
}

} // namespace

// Every case uses the shipped pack because no path is passed. The whole findings list must match,
// including its order.
TEST(PromptReview, FindingsTable) {
    struct Case {
        const char *name;
        QString prompt;
        K5SemanticMode mode;
        double seconds;
        Findings findings;
    };
    // The sections finding shared by every case that breaks the field order.
    const QString order =
        u"字段顺序应为 global_style → subject_profile → integrated_multimodal_description。"_s;
    // Some cases pin down limits. An empty prompt gives the order finding first, then one finding
    // per missing field in field order. A timecode equal to the duration (00:05.000 at 5 s)
    // passes, so the limit is inclusive. 01:02.500 is 62.5 s, which is over 62. Seconds of 60 fail
    // even when the duration is 300. With 00:01, 00:06, 00:00.500 and 00:09 at 5 s, only 00:06 is
    // reported. Undeclared tags are reported once each, and <Audio 1> comes before <Video 2> even
    // though <Video 2> appears first.
    const QList<Case> cases{
        {"a text prompt in order",
         textPrompt(u"[Shot 1] 转身 <d>你好</d> 00:01.000"_s),
         K5SemanticMode::text,
         5,
         {}},
        {"an empty prompt",
         u""_s,
         K5SemanticMode::text,
         5,
         {{u"sections"_s, order},
          {u"global_style"_s, u"请补充 global_style。"_s},
          {u"subject_profile"_s, u"请补充 subject_profile。"_s},
          {u"integrated_multimodal_description"_s,
           u"请补充 integrated_multimodal_description。"_s}}},
        // Unicode: CJK letters are word characters, so no timecode starts after "镜头".
        {"a timecode glued to CJK text",
         textPrompt(u"镜头00:01.000开始"_s),
         K5SemanticMode::text,
         0.5,
         {}},
        {"full-width digits are no timecode",
         textPrompt(u"００:０９.５００"_s),
         K5SemanticMode::text,
         5,
         {}},
        {"a full-width shot number is no marker",
         u"首帧起始，Shot 1 连续镜头，总时长 5.00 秒。\n"_s + textPrompt(u"[Shot １２] 推近"_s),
         K5SemanticMode::first,
         5,
         {}},
        {"frames with three markers",
         framesLine + u"\n  \n"_s + textPrompt(threeShots),
         K5SemanticMode::frames,
         8,
         {}},
        {"frames without the first line",
         textPrompt(threeShots),
         K5SemanticMode::frames,
         8,
         {{u"first_line"_s, u"本模式首行应为："_s + framesLine}}},
        {"a trailing space on the first line",
         framesLine + u" \n"_s + textPrompt(threeShots),
         K5SemanticMode::frames,
         8,
         {{u"first_line"_s, u"本模式首行应为："_s + framesLine}}},
        {"first frame without markers counts one shot",
         u"首帧起始，Shot 1 连续镜头，总时长 6.50 秒。\n"_s + textPrompt(u"推近"_s),
         K5SemanticMode::first,
         6.5,
         {}},
        {"markers before the last shot field do not count",
         u"尾帧收束，Shot 1 连续镜头，总时长 4.00 秒。\n"_s +
             textPrompt(u"[Shot 1] [Shot 2]\nintegrated_multimodal_description: 停住"_s),
         K5SemanticMode::last,
         4,
         {{u"sections"_s, order}}},
        {"a field line with a leading space",
         u"global_style: 暖\n subject_profile: 女孩\nintegrated_multimodal_description: [Shot 1]"_s,
         K5SemanticMode::text,
         5,
         {{u"sections"_s, order}, {u"subject_profile"_s, u"请补充 subject_profile。"_s}}},
        {"a field in upper case before any field is preamble",
         u"GLOBAL_STYLE: 暖\n"_s + textPrompt(u"[Shot 1]"_s),
         K5SemanticMode::text,
         5,
         {{u"preamble"_s, u"第一个字段前含额外文字。"_s}}},
        {"a field opened twice",
         textPrompt(u"[Shot 1]"_s) + u"\nglobal_style: 又一次"_s,
         K5SemanticMode::text,
         5,
         {{u"sections"_s, order}}},
        {"markers skipping a number",
         textPrompt(u"[Shot 1] 推 [Shot 3] 拉"_s),
         K5SemanticMode::text,
         5,
         {{u"shots"_s, u"镜头标记应从 [Shot 1] 连续递增。"_s}}},
        {"unbalanced dialogue",
         textPrompt(u"<d>一</d> <d>二"_s),
         K5SemanticMode::text,
         5,
         {{u"dialogue"_s, u"对白标记 <d> 与 </d> 数量不匹配。"_s}}},
        {"references with every tag declared",
         referencesPrompt(u"<Subject 1> 女孩 <Video 1> 节奏"_s,
                          u"[Shot 1] <Subject 1> 走 <Video 1>"_s),
         K5SemanticMode::references,
         5,
         {}},
        {"an undeclared tag used twice, and another",
         referencesPrompt(u"<Subject 1> 女孩"_s,
                          u"[Shot 1] <Video 2> <Audio 1> <Subject 1> <Audio 1>"_s),
         K5SemanticMode::references,
         5,
         {{u"reference_roles"_s, u"<Audio 1> 未在 subject_definitions 声明。"_s},
          {u"reference_roles"_s, u"<Video 2> 未在 subject_definitions 声明。"_s}}},
        {"preamble in the references mode",
         u"说明\n"_s + referencesPrompt(u"<Subject 1>"_s, u"[Shot 1]"_s),
         K5SemanticMode::references,
         5,
         {{u"preamble"_s, u"第一个字段前含额外文字。"_s}}},
        {"timecodes from zero up to the duration",
         textPrompt(u"00:00.000 起 00:02.500 转 00:05.000 停"_s),
         K5SemanticMode::text,
         5,
         {}},
        {"seconds of 60",
         textPrompt(u"00:60.000"_s),
         K5SemanticMode::text,
         300,
         {timeline(u"00:60.000"_s)}},
        {"beyond the duration, later ones unread",
         textPrompt(u"00:01.000 00:06.000 00:00.500 00:09.000"_s),
         K5SemanticMode::text,
         5,
         {timeline(u"00:06.000"_s)}},
        {"not increasing",
         textPrompt(u"00:02.000 00:02.000"_s),
         K5SemanticMode::text,
         5,
         {timeline(u"00:02.000"_s)}},
        {"minutes count",
         textPrompt(u"01:02.500"_s),
         K5SemanticMode::text,
         62,
         {timeline(u"01:02.500"_s)}},
    };
    // ASSERT_TRUE ends the test at the first case whose check returns an error, so later cases are
    // not run.
    for (const Case &c : cases) {
        K5Result<K5PromptReview::Report> report =
            K5PromptReview::check(c.prompt, c.mode, c.seconds);
        ASSERT_TRUE(report.ok()) << c.name << ": " << report.message().toStdString();
        EXPECT_EQ(report.value().issues, c.findings) << c.name;
        // Every report carries the pinned skill revision and the mode's code, whatever findings it
        // holds.
        EXPECT_EQ(report.value().revision, K5ReferenceWriter::skillRevision) << c.name;
        EXPECT_EQ(report.value().mode, code(c.mode)) << c.name;
    }
}

// The duration is validated before the pack path is opened, so a bad duration is reported even
// though the path does not exist.
TEST(PromptReview, ADurationOutOfRangeFailsBeforeThePackIsRead) {
    // NaN and infinity are listed alongside zero and negatives: the check must reject non-finite
    // values too, not only values at or below zero.
    for (const double seconds : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                                 std::numeric_limits<double>::quiet_NaN()}) {
        K5Result<K5PromptReview::Report> report = K5PromptReview::check(
            textPrompt(u"[Shot 1]"_s), K5SemanticMode::text, seconds, u"/nonexistent/pack"_s);
        EXPECT_EQ(report.message(), K5PromptReview::Text::badDuration) << seconds;
    }
    // With a valid duration the same missing pack is what fails.
    EXPECT_EQ(
        K5PromptReview::check(u""_s, K5SemanticMode::text, 5, u"/nonexistent/pack"_s).message(),
        u"当前 App 缺少固定版本的 K5 写稿规则。"_s);
}

// Each changed pack breaks one thing the check parses from the rules. When the rules cannot be
// parsed, the check returns an error instead of findings.
TEST(PromptReview, AnUnreadableFormatEndsTheCheck) {
    QTemporaryDir dir;
    const QString multishot = u"references/base-multishot-format.md"_s;
    // Without backticks the subject_profile heading is no longer read as a field, so the field
    // order cannot be built.
    const QString oneFieldLess = changedPack(dir, multishot, [](QString text) {
        return text.replace(u"### `subject_profile`"_s, u"### subject_profile"_s);
    });
    EXPECT_EQ(K5PromptReview::check(u""_s, K5SemanticMode::text, 5, oneFieldLess).message(),
              K5PromptReview::Text::noFieldOrder);

    QTemporaryDir other;
    // This removes the code fence under the l2va heading, which takes away the last-frame
    // first-line template.
    const QString noTemplate = changedPack(other, multishot, [](QString text) {
        return text.replace(u"### l2va\n```\n"_s, u"### l2va\n\n"_s);
    });
    EXPECT_EQ(K5PromptReview::check(u""_s, K5SemanticMode::last, 5, noTemplate).message(),
              K5PromptReview::Text::noFirstLine);
    // The same pack still serves first mode, so a missing template fails only the mode that needs
    // it.
    EXPECT_TRUE(K5PromptReview::check(u""_s, K5SemanticMode::first, 5, noTemplate).ok());

    QTemporaryDir third;
    // An extra section in the references format is also treated as an unreadable field order.
    const QString sixSections =
        changedPack(third, u"references/ref2va-format.md"_s,
                    [](QString text) { return text + u"\n## SECTION 7 附加 extra_notes\n"_s; });
    EXPECT_EQ(K5PromptReview::check(u""_s, K5SemanticMode::references, 5, sixSections).message(),
              K5PromptReview::Text::noFieldOrder);
}

// `call` is the JSON entry point. It validates the argument types and then answers with the same
// report as `check`, under tool-facing key names.
TEST(PromptReview, TheToolChecksItsArgumentsAndAnswersInJSON) {
    const QJsonObject good{{"prompt"_L1, textPrompt(u"[Shot 1] [Shot 3]"_s)},
                           {"mode"_L1, "T2VA"_L1},
                           {"duration"_L1, 8}};
    K5Result<QJsonObject> answer = K5PromptReview::call(good);
    ASSERT_TRUE(answer.ok()) << answer.message().toStdString();
    // A prompt that breaks the rules is still a successful call. The failure is reported as
    // "valid": false plus findings, not as an error.
    EXPECT_EQ(answer.value(),
              (QJsonObject{
                  {"valid"_L1, false},
                  {"mode"_L1, "T2VA"_L1},
                  {"skill_revision"_L1, K5ReferenceWriter::skillRevision},
                  {"findings"_L1, QJsonArray{QJsonObject{
                                      {"field"_L1, "shots"_L1},
                                      {"message"_L1, u"镜头标记应从 [Shot 1] 连续递增。"_s}}}}}));

    QJsonObject empty = good;
    empty.insert("prompt"_L1, ""_L1);
    empty.insert("mode"_L1, "Ref2VA"_L1);
    ASSERT_TRUE(K5PromptReview::call(empty).ok());
    // Findings are data, not failures: an empty Ref2VA prompt succeeds and yields seven findings.
    EXPECT_EQ(K5PromptReview::call(empty).value().value("findings"_L1).toArray().size(), 7);

    struct Case {
        const char *name;
        const char *key;
        QJsonValue value;
    };
    // The mode must match a known code exactly ("t2va" fails), and the duration must be a JSON
    // number, not a boolean or a numeric string.
    const QList<Case> bad{
        {"no prompt", "prompt", QJsonValue(QJsonValue::Undefined)},
        {"a numeric prompt", "prompt", 3},
        {"an unknown mode", "mode", "t2va"_L1},
        {"a numeric mode", "mode", 1},
        {"a boolean duration", "duration", true},
        {"a textual duration", "duration", "8"_L1},
        {"no duration", "duration", QJsonValue(QJsonValue::Undefined)},
    };
    for (const Case &c : bad) {
        QJsonObject arguments = good;
        // An Undefined value marks a case that removes the key instead of setting it.
        if (c.value.isUndefined())
            arguments.remove(QLatin1StringView(c.key));
        else
            arguments.insert(QLatin1StringView(c.key), c.value);
        EXPECT_EQ(K5PromptReview::call(arguments).message(), K5PromptReview::Text::badArguments)
            << c.name;
    }
    // Zero is a well-typed number, so it passes the argument check and then fails on the duration
    // range.
    QJsonObject zero = good;
    zero.insert("duration"_L1, 0);
    EXPECT_EQ(K5PromptReview::call(zero).message(), K5PromptReview::Text::badDuration);
}

TEST(PromptReview, TheReportRoundTripsThroughJSON) {
    const K5PromptReview::Report report{K5ReferenceWriter::skillRevision,
                                        u"FL2VA"_s,
                                        {{u"shots"_s, u"镜头标记应从 [Shot 1] 连续递增。"_s}}};
    // The keys come back alphabetically, as QJsonObject keeps them sorted.
    EXPECT_EQ(report.toJson().keys(), (QStringList{u"issues"_s, u"mode"_s, u"revision"_s}));
    EXPECT_EQ(K5PromptReview::Report::fromJson(report.toJson()), report);
    // An object with no revision or issues does not convert to a report, and the result tests
    // false.
    EXPECT_FALSE(K5PromptReview::Report::fromJson(QJsonObject{{"mode"_L1, "T2VA"_L1}}));
}
