// What an agent is sent to analyse a reference video (the instruction with the focus, each
// frame's time and JPEG) and how its answer becomes a report and a reusable prompt. The same
// turn against the real fake agent is in K5ACPTest.cpp.
#include "k5/acp/K5ACPReport.h"

#include <QColor>
#include <QImage>
#include <QJsonObject>
#include <QLocale>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

// A small JPEG of one colour, made by the frames' own encoder.
QByteArray reportTestJpeg(const QColor &colour) {
    QImage image(64, 36, QImage::Format_RGB32);
    image.fill(colour);
    return K5AnalysisFrames::jpeg(image);
}

} // namespace

TEST(K5ACPReport, RepliesAreReadAsTheAskedForObjectOrKeptWhole) {
    const QString object = uR"({"report": "街道，人物走过。", "prompt": "清晨的街道"})"_s;
    const QString parsed = u"街道，人物走过。\n\n可复用提示词\n清晨的街道"_s;
    struct Row {
        const char *name;
        QString reply;
        QString text; // empty: the reply exactly as received
        QString prompt;
    };
    const QList<Row> rows{
        {"plain object", object, parsed, u"清晨的街道"_s},
        {"object with spacing around", u"\n  "_s + object + u" \n"_s, parsed, u"清晨的街道"_s},
        {"fence tagged json", u"```json\n"_s + object + u"\n```"_s, parsed, u"清晨的街道"_s},
        {"untagged fence with spacing around", u" \n```\n"_s + object + u"\n```\n"_s, parsed,
         u"清晨的街道"_s},
        {"fence whose lines end in CRLF", u"```json\r\n"_s + object + u"\r\n```"_s, {}, {}},
        {"fence without a line feed", u"```"_s + object + u"```"_s, {}, {}},
        {"bare fences", u"```\n```"_s, {}, {}},
        {"text before the object", u"好的，结果如下："_s + object, {}, {}},
        {"empty prompt", uR"({"report": "街道", "prompt": ""})"_s, {}, {}},
        {"empty report", uR"({"report": "", "prompt": "清晨"})"_s, {}, {}},
        {"report not a string", uR"({"report": ["街道"], "prompt": "清晨"})"_s, {}, {}},
        {"prompt missing", uR"({"report": "街道"})"_s, {}, {}},
        {"an array", u"[1, 2]"_s, {}, {}},
        {"untrimmed prose", u"  画面里有一条街。\n\t"_s, {}, {}},
    };
    for (const Row &row : rows) {
        const K5ACPReport report(row.reply);
        EXPECT_EQ(report.text, row.text.isEmpty() ? row.reply : row.text) << row.name;
        EXPECT_EQ(report.prompt, row.prompt) << row.name;
    }
}

TEST(K5ACPReport, ItemsAreTheInstructionWithTheFocusThenEachFramesTimeAndJpeg) {
    const QList<K5AnalysisFrame> frames{{0.5, reportTestJpeg(Qt::red)},
                                        {1.25, reportTestJpeg(Qt::green)},
                                        {2.5, reportTestJpeg(Qt::blue)}};
    const QStringList labels{u"0.500 s"_s, u"1.250 s"_s, u"2.500 s"_s};
    // A locale that writes a decimal comma must not change the labels.
    for (const QLocale &locale : {QLocale::c(), QLocale(QLocale::German, QLocale::Germany)}) {
        const QLocale saved;
        QLocale::setDefault(locale);
        const QJsonArray items = K5ACPAnalysis::items(frames, u"人物动作"_s);
        QLocale::setDefault(saved);
        const std::string name = locale.name().toStdString();

        ASSERT_EQ(items.size(), 1 + 2 * frames.size()) << name;
        EXPECT_EQ(items[0].toObject(),
                  (QJsonObject{{"type"_L1, "text"_L1},
                               {"text"_L1, K5ACPAnalysis::instruction + u"人物动作"_s}}))
            << name;
        for (int i = 0; i < int(frames.size()); ++i) {
            EXPECT_EQ(items[1 + 2 * i].toObject(),
                      (QJsonObject{{"type"_L1, "text"_L1}, {"text"_L1, labels[i]}}))
                << name;
            const QJsonObject image = items[2 + 2 * i].toObject();
            EXPECT_EQ(image.keys(), (QStringList{u"data"_s, u"mimeType"_s, u"type"_s})) << name;
            EXPECT_EQ(image.value("type"_L1).toString(), u"image"_s) << name;
            EXPECT_EQ(image.value("mimeType"_L1).toString(), u"image/jpeg"_s) << name;
            const QString data = image.value("data"_L1).toString();
            EXPECT_FALSE(data.contains(u'\n')) << name;
            EXPECT_EQ(
                QByteArray::fromBase64(data.toLatin1(), QByteArray::AbortOnBase64DecodingErrors),
                frames[i].jpeg)
                << name;
        }
    }
}

TEST(K5ACPReport, TheFocusIsCutAtTwoThousandUserPerceivedCharacters) {
    // The instruction is the fixed text, 276 bytes in UTF-8, ending in the focus label.
    EXPECT_EQ(K5ACPAnalysis::instruction.toUtf8().size(), 276);
    const QString emoji = u"😀"_s;          // two UTF-16 units, one character
    const QString accented = u"e\u0301"_s; // a letter and a combining mark, one character
    const QString first = emoji.repeated(1250) + accented.repeated(750);
    struct Row {
        const char *name;
        QString focus;
        QString sent;
    };
    const QList<Row> rows{
        {"empty", {}, {}},
        {"2,000 characters", first, first},
        {"2,500 characters", first + accented.repeated(250) + emoji.repeated(250), first},
        {"short", u"人物动作"_s, u"人物动作"_s},
    };
    for (const Row &row : rows) {
        const QString text = K5ACPAnalysis::items({{0.5, "jpeg"}}, row.focus)[0]
                                 .toObject()
                                 .value("text"_L1)
                                 .toString();
        EXPECT_EQ(text, K5ACPAnalysis::instruction + row.sent) << row.name;
        EXPECT_TRUE(text.startsWith(K5ACPAnalysis::instruction)) << row.name;
    }
    EXPECT_TRUE(K5ACPAnalysis::instruction.endsWith(u"用户关注："_s));
    EXPECT_EQ(K5ACPAnalysis::graphemePrefix(u"ab"_s, 0), QString());
}
