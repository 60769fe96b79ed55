// The quote and submit tools over a saved document, real media made by ffmpeg, a ledger of the
// test's own and the loopback official service.
#include "OfficialSteps.h"

#include "k5/official/K5OfficialCommands.h"
#include "k5/official/K5OfficialQuote.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

namespace Text = K5OfficialCommands::Text;

// Each test starts from a valid quote argument set and changes one field.
class OfficialCommands : public OfficialJobTest {
  protected:
    // Clears the inspection hook so a test that sets it cannot affect the next test.
    void TearDown() override { K5OfficialCommands::afterInspectionForTesting = nullptr; }

    // A complete text-mode (T2VA) quote for 768P, 6 seconds at 16:9, with no materials and a fresh
    // intent by default.
    QJsonObject quoteArguments(const QUuid &intent = QUuid::createUuid()) const {
        return {{"wick_path"_L1, wick},
                {"project_id"_L1, project.toString(QUuid::WithoutBraces)},
                {"shot_id"_L1, shot.toString(QUuid::WithoutBraces)},
                {"intent_id"_L1, intent.toString(QUuid::WithoutBraces)},
                {"region"_L1, "china"_L1},
                {"mode"_L1, "T2VA"_L1},
                {"resolution"_L1, "768P"_L1},
                {"duration"_L1, 6},
                {"ratio"_L1, "16:9"_L1},
                {"materials"_L1, QJsonArray{}}};
    }
    // Runs one tool by name to completion. A store is passed only by the submit tests that need
    // jobs recorded.
    static K5OfficialResult<QJsonObject> run(const QString &name, const QJsonObject &arguments,
                                             K5Jobs *store = nullptr) {
        return k5Wait(K5OfficialCommands::call(name, arguments, std::nullopt, store));
    }
    K5OfficialResult<QJsonObject> quote(const QJsonObject &arguments) {
        return run(u"k5_official_quote"_s, arguments);
    }
    // Builds an H.264 yuv420p clip at 480x270 through the shared media helper.
    QString video(const QString &name) {
        return OfficialMedia::shared().video(
            name, u"480x270"_s, u"30"_s, 2.5,
            {u"-c:v"_s, u"libx264"_s, u"-preset"_s, u"ultrafast"_s, u"-pix_fmt"_s, u"yuv420p"_s});
    }
};

} // namespace

TEST_F(OfficialCommands, TheCommonArgumentsComeFirst) {
    struct Case {
        const char *name;
        QString tool;
        std::function<void(QJsonObject &)> change;
        QString message;
    };
    // The path, project and shot arguments are checked before the tool name. An unknown tool with
    // a path gets "unknown command", but without a path it gets "missing wick_path".
    const QList<Case> cases{
        {"a relative path", u"k5_official_quote"_s,
         [](QJsonObject &a) { a.insert("wick_path"_L1, "film.wick"_L1); }, Text::badWickPath},
        {"a movie", u"k5_official_quote"_s,
         [](QJsonObject &a) { a.insert("wick_path"_L1, "/a/b.mov"_L1); }, Text::badWickPath},
        {"no path", u"k5_official_quote"_s, [](QJsonObject &a) { a.remove("wick_path"_L1); },
         Text::missingField + u"wick_path"_s},
        {"an empty path", u"k5_official_submit"_s,
         [](QJsonObject &a) { a.insert("wick_path"_L1, ""_L1); },
         Text::missingField + u"wick_path"_s},
        {"a numeric project", u"k5_official_quote"_s,
         [](QJsonObject &a) { a.insert("project_id"_L1, 1); },
         Text::missingField + u"project_id"_s},
        {"a shot that is no UUID", u"k5_official_quote"_s,
         [](QJsonObject &a) { a.insert("shot_id"_L1, "shot-1"_L1); }, u"shot_id 不是 UUID"_s},
        {"an unknown tool", u"k5_official_other"_s, [](QJsonObject &) {}, Text::unknownCommand},
        {"an unknown tool without a path", u"k5_official_other"_s,
         [](QJsonObject &a) { a.remove("wick_path"_L1); }, Text::missingField + u"wick_path"_s},
        {"a shot of no saved project", u"k5_official_quote"_s,
         [](QJsonObject &a) {
             // The region is removed too, yet the shot check still answers first, so it runs
             // before the region check.
             a.insert("shot_id"_L1, QUuid::createUuid().toString());
             a.remove("region"_L1);
         },
         Text::shotNotInProject},
        {"another project", u"k5_official_quote"_s,
         [](QJsonObject &a) { a.insert("project_id"_L1, QUuid::createUuid().toString()); },
         Text::shotNotInProject},
    };
    for (const Case &c : cases) {
        QJsonObject arguments = quoteArguments();
        c.change(arguments);
        EXPECT_EQ(run(c.tool, arguments).message(), c.message) << c.name;
    }
    // An upper-case extension passes the path test and fails on reading the file.
    QJsonObject upper = quoteArguments();
    upper.insert("wick_path"_L1, "/a/b.WICK"_L1);
    const QString read = quote(upper).message();
    EXPECT_FALSE(read.isEmpty());
    EXPECT_NE(read, Text::badWickPath);
}

TEST_F(OfficialCommands, RegionModeDurationAndMaterials) {
    struct Case {
        const char *name;
        const char *key;
        QJsonValue value;
        QString message; // empty: quoted
    };
    const QString still = this->still(u"a.png"_s);
    // Whole-valued numbers from 4 to 15 are accepted, including 4.0. Fractions, 16, booleans and
    // numeric text break the contract.
    const QList<Case> cases{
        {"duration 4.0", "duration", 4.0, {}},
        {"duration 15", "duration", 15, {}},
        {"duration 4.5", "duration", 4.5, Text::badContract},
        {"duration 16", "duration", 16, Text::badContract},
        {"duration true", "duration", true, Text::badContract},
        {"duration \"8\"", "duration", "8"_L1, Text::badContract},
        {"an unknown region", "region", "mars"_L1, Text::badContract},
        {"an empty mode", "mode", ""_L1, Text::missingField + u"mode"_s},
        {"materials not an array", "materials", QJsonObject{}, Text::badContract},
        {"a material not an object", "materials", QJsonArray{1}, Text::badContract},
        {"a text mode with a material", "materials",
         QJsonArray{QJsonObject{{"role"_L1, "reference_image"_L1}, {"path"_L1, still}}},
         Text::badMaterial},
        {"no resolution", "resolution", QJsonValue::Undefined,
         Text::missingField + u"resolution"_s},
    };
    for (const Case &c : cases) {
        QJsonObject arguments = quoteArguments();
        // An undefined value means the key is removed, which tests missing fields rather than null
        // ones.
        if (c.value.isUndefined())
            arguments.remove(QLatin1StringView(c.key));
        else
            arguments.insert(QLatin1StringView(c.key), c.value);
        K5OfficialResult<QJsonObject> answer = quote(arguments);
        EXPECT_EQ(answer.message(), c.message) << c.name;
        // An accepted duration is echoed as an integer, so 4.0 comes back as 4.
        if (c.message.isEmpty())
            EXPECT_EQ(answer.value().value("duration"_L1).toInt(), int(c.value.toDouble()))
                << c.name;
    }

    // In reference mode a material is refused for an extra "name" key, for the first_frame role,
    // and for a relative path.
    QJsonObject references = quoteArguments();
    references.insert("mode"_L1, "Ref2VA"_L1);
    references.insert("materials"_L1, QJsonArray{QJsonObject{{"role"_L1, "reference_image"_L1},
                                                             {"path"_L1, still},
                                                             {"name"_L1, "a.png"_L1}}});
    EXPECT_EQ(quote(references).message(), Text::badMaterial);
    references.insert("materials"_L1,
                      QJsonArray{QJsonObject{{"role"_L1, "first_frame"_L1}, {"path"_L1, still}}});
    EXPECT_EQ(quote(references).message(), Text::badMaterial);
    references.insert("materials"_L1, QJsonArray{QJsonObject{{"role"_L1, "reference_image"_L1},
                                                             {"path"_L1, "a.png"_L1}}});
    EXPECT_EQ(quote(references).message(), Text::badMaterial);
}

TEST_F(OfficialCommands, AFourthVideoFailsWithoutBeingInspected) {
    const QString clip = video(u"clip.mp4"_s);
    ASSERT_FALSE(clip.isEmpty());
    QJsonArray materials;
    // Three references to the same clip are accepted; the count, not distinct files, meets the
    // limit.
    for (int i = 0; i < 3; ++i)
        materials.append(QJsonObject{{"role"_L1, "reference_video"_L1}, {"path"_L1, clip}});
    QJsonObject arguments = quoteArguments();
    arguments.insert("mode"_L1, "Ref2VA"_L1);
    arguments.insert("materials"_L1, materials);
    K5OfficialResult<QJsonObject> three = quote(arguments);
    ASSERT_TRUE(three.ok()) << three.message().toStdString();
    EXPECT_EQ(three.value().value("materials"_L1).toArray().size(), 3);

    // The fourth names no file: inspecting it would fail otherwise.
    materials.append(
        QJsonObject{{"role"_L1, "reference_video"_L1}, {"path"_L1, work.filePath(u"none.mp4"_s)}});
    arguments.insert("materials"_L1, materials);
    arguments.insert("intent_id"_L1, QUuid::createUuid().toString());
    EXPECT_EQ(quote(arguments).message(), u"参考视频数量超过官方限制。"_s);
}

TEST_F(OfficialCommands, QuotingTwiceGivesTheSameDigest) {
    const QJsonObject arguments = quoteArguments();
    K5OfficialResult<QJsonObject> first = quote(arguments);
    ASSERT_TRUE(first.ok()) << first.message().toStdString();
    K5OfficialResult<QJsonObject> second = quote(arguments);
    ASSERT_TRUE(second.ok()) << second.message().toStdString();
    // Two quotes of identical arguments give the same 64-character digest, so the digest depends
    // only on the inputs.
    EXPECT_EQ(first.value().value("quote_sha256"_L1), second.value().value("quote_sha256"_L1));
    EXPECT_EQ(first.value().value("quote_sha256"_L1).toString().size(), 64);
    EXPECT_EQ(first.value().value("estimated_charge"_L1), u"¥3.00"_s);
}

TEST_F(OfficialCommands, APromptEditedDuringInspectionLeavesNoQuote) {
    const QUuid intent = QUuid::createUuid();
    QJsonObject arguments = quoteArguments(intent);
    arguments.insert("mode"_L1, "Ref2VA"_L1);
    arguments.insert("materials"_L1,
                     QJsonArray{QJsonObject{{"role"_L1, "reference_image"_L1},
                                            {"path"_L1, still(u"b.png"_s, u"480x270"_s)}}});
    // The hook runs between material inspection and the quote's final write. It rewrites the saved
    // prompt from "a" to "b" on disk.
    K5OfficialCommands::afterInspectionForTesting = [this] {
        QByteArray bytes = k5ReadFile(wick);
        // An ASSERT inside the lambda only returns from the lambda; a missing prompt then shows up
        // as the wrong message below.
        ASSERT_TRUE(bytes.contains("\"prompt\":\"a\""));
        bytes.replace("\"prompt\":\"a\"", "\"prompt\":\"b\"");
        k5WriteFile(wick, bytes);
    };
    // The changed shot is caught after inspection, and no quote file is left for the intent.
    EXPECT_EQ(quote(arguments).message(), Text::shotChanged);
    EXPECT_FALSE(QFileInfo::exists(K5OfficialQuote::fileURL(intent)));
}

TEST_F(OfficialCommands, AFifoOrADeviceNamedWickIsRefusedAtOnce) {
    // A FIFO and a link to /dev/zero are both named .wick. Reading either one would block or never
    // end, so both must be refused without a read.
    const QString fifo = work.filePath(u"pipe.wick"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = work.filePath(u"zero.wick"_s);
    ASSERT_TRUE(QFile::link(u"/dev/zero"_s, zero));
    for (const QString &path : {fifo, zero}) {
        QJsonObject arguments = quoteArguments();
        arguments.insert("wick_path"_L1, path);
        K5OfficialResult<QJsonObject> answer = quote(arguments);
        EXPECT_FALSE(answer.ok()) << path.toStdString();
        EXPECT_FALSE(answer.message().isEmpty());
    }
}

TEST_F(OfficialCommands, TheChargeMustBeConfirmedWithTheBooleanTrue) {
    // Only the JSON boolean true confirms the charge; an absent value, false, 1 and the text
    // "true" are all refused.
    for (const QJsonValue &value : {QJsonValue(QJsonValue::Undefined), QJsonValue(false),
                                    QJsonValue(1), QJsonValue("true"_L1)}) {
        QJsonObject arguments = quoteArguments();
        if (!value.isUndefined())
            arguments.insert("confirm_charge"_L1, value);
        EXPECT_EQ(run(u"k5_official_submit"_s, arguments).message(), Text::needsConfirmation);
    }
    // With the charge confirmed, the digest is checked next: first as a missing field, then
    // against the quote.
    QJsonObject noDigest = quoteArguments();
    noDigest.insert("confirm_charge"_L1, true);
    EXPECT_EQ(run(u"k5_official_submit"_s, noDigest).message(),
              Text::missingField + u"quote_sha256"_s);
    // A 64-character digest that matches no stored quote is refused with the bad-digest text.
    noDigest.insert("quote_sha256"_L1, QString(64, u'A'));
    EXPECT_EQ(run(u"k5_official_submit"_s, noDigest).message(), K5QuoteText::badDigest);
}

// The document opened through a linked folder: the quote keeps the resolved name and the
// submission, named through the link, still matches it.
TEST_F(OfficialCommands, QuoteAndSubmitThroughALinkedFolder) {
    const QString linked = work.filePath(u"linked"_s);
    // The work folder is reached through a link, and the intent is given in lower case.
    ASSERT_TRUE(QFile::link(work.path(), linked));
    const QUuid intent = QUuid::createUuid();
    QJsonObject arguments = quoteArguments(intent);
    arguments.insert("wick_path"_L1, linked + u"/film.wick"_s);
    arguments.insert("intent_id"_L1, intent.toString(QUuid::WithoutBraces).toLower());
    K5OfficialResult<QJsonObject> quoted = quote(arguments);
    ASSERT_TRUE(quoted.ok()) << quoted.message().toStdString();
    // The quote stores the resolved document path, not the linked path it was given.
    EXPECT_EQ(quoted.value().value("wick_path"_L1).toString(), QFileInfo(wick).canonicalFilePath());

    const int before = creates();
    QJsonObject submit{{"wick_path"_L1, linked + u"/film.wick"_s},
                       {"project_id"_L1, arguments.value("project_id"_L1)},
                       {"shot_id"_L1, arguments.value("shot_id"_L1)},
                       {"intent_id"_L1, arguments.value("intent_id"_L1)},
                       {"quote_sha256"_L1, quoted.value().value("quote_sha256"_L1)},
                       {"confirm_charge"_L1, true}};
    K5OfficialResult<QJsonObject> submitted = run(u"k5_official_submit"_s, submit, store.get());
    ASSERT_TRUE(submitted.ok()) << submitted.message().toStdString();
    // Both intent fields in the answer are upper case, whatever case the caller used.
    const QString upper = intent.toString(QUuid::WithoutBraces).toUpper();
    EXPECT_EQ(submitted.value().value("quoted_intent_id"_L1), upper);
    EXPECT_EQ(submitted.value().value("intent_id"_L1), upper);
    EXPECT_EQ(submitted.value().value("phase"_L1), u"queued"_s);
    EXPECT_TRUE(submitted.value().contains("run_id"_L1));
    EXPECT_EQ(submitted.value().value("estimated_charge"_L1), u"¥3.00"_s);
    // Exactly one create reached the official service for this submission.
    EXPECT_EQ(creates(), before + 1);
    // No key in what the tool answers.
    EXPECT_FALSE(QJsonDocument(submitted.value()).toJson().contains(officialStepKey.toUtf8()));
}

// A create call answered with 500 leaves the job without a task id; submitting the same intent
// again is the retry path: never sent twice, and the answer has no "run_id" key at all.
TEST_F(OfficialCommands, AJobWithoutATaskIDAnswersWithoutRunID) {
    const QUuid intent = QUuid::createUuid();
    const QJsonObject arguments = quoteArguments(intent);
    K5OfficialResult<QJsonObject> quoted = quote(arguments);
    ASSERT_TRUE(quoted.ok()) << quoted.message().toStdString();
    // The official fake answers the next create with HTTP 500 and an empty body.
    OfficialFake::shared().script("POST", "/v2/video_generation",
                                  QJsonObject{{"status", 500}, {"raw", "{}"}});
    const int before = creates();
    QJsonObject submit{{"wick_path"_L1, wick},
                       {"project_id"_L1, arguments.value("project_id"_L1)},
                       {"shot_id"_L1, arguments.value("shot_id"_L1)},
                       {"intent_id"_L1, arguments.value("intent_id"_L1)},
                       {"quote_sha256"_L1, quoted.value().value("quote_sha256"_L1)},
                       {"confirm_charge"_L1, true}};
    EXPECT_EQ(run(u"k5_official_submit"_s, submit, store.get()).message(),
              u"MiniMax 官方返回 HTTP 500。"_s);
    // The second submit is answered from the job record with phase "unknown" and a message. No run
    // ID is given and nothing is sent again.
    K5OfficialResult<QJsonObject> again = run(u"k5_official_submit"_s, submit, store.get());
    ASSERT_TRUE(again.ok()) << again.message().toStdString();
    EXPECT_EQ(again.value().value("phase"_L1), u"unknown"_s);
    EXPECT_FALSE(again.value().contains("run_id"_L1));
    EXPECT_TRUE(again.value().contains("message"_L1));
    // Both submits together caused exactly one create.
    EXPECT_EQ(creates(), before + 1);
}
