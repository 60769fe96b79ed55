// The check of a recipe request against its version, and requests built from a generation
// tool's arguments.
#include "K5OrloMedia.h"

#include "k5/orlo/K5OrloCheck.h"

#include <QJsonArray>

#include <cmath>
#include <limits>

namespace {

// Builds a request with the fields the default test workflow accepts, so each table row departs
// from it in one way only. The rows show that 4 through 10 seconds and the 16:9 ratio fit, while
// 3, 11 and 1:1 do not. Inputs are moved in, so the request owns the list it is given.
K5OrloRequest orloRequest(K5OrloMode mode, QList<K5OrloAttachment> inputs = {},
                          qint64 seconds = 6) {
    K5OrloRequest request;
    request.workflowID = u"wf-test"_s;
    request.version = u"1.0.0"_s;
    request.mode = mode;
    request.duration = seconds;
    request.ratio = u"16:9"_s;
    request.inputs = std::move(inputs);
    return request;
}

// One row of the validation table, read by the loop at the end of the test.
struct ValidateCase {
    const char *name;
    K5OrloRequest request;
    std::optional<K5OrloWorkflow> workflow; // the test version when none
    QString sentence;                       // empty: the request fits
};

} // namespace

// Each row runs validate against one workflow and compares the returned message. One sentence per
// row therefore pins both which check fires and its exact wording, and an empty message means the
// request was accepted.
TEST(K5OrloValidate, RequestsAgainstTheirVersion) {
    const auto image = k5OrloInput(K5OrloRole::images, 1024, 1024);
    const auto first = k5OrloInput(K5OrloRole::first, 1280, 720);
    // These two videos bracket the 16-second video total the sentence names: 8 + 8 = 16 passes, so
    // the cap is inclusive, while 8 + 8.004 = 16.004 is refused.
    const auto video8 = k5OrloInput(K5OrloRole::video, 1280, 720, 8);
    const auto video8Longer = k5OrloInput(K5OrloRole::video, 1280, 720, 8.004);
    // A sound with no picture size; its zero width is what the wideSound workflow's minimum width
    // of 64 refuses.
    const auto sound = k5OrloInput(K5OrloRole::audio, 0, 0, 3);
    // Several rows share these two sentences. One is for a version, mode or parameter the workflow
    // does not offer; the other is for inputs whose roles do not match the chosen mode.
    const QString stale = u"此配方版本、模式或参数已不可用，请重新选择。"_s;
    const QString roles = u"素材角色与选中的模式不匹配。"_s;

    // Each variant workflow is the default with one change, so a row that fails on it can be
    // traced to that change alone.
    K5OrloWorkflow total3 = k5OrloWorkflow();
    total3.totalItems = 3;
    K5OrloWorkflow wideSound = k5OrloWorkflow();
    wideSound.mediaSlots[K5OrloRole::audio].limits.insert(u"minimum_width"_s, 64);
    K5OrloWorkflow noVideo = k5OrloWorkflow();
    noVideo.mediaSlots.remove(K5OrloRole::video);
    K5OrloWorkflow smallPictures = k5OrloWorkflow();
    // Pixels are width times height. 1001 × 1000 = 1,001,000 exceeds the 1e6 limit, while 1000 ×
    // 1000 = 1,000,000 equals it and passes, so the maximum is inclusive; both heights clear the
    // minimum of 100.
    smallPictures.mediaSlots[K5OrloRole::images].limits = {{u"maximum_pixels"_s, 1e6},
                                                           {u"minimum_height"_s, 100}};
    K5OrloWorkflow otherVersion = k5OrloWorkflow();
    otherVersion.version = u"1.0.1"_s;
    // A text request whose only difference is a ratio the workflow does not offer; it must get the
    // stale sentence.
    K5OrloRequest wrongRatio = orloRequest(K5OrloMode::text);
    wrongRatio.ratio = u"1:1"_s;
    // A NaN length is neither greater nor less than any limit. The "sound of unknown length" row
    // expects it refused with the media sentence rather than slipping past every comparison.
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // The per-role count sentences give the slot's minimum and maximum, as "1–1" for a required
    // frame and "0–4" for pictures. "total of three" sends four items against totalItems 3.
    // "optional pictures left empty" shows that a slot with a minimum of zero may be skipped while
    // another role is filled.
    const QList<ValidateCase> cases{
        {"shortest", orloRequest(K5OrloMode::text, {}, 4), {}, {}},
        {"longest", orloRequest(K5OrloMode::text, {}, 10), {}, {}},
        {"too short", orloRequest(K5OrloMode::text, {}, 3), {}, stale},
        {"too long", orloRequest(K5OrloMode::text, {}, 11), {}, stale},
        {"ratio not offered", wrongRatio, {}, stale},
        {"other version", orloRequest(K5OrloMode::text), otherVersion, stale},
        {"first mode without a first frame",
         orloRequest(K5OrloMode::first),
         {},
         u"首帧需要 1–1 份。"_s},
        {"frames without a last frame",
         orloRequest(K5OrloMode::frames, {first}),
         {},
         u"尾帧需要 1–1 份。"_s},
        {"first mode with its frame", orloRequest(K5OrloMode::first, {first}), {}, {}},
        {"references without media", orloRequest(K5OrloMode::references), {}, roles},
        {"text with a picture", orloRequest(K5OrloMode::text, {image}), {}, roles},
        {"role without a slot", orloRequest(K5OrloMode::references, {video8}), noVideo, roles},
        {"optional pictures left empty", orloRequest(K5OrloMode::references, {sound}), {}, {}},
        {"five pictures",
         orloRequest(K5OrloMode::references, {image, image, image, image, image}),
         {},
         u"参考图需要 0–4 份。"_s},
        {"total of three", orloRequest(K5OrloMode::references, {image, image, video8, sound}),
         total3, u"配方的参考素材合计最多 3 份。"_s},
        {"8 s + 8 s against 16 s", orloRequest(K5OrloMode::references, {video8, video8}), {}, {}},
        {"a few ms over 16 s",
         orloRequest(K5OrloMode::references, {video8, video8Longer}),
         {},
         u"参考视频合计不能超过 16.0 秒。"_s},
        {"sound under a minimum width", orloRequest(K5OrloMode::references, {sound}), wideSound,
         u"参考音频的像素或时长不符合当前配方。"_s},
        {"picture of too many pixels",
         orloRequest(K5OrloMode::references, {k5OrloInput(K5OrloRole::images, 1001, 1000)}),
         smallPictures, u"参考图的像素或时长不符合当前配方。"_s},
        {"picture within the pixels",
         orloRequest(K5OrloMode::references, {k5OrloInput(K5OrloRole::images, 1000, 1000)}),
         smallPictures,
         {}},
        {"sound of unknown length",
         orloRequest(K5OrloMode::references, {k5OrloInput(K5OrloRole::audio, 0, 0, nan)}),
         {},
         u"参考音频的像素或时长不符合当前配方。"_s},
    };
    // value_or supplies the default workflow for rows that name none. Strings are compared as
    // std::string so that a failing row prints readable text, tagged with its name.
    for (const ValidateCase &c : cases) {
        const K5Result<K5Done> result =
            K5OrloCheck::validate(c.request, c.workflow.value_or(k5OrloWorkflow()));
        EXPECT_EQ(result.message().toStdString(), c.sentence.toStdString()) << c.name;
    }
}

// secondsText always keeps one decimal, the form "16.0" takes in the video-total sentence above.
TEST(K5OrloValidate, SecondsAsTheSentencesShowThem) {
    EXPECT_EQ(K5OrloCheck::secondsText(16), u"16.0"_s);
    EXPECT_EQ(K5OrloCheck::secondsText(15.5), u"15.5"_s);
    EXPECT_EQ(K5OrloCheck::secondsText(0.1), u"0.1"_s);
}

namespace {

// Builds the generation tool's JSON arguments around a default text-mode request. Passing an
// undefined duration leaves the key out, so absence is tested apart from a wrong value.
QJsonObject orloArguments(const QJsonValue &duration, const QJsonArray &material = {},
                          const QString &mode = u"T2VA"_s) {
    QJsonObject arguments{{u"workflow_id"_s, u"wf-test"_s},
                          {u"workflow_version"_s, u"1.0.0"_s},
                          {u"mode"_s, mode},
                          {u"aspect_ratio"_s, u"16:9"_s},
                          {u"materials"_s, material}};
    if (!duration.isUndefined())
        arguments.insert(u"duration"_s, duration);
    return arguments;
}

// A material entry with exactly the role and path keys; the "an extra key" row adds a third key to
// show that any other key is refused.
QJsonObject orloMaterial(const QString &role, const QString &path) {
    return {{u"role"_s, role}, {u"path"_s, path}};
}

} // namespace

TEST(K5OrloValidate, ToolArguments) {
    // The temporary directory and its picture are removed when the test ends; the 320 × 240 size
    // is what the probe at the end must read back.
    QTemporaryDir dir;
    const QString picture = dir.filePath(u"ref.png"_s);
    ASSERT_TRUE(k5Picture(picture, 320, 240));
    // A missing file would fail with a file error if it were read, so these prove that the
    // shape is checked before any file is.
    const QString missing = dir.filePath(u"missing.png"_s);
    // argumentsWrong covers the top-level fields checked against the workflow version. shape
    // covers material entries whose role the mode does not take or whose path is not a local
    // absolute one.
    const QString argumentsWrong = u"模式、时长、画幅或素材与选定的工作流版本不符。"_s;
    const QString shape = u"请为当前模式提供目录中列出的素材角色及本地绝对路径。"_s;
    QJsonObject extraKey = orloMaterial(u"reference_images"_s, picture);
    extraKey.insert(u"label"_s, u"x"_s);
    // noMaterial and otherRecipe each change one top-level field of an otherwise valid set.
    QJsonObject noMaterial = orloArguments(5);
    noMaterial.remove(u"materials"_s);
    QJsonObject otherRecipe = orloArguments(5);
    otherRecipe.insert(u"workflow_id"_s, u"wf-other"_s);
    QJsonArray five;
    for (int i = 0; i < 5; ++i)
        five.append(orloMaterial(u"reference_images"_s, missing));
    // fourAtMost keeps only the pictures slot, and roomy raises the total to 9. The same five
    // missing pictures then draw the whole-recipe count sentence on fourAtMost and the per-role
    // sentence on roomy; both rows fail without opening a file, so counts come before files.
    K5OrloWorkflow fourAtMost = k5OrloWorkflow();
    fourAtMost.mediaSlots = {{K5OrloRole::images, {K5OrloRole::images, u"参考图"_s, 0, 4, {}}}};
    K5OrloWorkflow roomy = k5OrloWorkflow();
    roomy.totalItems = 9;

    struct Case {
        const char *name;
        QJsonObject arguments;
        std::optional<K5OrloWorkflow> workflow;
        QString sentence;
    };
    // Duration must be a whole JSON number within the range. 5.0 passes as 5, while 5.5, a
    // boolean, the string "5", an absent key, 12 and 1e300 all get the same sentence and are not
    // rounded, coerced or overflowed. In two shape rows the faulty entry follows a good entry
    // whose file is missing, so the shape check must reach it before any file is opened.
    const QList<Case> cases{
        {"5.0 is 5", orloArguments(5.0), {}, {}},
        {"5.5", orloArguments(5.5), {}, argumentsWrong},
        {"a boolean", orloArguments(true), {}, argumentsWrong},
        {"a numeric string", orloArguments(u"5"_s), {}, argumentsWrong},
        {"no duration", orloArguments(QJsonValue::Undefined), {}, argumentsWrong},
        {"outside the range", orloArguments(12), {}, argumentsWrong},
        {"1e300", orloArguments(1e300), {}, argumentsWrong},
        {"no material", noMaterial, {}, argumentsWrong},
        {"other recipe", otherRecipe, {}, argumentsWrong},
        {"unknown mode", orloArguments(5, {}, u"X2VA"_s), {}, argumentsWrong},
        {"material not objects", orloArguments(5, QJsonArray{1}), {}, argumentsWrong},
        {"an extra key",
         orloArguments(5, {orloMaterial(u"reference_images"_s, missing), extraKey}, u"Ref2VA"_s),
         {},
         shape},
        {"a relative path",
         orloArguments(5,
                       {orloMaterial(u"reference_images"_s, missing),
                        orloMaterial(u"reference_images"_s, u"ref.png"_s)},
                       u"Ref2VA"_s),
         {},
         shape},
        {"a role the mode does not take",
         orloArguments(5, {orloMaterial(u"first_frame"_s, missing)}, u"Ref2VA"_s),
         {},
         shape},
        {"five against four", orloArguments(5, five, u"Ref2VA"_s), fourAtMost,
         u"素材数量超出此配方限制。"_s},
        {"five pictures for four places", orloArguments(5, five, u"Ref2VA"_s), roomy,
         u"参考图素材过多。"_s},
        {"a missing file is the platform's error",
         orloArguments(5, {orloMaterial(u"reference_images"_s, missing)}, u"Ref2VA"_s),
         {},
         u"The file “missing.png” couldn’t be opened: No such file or directory"_s},
    };
    // k5Wait runs the coroutine to its end. Every accepted row uses a duration of 5, so a success
    // must carry that value.
    for (const Case &c : cases) {
        const K5Result<K5OrloRequest> result =
            k5Wait(K5OrloCheck::fromArguments(c.arguments, c.workflow.value_or(k5OrloWorkflow())));
        EXPECT_EQ(result.message().toStdString(), c.sentence.toStdString()) << c.name;
        if (result)
            EXPECT_EQ(result.value().duration, 5) << c.name;
    }

    // One full pass over a real file: the probe reads the picture's size from disk, and the mode
    // string Ref2VA comes back as the references mode.
    const K5Result<K5OrloRequest> probed = k5Wait(K5OrloCheck::fromArguments(
        orloArguments(6, {orloMaterial(u"reference_images"_s, picture)}, u"Ref2VA"_s),
        k5OrloWorkflow()));
    ASSERT_TRUE(probed) << probed.message().toStdString();
    ASSERT_EQ(probed.value().inputs.size(), 1);
    EXPECT_EQ(probed.value().inputs[0].width, 320);
    EXPECT_EQ(probed.value().inputs[0].height, 240);
    EXPECT_EQ(probed.value().mode, K5OrloMode::references);
    EXPECT_EQ(probed.value().ratio, u"16:9"_s);
}
