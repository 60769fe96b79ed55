/*
 * Tests the official request type: the contract check validate() applies to a prompt and a set of
 * choices, the estimate, the JSON form, the pixel-size rule for frames, and the request body built
 * from upload receipts. Two helpers build inputs and requests. Each test then runs a table of rows
 * through one call and compares the result or its message. validate() reports one message per
 * request, so rows aimed at a later rule keep the earlier ones satisfied. The estimate test
 * switches the C and Qt numeric locales to German and restores both at the end.
 */
#include "k5/official/K5OfficialRequest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <gtest/gtest.h>

#include <clocale>

namespace {

// The file is /media/<digest> unless a path is given. The digest is the short string repeated 64 /
// size times, and that division truncates, so a single letter is what yields exactly 64
// characters.
K5OfficialInput officialInput(K5OfficialRole role, const QString &digest, double seconds = 0,
                              const QString &path = QString()) {
    const QString file = path.isEmpty() ? QStringLiteral("/media/") + digest : path;
    return K5OfficialInput{role, QUrl::fromLocalFile(file), digest.repeated(64 / digest.size()),
                           seconds};
}

// With no ratio given, frame modes get adaptive and the other modes 16:9, so each mode's default
// passes the ratio rule. The rest is a 6-second 768P china request.
K5OfficialRequest officialRequest(K5OfficialMode mode, QList<K5OfficialInput> inputs = {},
                                  const QString &ratio = QString()) {
    K5OfficialRequest request;
    request.region = K5OfficialRegion::china;
    request.mode = mode;
    request.resolution = QStringLiteral("768P");
    request.ratio = ratio.isEmpty()
                        ? (K5OfficialModes::usesFrames(mode) ? QStringLiteral("adaptive")
                                                             : QStringLiteral("16:9"))
                        : ratio;
    request.duration = 6;
    request.inputs = std::move(inputs);
    return request;
}

const QString okPrompt = QStringLiteral("一个镜头");

} // namespace

TEST(OfficialRequest, PromptLimitCountsUnicodeScalarsNotUtf16Units) {
    const QString emoji = QString::fromUtf8("😀");        // one scalar, two UTF-16 units
    const QString thumb = QString::fromUtf8("👍🏽"); // two scalars (a modifier)
    // The limit is 7000 Unicode scalars. 7000 emoji are 14000 UTF-16 units and still pass. 3500
    // toned thumbs are exactly 7000 scalars and pass, and one letter more fails.
    const struct {
        QString prompt;
        bool passes;
    } rows[] = {
        {QString(7000, u'a'), true},        {QString(7001, u'a'), false},
        {emoji.repeated(7000), true},       {emoji.repeated(7001), false},
        {thumb.repeated(3500), true},       {thumb.repeated(3500) + u'a', false},
        {QString(6999, u' ') + u'a', true},
    };
    // The last row is 7000 characters including one letter, so it is not blank and sits exactly at
    // the limit.
    const K5OfficialRequest request = officialRequest(K5OfficialMode::text);
    for (const auto &row : rows) {
        const K5OfficialResult<K5Done> checked = request.validate(row.prompt);
        // On failure the row's UTF-16 length is printed.
        EXPECT_EQ(checked.ok(), row.passes) << row.prompt.size();
        if (!row.passes)
            EXPECT_EQ(checked.message(), QStringLiteral("每条官方镜头稿最多 7000 字符。"));
    }
}

TEST(OfficialRequest, ContractRulesInOrder) {
    const QString form = QStringLiteral("请填写提示词，选择 4–15 秒和 768P 或 2K。");
    const QString ratio = QStringLiteral("所选模式不支持此画幅。");
    const QString mixed = QStringLiteral("首尾帧模式不能混合多模态参考。");
    const QString total = QStringLiteral("参考视频、参考音频各自的总时长均不得超过 15 秒。");
    const K5OfficialInput first = officialInput(K5OfficialRole::first, QStringLiteral("a"));
    const K5OfficialInput last = officialInput(K5OfficialRole::last, QStringLiteral("b"));
    const K5OfficialInput image = officialInput(K5OfficialRole::image, QStringLiteral("c"));
    const auto video = [](double s) { return officialInput(K5OfficialRole::video, "d", s); };
    const auto audio = [](double s) { return officialInput(K5OfficialRole::audio, "e", s); };
    struct Row {
        const char *name;
        K5OfficialRequest request;
        QString prompt;
        QString expected; // empty: passes
    };
    // Durations from 4 to 15 pass: 3 and 16 fail with the form message, and 15 passes.
    K5OfficialRequest duration3 = officialRequest(K5OfficialMode::text);
    duration3.duration = 3;
    K5OfficialRequest duration16 = officialRequest(K5OfficialMode::text);
    duration16.duration = 16;
    K5OfficialRequest duration15 = officialRequest(K5OfficialMode::text);
    duration15.duration = 15;
    // Of these resolutions only 768P and 2K are accepted, so 1080P fails the form rule.
    K5OfficialRequest resolution = officialRequest(K5OfficialMode::text);
    resolution.resolution = QStringLiteral("1080P");
    K5OfficialRequest twoK = officialRequest(K5OfficialMode::text);
    twoK.resolution = QStringLiteral("2K");
    // A 30-second request fails the same form rule.
    K5OfficialRequest blankAndLong = officialRequest(K5OfficialMode::text);
    blankAndLong.duration = 30;
    // Nine reference images pass and ten fail.
    const QList<K5OfficialInput> tenImages(10, image);
    const QList<K5OfficialInput> nineImages(9, image);
    // Frames refuse 16:9, and text refuses adaptive and 2:1, while references accept adaptive.
    // Roles must fit the mode: an image in text mode, a first frame in references mode or a last
    // frame in first mode each give the mixed message. Frame counts are checked per role, and
    // validate() accepts [last, first] as well as [first, last].
    const Row rows[] = {
        {"text passes", officialRequest(K5OfficialMode::text), okPrompt, {}},
        {"blank prompt", officialRequest(K5OfficialMode::text), QStringLiteral(" \n\t "), form},
        {"duration 3", duration3, okPrompt, form},
        {"duration 16", duration16, okPrompt, form},
        {"duration 15", duration15, okPrompt, {}},
        {"resolution", resolution, okPrompt, form},
        {"2K", twoK, okPrompt, {}},
        {"duration 30 decoded", blankAndLong, okPrompt, form},
        {"frames 16:9", officialRequest(K5OfficialMode::frames, {first, last}, "16:9"), okPrompt,
         ratio},
        {"text adaptive", officialRequest(K5OfficialMode::text, {}, "adaptive"), okPrompt, ratio},
        {"text odd ratio", officialRequest(K5OfficialMode::text, {}, "2:1"), okPrompt, ratio},
        {"references adaptive",
         officialRequest(K5OfficialMode::references, {image}, "adaptive"),
         okPrompt,
         {}},
        {"text with an image", officialRequest(K5OfficialMode::text, {image}), okPrompt, mixed},
        {"references with a first frame", officialRequest(K5OfficialMode::references, {first}),
         okPrompt, mixed},
        {"first mode with a last frame", officialRequest(K5OfficialMode::first, {last}), okPrompt,
         mixed},
        {"references without inputs", officialRequest(K5OfficialMode::references), okPrompt,
         QStringLiteral("请选择至少一份参考素材。")},
        {"frames first only", officialRequest(K5OfficialMode::frames, {first}), okPrompt,
         QStringLiteral("尾帧图数量不符合要求。")},
        {"frames two firsts", officialRequest(K5OfficialMode::frames, {first, first, last}),
         okPrompt, QStringLiteral("首帧图数量不符合要求。")},
        {"first mode none", officialRequest(K5OfficialMode::first), okPrompt,
         QStringLiteral("首帧图数量不符合要求。")},
        {"last mode passes", officialRequest(K5OfficialMode::last, {last}), okPrompt, {}},
        {"frames [last, first]",
         officialRequest(K5OfficialMode::frames, {last, first}),
         okPrompt,
         {}},
        {"ten images", officialRequest(K5OfficialMode::references, tenImages), okPrompt,
         QStringLiteral("参考图片数量不符合要求。")},
        {"nine images", officialRequest(K5OfficialMode::references, nineImages), okPrompt, {}},
        {"four videos",
         officialRequest(K5OfficialMode::references, {video(2), video(2), video(2), video(2)}),
         okPrompt, QStringLiteral("参考视频数量不符合要求。")},
        {"two videos 8 s", officialRequest(K5OfficialMode::references, {video(8), video(8)}),
         okPrompt, total},
        {"video 8 and audio 8",
         officialRequest(K5OfficialMode::references, {video(8), audio(8)}),
         okPrompt,
         {}},
        {"three videos 5 s",
         officialRequest(K5OfficialMode::references, {video(5), video(5), video(5)}),
         okPrompt,
         {}},
        {"a hair over 15",
         officialRequest(K5OfficialMode::references, {video(7.5), video(7.5000005)}),
         okPrompt,
         {}},
        {"clearly over 15", officialRequest(K5OfficialMode::references, {video(7.5), video(7.51)}),
         okPrompt, total},
        {"video 1.5 s", officialRequest(K5OfficialMode::references, {video(1.5)}), okPrompt, total},
        {"audio 16 s", officialRequest(K5OfficialMode::references, {audio(16)}), okPrompt, total},
        {"audio NaN", officialRequest(K5OfficialMode::references, {audio(std::nan(""))}), okPrompt,
         total},
    };
    // Video and audio are totalled separately, so one 8-second video with 8 seconds of audio
    // passes, and so do three 5-second videos. 7.5 plus 7.5000005 passes while 7.5 plus 7.51
    // fails. A lone 1.5-second video, 16 seconds of audio and a NaN length also give the total
    // message. An empty expected message means the check passed.
    for (const Row &row : rows) {
        const K5OfficialResult<K5Done> checked = row.request.validate(row.prompt);
        EXPECT_EQ(checked.message(), row.expected) << row.name;
    }
}

TEST(OfficialRequest, InputOrderMattersAndContentIgnoresPaths) {
    const K5OfficialInput first = officialInput(K5OfficialRole::first, QStringLiteral("a"));
    const K5OfficialInput last = officialInput(K5OfficialRole::last, QStringLiteral("b"));
    // A frames request keeps its inputs in the given order. Swapping first and last makes the
    // requests unequal and unmatched, and the JSON keeps that order with the wire role names.
    const K5OfficialRequest forward = officialRequest(K5OfficialMode::frames, {first, last});
    const K5OfficialRequest backward = officialRequest(K5OfficialMode::frames, {last, first});
    EXPECT_FALSE(forward == backward);
    EXPECT_FALSE(forward.matchesContent(backward));
    const QJsonArray encoded = forward.toJson().value(QStringLiteral("inputs")).toArray();
    ASSERT_EQ(encoded.size(), 2);
    EXPECT_EQ(encoded[0].toObject().value(QStringLiteral("role")).toString(), "first_frame");
    EXPECT_EQ(encoded[1].toObject().value(QStringLiteral("role")).toString(), "last_frame");

    const K5OfficialInput video = officialInput(K5OfficialRole::video, "c", 4.2, "/a/clip.mp4");
    const K5OfficialInput moved = officialInput(K5OfficialRole::video, "c", 4.3, "/b/other.mov");
    // matchesContent ignores each input's location and clip length (4.2 against 4.3 seconds here),
    // while == does not. A different digest, region or duration breaks the match.
    const K5OfficialRequest here = officialRequest(K5OfficialMode::references, {video});
    const K5OfficialRequest there = officialRequest(K5OfficialMode::references, {moved});
    EXPECT_TRUE(here.matchesContent(there));
    EXPECT_FALSE(here == there);
    K5OfficialRequest otherDigest = there;
    otherDigest.inputs[0].sha256 = QString(64, u'f');
    EXPECT_FALSE(here.matchesContent(otherDigest));
    K5OfficialRequest otherRegion = there;
    otherRegion.region = K5OfficialRegion::international;
    EXPECT_FALSE(here.matchesContent(otherRegion));
    K5OfficialRequest otherLength = there;
    otherLength.duration = 7;
    EXPECT_FALSE(here.matchesContent(otherLength));
}

TEST(OfficialRequest, EstimateByRegionResolutionStillsAndVideoSeconds) {
    const auto images = [](int n) {
        return QList<K5OfficialInput>(n, officialInput(K5OfficialRole::image, "i"));
    };
    // At china 768P each second costs ¥0.50, so 5 s is ¥2.50. Video seconds are rounded up and
    // charged at the same rate: 4 s plus a 4.0 s clip is ¥4.00, while a 4.01 s clip counts as 5
    // and gives ¥4.50. At 2K, 5 s is ¥4.00. Audio and first or last frames add nothing; five
    // stills are free and a sixth adds ¥0.20. 1080P is charged at the 768P rate, so 10 s
    // international is US$0.80.
    const struct {
        const char *name;
        K5OfficialRegion region;
        QString resolution;
        int duration;
        QList<K5OfficialInput> inputs;
        QString expected;
    } rows[] = {
        {"china plain", K5OfficialRegion::china, "768P", 5, {}, QStringLiteral("¥2.50")},
        {"international 2K", K5OfficialRegion::international, "2K", 10,
         images(7) << officialInput(K5OfficialRole::video, "v", 4.2), QStringLiteral("US$2.03")},
        {"4.0 s counts 4",
         K5OfficialRegion::china,
         "768P",
         4,
         {officialInput(K5OfficialRole::video, "v", 4.0)},
         QStringLiteral("¥4.00")},
        {"4.01 s counts 5",
         K5OfficialRegion::china,
         "768P",
         4,
         {officialInput(K5OfficialRole::video, "v", 4.01)},
         QStringLiteral("¥4.50")},
        {"audio adds nothing",
         K5OfficialRegion::china,
         "2K",
         5,
         {officialInput(K5OfficialRole::audio, "a", 9)},
         QStringLiteral("¥4.00")},
        {"frames add nothing",
         K5OfficialRegion::china,
         "768P",
         6,
         {officialInput(K5OfficialRole::first, "f"), officialInput(K5OfficialRole::last, "l")},
         QStringLiteral("¥3.00")},
        {"five stills free", K5OfficialRegion::china, "768P", 6, images(5),
         QStringLiteral("¥3.00")},
        {"sixth still", K5OfficialRegion::china, "768P", 6, images(6), QStringLiteral("¥3.20")},
        {"other resolution at 768P rate",
         K5OfficialRegion::international,
         "1080P",
         10,
         {},
         QStringLiteral("US$0.80")},
    };
    // A comma-decimal locale, in C and in Qt, must not reach the estimate.
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    // The string setlocale returns may be overwritten by the next call, so it is copied here; a
    // null result falls back to C.
    const std::string saved = previous ? previous : "C";
    // Where de_DE.UTF-8 is not installed this call fails and the C locale is left as it was, while
    // the Qt default still changes.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    for (const auto &row : rows) {
        K5OfficialRequest request = officialRequest(K5OfficialMode::references, row.inputs);
        request.region = row.region;
        request.resolution = row.resolution;
        request.duration = row.duration;
        EXPECT_EQ(request.displayedEstimate(), row.expected) << row.name;
    }
    // EXPECT_EQ never returns early, so both locales are always restored here.
    QLocale::setDefault(before);
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(OfficialRequest, JsonRoundTripAndStrictNames) {
    const K5OfficialRequest request = officialRequest(
        K5OfficialMode::references, {officialInput(K5OfficialRole::video, "v", 4.25, "/m/a b.mp4"),
                                     officialInput(K5OfficialRole::audio, "a", 3)});
    // Indented JSON text parsed back must give an equal request, including the 4.25-second length
    // and a path with a space in it.
    const QByteArray bytes = QJsonDocument(request.toJson()).toJson();
    const K5OfficialResult<K5OfficialRequest> decoded =
        K5OfficialRequest::fromJson(QJsonDocument::fromJson(bytes).object());
    ASSERT_TRUE(decoded.ok()) << decoded.message().toStdString();
    EXPECT_EQ(decoded.value(), request);
    // References mode is written as Ref2VA.
    EXPECT_EQ(request.toJson().value(QStringLiteral("mode")).toString(), "Ref2VA");

    // Raw names match exactly: first, China and REF2VA are refused, while first_frame is read.
    EXPECT_FALSE(K5OfficialRoles::fromRawValue(QStringLiteral("first")));
    EXPECT_EQ(K5OfficialRoles::fromRawValue(QStringLiteral("first_frame")), K5OfficialRole::first);
    EXPECT_FALSE(K5OfficialRegions::fromRawValue(QStringLiteral("China")));
    EXPECT_FALSE(K5OfficialModes::fromCode(QStringLiteral("REF2VA")));

    // fromJson accepts a 30-second duration; it is validate() that rejects it, with the form
    // message.
    QJsonObject thirty = request.toJson();
    thirty.insert(QStringLiteral("duration"), 30);
    const K5OfficialResult<K5OfficialRequest> long30 = K5OfficialRequest::fromJson(thirty);
    ASSERT_TRUE(long30.ok());
    EXPECT_EQ(long30.value().validate(okPrompt).message(),
              QStringLiteral("请填写提示词，选择 4–15 秒和 768P 或 2K。"));

    // Each of these six members is required. A fractional duration is refused rather than rounded.
    for (const char *member : {"region", "mode", "resolution", "ratio", "duration", "inputs"}) {
        QJsonObject missing = request.toJson();
        missing.remove(QLatin1String(member));
        EXPECT_FALSE(K5OfficialRequest::fromJson(missing).ok()) << member;
    }
    QJsonObject fractional = request.toJson();
    fractional.insert(QStringLiteral("duration"), 6.5);
    EXPECT_FALSE(K5OfficialRequest::fromJson(fractional).ok());

    // A source whose written form reads as another address is refused.
    const struct {
        const char *source;
        bool readable;
    } sources[] = {{"file:///m/a%20b.mp4", true},
                   {"file:///m/a.mp4#frag", true},
                   {"file:///m/a.mp4#a#b", false},
                   {"f#a#b", false}};
    // Each source replaces that of the first input. An escaped space or a single fragment can be
    // read, but two # marks cannot, with or without a scheme. A source that reads must survive a
    // second round trip unchanged.
    for (const auto &row : sources) {
        QJsonObject odd = request.toJson();
        QJsonArray inputs = odd.value(QStringLiteral("inputs")).toArray();
        QJsonObject input = inputs[0].toObject();
        input.insert(QStringLiteral("source"), QString::fromUtf8(row.source));
        inputs[0] = input;
        odd.insert(QStringLiteral("inputs"), inputs);
        const K5OfficialResult<K5OfficialRequest> read = K5OfficialRequest::fromJson(odd);
        EXPECT_EQ(read.ok(), row.readable) << row.source;
        if (read) {
            const auto again = K5OfficialRequest::fromJson(read.value().toJson());
            EXPECT_TRUE(again.ok() && again.value() == read.value()) << row.source;
        }
    }
}

TEST(OfficialRequest, PixelRuleBoundsAndLabel) {
    // Width and height must each lie between 256 and 5760, and width over height between 0.4 and
    // 2.5. 256×640 is exactly 0.4 and passes, while 256×641 falls below it. 6000×4000 passes the
    // ratio but not the size, and NaN fails.
    const struct {
        double width, height;
        bool passes;
    } rows[] = {{256, 640, true},    {256, 641, false},   {640, 256, true},
                {641, 256, false},   {255, 300, false},   {5760, 5760, true},
                {5761, 5760, false}, {6000, 4000, false}, {std::nan(""), 300, false}};
    for (const auto &row : rows) {
        const K5OfficialResult<K5Done> checked =
            K5OfficialRoles::checkPixelSize(K5OfficialRole::last, row.width, row.height);
        EXPECT_EQ(checked.ok(), row.passes) << row.width << "x" << row.height;
        if (!row.passes)
            EXPECT_EQ(checked.message(),
                      QStringLiteral("尾帧图要求宽高 256–5760 像素，宽高比 0.4–2.5。"));
    }
}

TEST(OfficialBody, ReceiptsMustBeOneToOneHundredTwentyEightAsciiDigits) {
    const QString incomplete = QStringLiteral("官方素材上传回执不完整。");
    // Three inputs, two images and an audio, need exactly three receipts, each made of 1 to 128
    // ASCII digits. A wrong count, a letter, an empty string, full-width digits or a sign all give
    // the incomplete message.
    const K5OfficialRequest request =
        officialRequest(K5OfficialMode::references, {officialInput(K5OfficialRole::image, "a"),
                                                     officialInput(K5OfficialRole::image, "b"),
                                                     officialInput(K5OfficialRole::audio, "c", 3)});
    const struct {
        const char *name;
        QStringList ids;
        bool passes;
    } rows[] = {
        {"three good", {"1", "22", "333"}, true},
        {"128 digits", {QString(128, u'9'), "1", "2"}, true},
        {"129 digits", {QString(129, u'9'), "1", "2"}, false},
        {"two for three", {"1", "2"}, false},
        {"four for three", {"1", "2", "3", "4"}, false},
        {"a letter", {"1", "2a", "3"}, false},
        {"empty", {"1", "", "3"}, false},
        {"full-width digits", {"1", QString::fromUtf8("１２"), "3"}, false},
        {"a sign", {"1", "-2", "3"}, false},
    };
    for (const auto &row : rows) {
        const K5OfficialResult<QJsonObject> body = request.body(okPrompt, row.ids);
        EXPECT_EQ(body.ok(), row.passes) << row.name;
        if (!row.passes)
            EXPECT_EQ(body.message(), incomplete) << row.name;
    }
    // Non-ASCII digits are refused even though Unicode counts them as decimal digits.
    EXPECT_FALSE(K5OfficialRequest::isValidFileID(QString::fromUtf8("١٢٣"))); // Arabic-Indic
}

TEST(OfficialBody, ContentItemsFollowTheInputsAndNumbersStayIntegers) {
    const QString prompt = QStringLiteral("  开场，推近  \n");
    K5OfficialRequest frames =
        officialRequest(K5OfficialMode::frames, {officialInput(K5OfficialRole::first, "a"),
                                                 officialInput(K5OfficialRole::last, "b")});
    frames.duration = 10;
    // Receipts pair with inputs by position: 11 goes to the first frame and 22 to the last.
    const K5OfficialResult<QJsonObject> body = frames.body(prompt, {"11", "22"});
    ASSERT_TRUE(body.ok()) << body.message().toStdString();
    const QJsonObject object = body.value();
    EXPECT_EQ(object.value(QStringLiteral("model")).toString(), K5OfficialRequest::modelID);
    EXPECT_EQ(object.value(QStringLiteral("ratio")).toString(), "adaptive");
    EXPECT_EQ(object.value(QStringLiteral("resolution")).toString(), "768P");
    const QJsonArray content = object.value(QStringLiteral("content")).toArray();
    ASSERT_EQ(content.size(), 3);
    // The prompt goes out as the first content item exactly as given, with its spaces and newline
    // kept.
    EXPECT_EQ(content[0].toObject(), (QJsonObject{{"type", "text"}, {"text", prompt}}));
    EXPECT_EQ(content[1].toObject(),
              (QJsonObject{{"type", "image_url"},
                           {"image_url", QJsonObject{{"url", "mm_file://11"}}},
                           {"role", "first_frame"}}));
    EXPECT_EQ(content[2].toObject().value(QStringLiteral("role")).toString(), "last_frame");
    const QByteArray compact = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // The duration must be serialized as an integer followed by a comma or the closing brace,
    // never as 10.0. No local path from the inputs may appear anywhere in the body.
    EXPECT_TRUE(compact.contains("\"duration\":10,") || compact.contains("\"duration\":10}"))
        << compact.toStdString();
    EXPECT_FALSE(compact.contains("10.0"));
    EXPECT_FALSE(compact.contains("/media/")) << "no local path goes out";

    const K5OfficialRequest mixed =
        officialRequest(K5OfficialMode::references, {officialInput(K5OfficialRole::video, "v", 3),
                                                     officialInput(K5OfficialRole::audio, "a", 3)});
    // Video and audio each get their own item type, and audio carries the reference_audio role.
    // The second item is the video with receipt 5.
    const QJsonArray items = mixed.body(okPrompt, {"5", "6"}).value().value("content").toArray();
    ASSERT_EQ(items.size(), 3);
    EXPECT_EQ(items[1].toObject().value("video_url").toObject().value("url").toString(),
              "mm_file://5");
    EXPECT_EQ(items[2].toObject().value("type").toString(), "audio_url");
    EXPECT_EQ(items[2].toObject().value("role").toString(), "reference_audio");

    // A text request needs no receipts and yields only the text item.
    const K5OfficialResult<QJsonObject> textOnly =
        officialRequest(K5OfficialMode::text).body(okPrompt, {});
    ASSERT_TRUE(textOnly.ok());
    EXPECT_EQ(textOnly.value().value("content").toArray().size(), 1);
    // The contract check comes before the receipts.
    EXPECT_EQ(officialRequest(K5OfficialMode::text).body(QStringLiteral("  "), {"x"}).message(),
              QStringLiteral("请填写提示词，选择 4–15 秒和 768P 或 2K。"));
}
