/*
 * Checks the K5REABook builders that turn a K5REAReport into a Markdown handbook, WebVTT captions,
 * a VIDEO.md index folder and a JSON report. Two helpers build a report of back-to-back two-second
 * shots that share the same prompt, keyframe path, OCR status and no-audio level, so each test
 * only changes the fields it checks. The text tests call the formatting functions directly and
 * compare exact strings. The file tests write into a QTemporaryDir and read the results back
 * through readText. NaN values are used to show that the JSON writers return a failed outcome
 * instead of output.
 */
#include "k5/rea/K5REAHandbook.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Gives the record a fresh id and the given span. requestedTime is the midpoint and decodedTime
// copies it, so 0 and 2 give 1.0. The prompt has a second line starting with "#", which lets the
// handbook test see heading escaping. OCR "unavailable" and the no-audio-track level fix the first
// and last evidence lines.
K5REARecord handbookRecord(const QString &title, double start, double end) {
    K5REARecord r;
    r.shot = {QUuid::createUuid(),   start,         end,         title, u"保留"_s, u"替换"_s,
              u"第一行\n# 第二行"_s, u"本地模板"_s, std::nullopt};
    r.keyframeFile = u"frames/shot-001.jpg"_s;
    r.requestedTime = (start + end) / 2;
    r.decodedTime = r.requestedTime;
    r.keyframeOCR.status = u"unavailable"_s;
    r.audio = K5PCMLevel(u"no_audio_track"_s);
    // No method is passed, so the generic two-step list is used (see ProductionStepsByMethod).
    r.suggestedProductionSteps = K5REABook::productionSteps(std::nullopt);
    return r;
}

// Shot i spans [2i, 2i+2], so the duration is shots * 2. For example, 11 shots give a 22-second
// source whose last shot runs 20–22, as VideoIndexFolder expects. Titles count from 1.
K5REAReport handbookReport(int shots) {
    K5REAReport report;
    report.sourceName = u"ref.mp4"_s;
    report.duration = shots * 2.0;
    // A 64-character digest. VideoIndexFolder expects the index name to be "k5-" followed by its
    // first twelve characters.
    report.sourceSHA256 = QString(64, u'a');
    report.width = 320;
    report.height = 240;
    report.timedTextStatus = u"no_text_tracks"_s;
    report.nativeSamplingStep = 0.2;
    for (int i = 0; i < shots; ++i)
        report.records.append(handbookRecord(u"镜头 %1"_s.arg(i + 1), i * 2.0, i * 2.0 + 2));
    return report;
}

// Returns an empty string when the file cannot be opened, so a missing file fails the later
// contains checks instead of aborting the test.
QString readText(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

} // namespace

// An empty input becomes the placeholder text. Markdown punctuation gets a backslash, "<" and "&"
// become entities, and a lone backslash is doubled.
TEST(K5REAHandbookText, EscapingAndSingleLines) {
    const std::pair<QString, QString> cases[] = {
        {QString(), u"未填写"_s},
        {u"50% off *now*"_s, u"50% off \\*now\\*"_s},
        {u"a<b & c"_s, u"a&lt;b &amp; c"_s},
        {u"a\\b"_s, u"a\\\\b"_s},
        {u"A|B [test] #1 !`_"_s, u"A\\|B \\[test\\] \\#1 \\!\\`\\_"_s},
    };
    for (const auto &[in, out] : cases)
        EXPECT_EQ(K5REABook::escapeMarkdown(in), out) << in.toStdString();
    // escapeLine turns each of \r and \n into a space and escapes a leading "#". So "a\n# b\r\nc"
    // becomes "a \# b  c", with two spaces where the CRLF was.
    EXPECT_EQ(K5REABook::escapeLine(u"a\n# b\r\nc"_s), u"a \\# b  c"_s);
    // fixed formats with exactly the given number of decimals. 2.0004 at three places gives
    // "2.000", and 65.25 at six places is padded with zeros.
    EXPECT_EQ(K5REABook::fixed(2.0004, 3), u"2.000"_s);
    EXPECT_EQ(K5REABook::fixed(-0.25, 1), u"-0.2"_s) << "ties to even, as printf";
    EXPECT_EQ(K5REABook::fixed(65.25, 6), u"65.250000"_s);
}

// soundCueLines reads only the record's REA finding, so a record without one gives no lines.
TEST(K5REAHandbookText, SoundCueLines) {
    K5REARecord r = handbookRecord(u"t"_s, 0, 2);
    EXPECT_TRUE(K5REABook::soundCueLines(r).isEmpty()) << "no finding";
    K5REAFinding f;
    f.soundCues = QList<K5REASoundCue>{{0.5, u"t"_s, u"鼓点"_s, u"low"_s},
                                       {1.25, u"t"_s, u"a\nb"_s, u"low"_s}};
    const QString noTransient = u"音效线索：混音中未检出明显独立瞬态，请回听确认。"_s;
    struct Case {
        std::optional<QString> status;
        bool cues;
        QStringList lines;
    };
    const QString first = u"疑似音效（低置信，需回听）：0.500 秒，鼓点。"_s;
    const QString second = u"疑似音效（低置信，需回听）：1.250 秒，a b。"_s;
    // The status chooses the lines. None gives nothing even when cues exist. "no_track" gives one
    // line and ignores the cues. "partial" lists the cues, then a partial-measurement line.
    // "measured" lists the cues, or gives the no-transient line when there are none. Cue times use
    // three decimals, and a newline in a cue's text becomes a space.
    const Case cases[] = {
        {std::nullopt, true, {}},
        {u"no_track"_s, true, {u"音效线索：源片没有音轨。"_s}},
        {u"partial"_s, true, {first, second, u"音效线索：部分声音时段无法测量。"_s}},
        {u"partial"_s, false, {u"音效线索：部分声音时段无法测量。"_s}},
        {u"measured"_s, false, {noTransient}},
        {u"measured"_s, true, {first, second}},
    };
    for (const Case &c : cases) {
        // Each case works on its own copy, so resetting soundCues in one case does not reach the
        // next.
        K5REAFinding with = f;
        with.soundCueStatus = c.status;
        if (!c.cues)
            with.soundCues.reset();
        r.rea = with;
        EXPECT_EQ(K5REABook::soundCueLines(r), c.lines) << c.status.value_or(u"-"_s).toStdString();
    }
}

// evidenceLines gives three lines in a fixed order: sound, source subtitles, keyframe OCR.
TEST(K5REAHandbookText, EvidenceLines) {
    K5REARecord r = handbookRecord(u"t"_s, 0, 2);
    r.decodedTime = 1.04;
    EXPECT_EQ(K5REABook::evidenceLines(r),
              (QStringList{u"声音：无音轨。"_s, u"源字幕：此段未提取到已支持的文字字幕。"_s,
                           u"关键帧 OCR：本机识别不可用。"_s}));
    r.keyframeOCR.status = u"measured"_s;
    // Once OCR is "measured" but holds no lines, the OCR line names the decoded time 1.04,
    // formatted as "1.040".
    EXPECT_EQ(K5REABook::evidenceLines(r)[2], u"关键帧 OCR：1.040 秒样本未识别出文字。"_s);
    r.keyframeOCR.lines = {
        {u"SALE"_s, 0.9f, 0, 0, 1, 1}, {u"50%"_s, 0.9f, 0, 0, 1, 1}, {QString(), 0.1f, 0, 0, 1, 1}};
    // An authored cue adds its span, at three decimals, to the subtitle line, and its newline
    // becomes a space.
    r.authoredCues = {{0, 0.5, 1.5, u"你好\n世界"_s}};
    const QStringList lines = K5REABook::evidenceLines(r);
    EXPECT_EQ(lines[1], u"源字幕（0.500–1.500 秒）：你好 世界"_s);
    EXPECT_EQ(lines[2], u"关键帧 OCR（1.040 秒，仅本帧）：SALE / 50% / 未填写"_s);
}

// productionSteps always returns two steps, and only the second depends on the method. The Chinese
// labels and the lowercase codes map to the same step. "Live_action", with a capital L, and a
// missing method both fall to the generic step.
TEST(K5REAHandbookText, ProductionStepsByMethod) {
    const QString live = u"先排练动作，再按该段时长拍摄并对齐入点和出点。"_s;
    const QString ai = u"生成候选后，对照关键帧检查主体一致性、动作与切点。"_s;
    const QString code = u"在可编辑图层上设置位置与动画时码，对照原片预览后导出。"_s;
    const QString anim = u"按审定时长设置动作关键帧，预览后再渲染。"_s;
    const QString other = u"按已审镜头稿试制，再比对入点、动作节奏和出点。"_s;
    const std::pair<std::optional<QString>, QString> cases[] = {
        {u"实拍"_s, live},        {u"film_footage"_s, live}, {u"AI 生成"_s, ai},
        {u"avatar"_s, ai},        {u"static_hold"_s, code},  {u"代码／模板"_s, code},
        {u"stop_motion"_s, anim}, {u"3D／动画"_s, anim},     {u"Live_action"_s, other},
        {std::nullopt, other},
    };
    for (const auto &[method, step] : cases) {
        const QStringList steps = K5REABook::productionSteps(method);
        ASSERT_EQ(steps.size(), 2);
        EXPECT_EQ(steps[1], step) << method.value_or(u"-"_s).toStdString();
    }
}

// The first record has an empty title and no finding. The second has a multi-line title and a
// finding with 16 measured frames and no frame-difference or colour figures, so the "measured"
// line shows 0 differences and an unknown colour count.
TEST(K5REAHandbookText, HandbookMarkdown) {
    K5REAReport report = handbookReport(2);
    report.records[0].shot.title.clear();
    report.records[1].shot.title = u"a\n# b"_s;
    K5REAFinding f;
    f.id = report.records[1].shot.id;
    f.label = u"实拍"_s;
    f.code = u"live_action"_s;
    f.measuredFrames = 16;
    f.evidence = QStringList{u"第一条"_s};
    report.records[1].rea = f;
    const QString text = K5REABook::handbookMarkdown(report);
    const QStringList lines = text.split(u'\n');
    EXPECT_EQ(lines[0], u"# 参考广告制作手册"_s);
    // An empty title becomes the placeholder in the numbered heading. The newline and "#" in the
    // other title are escaped so that it stays on its own "## " line.
    EXPECT_TRUE(lines.contains(u"## 1. 未填写"_s));
    EXPECT_TRUE(lines.contains(u"## 2. a \\# b"_s)) << "a title never makes a heading";
    EXPECT_TRUE(lines.contains(u"- 来源推断：未测量或当前段落有效帧不足。"_s));
    EXPECT_TRUE(lines.contains(u"- REA 本地规则：制作方式推断：实拍（待审）。"_s));
    EXPECT_TRUE(
        lines.contains(u"- 实测：16 张空间样本、0 个相邻帧差，覆盖画面 95% 的量化颜色数 未知。"_s));
    EXPECT_TRUE(lines.contains(u"  - 第一条"_s));
    EXPECT_TRUE(lines.contains(u"第一行"_s) && lines.contains(u"\\# 第二行"_s))
        << "the prompt keeps its lines, escaped";
    // Only the document title may start with "# ". Any escaped title or prompt line would fail
    // here.
    for (const QString &line : lines)
        EXPECT_FALSE(line.startsWith(u"# "_s) && line != lines[0]) << line.toStdString();
    // The core's revision stands alone: no address claims a public page holds it.
    EXPECT_TRUE(text.endsWith(u"\n本地规则来源：REA-Video 固定版本 `"_s +
                              K5REABook::pinnedRevision() +
                              u"`（随 lumo-k5 附带的本地核心的文件摘要）。\n"_s));
    EXPECT_FALSE(text.contains(u"](http"_s));
    EXPECT_TRUE(lines.contains(
        u"本次导出原生关键帧、本地文字与声音证据、导演稿与人工标记。REA 视觉规则未运行。"_s));
}

// captionText turns CRLF into LF, drops blank and whitespace-only lines, and writes "-->", "&",
// "<" and ">" as entities. Text made only of whitespace ends up empty.
TEST(K5REAHandbookText, CaptionTextsAndOrder) {
    const std::pair<QString, QString> texts[] = {
        {u"one\r\ntwo"_s, u"one\ntwo"_s},
        {u"\n\nline\n\n\nnext\n"_s, u"line\nnext"_s},
        {u"a --> b & <c>"_s, u"a --&gt; b &amp; &lt;c&gt;"_s},
        {u" \n \n"_s, QString()},
        {u"x\n   \ny"_s, u"x\ny"_s},
    };
    for (const auto &[in, out] : texts)
        EXPECT_EQ(K5REABook::captionText(in), out) << in.toStdString();
    K5REAReport report = handbookReport(2);
    const K5TextCue spanning{0, 1.0, 3.0, u"跨切点"_s};
    // Record 0 has the spanning cue and two cues at 0.5–0.9 on tracks 1 and 0. Record 1 repeats
    // the spanning cue and adds a blank one. captionCues yields a, b, the spanning cue once, then
    // the blank cue: four in all, ordered by start and then by track.
    report.records[0].authoredCues = {spanning, {1, 0.5, 0.9, u"b"_s}, {0, 0.5, 0.9, u"a"_s}};
    report.records[1].authoredCues = {spanning, {0, 3.5, 3.9, u"\n"_s}};
    const QList<K5TextCue> cues = K5REABook::captionCues(report);
    ASSERT_EQ(cues.size(), 4);
    EXPECT_EQ(cues[0].text, u"a"_s) << "the lower track first";
    EXPECT_EQ(cues[2], spanning);
    // The file begins with a "WEBVTT" line, and each cue gets an hh:mm:ss.mmm pair. A cue whose
    // cleaned text is empty is skipped here, even though captionCues kept it.
    EXPECT_EQ(K5REABook::captionsFile(cues),
              u"WEBVTT\n\n00:00:00.500 --> 00:00:00.900\na\n\n00:00:00.500 --> 00:00:00.900\nb\n\n"
              "00:00:01.000 --> 00:00:03.000\n跨切点\n"_s)
        << "an empty cue is left out";
    // When no cue has text, the result is an empty string rather than a bare header.
    EXPECT_TRUE(K5REABook::captionsFile({{0, 1, 2, u"\n"_s}}).isEmpty());
}

// The index file is compact JSON front matter between "---" lines, with the keys sorted ("b" is
// given first but "a" is written first), followed by the body unchanged.
TEST(K5REAHandbookFiles, IndexFileAndTokens) {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"VIDEO.md"_s);
    ASSERT_TRUE(
        K5REABook::writeIndexFile(path, {{"b"_L1, 1}, {"a"_L1, u"x/y"_s}}, u"\n\nText\n"_s).ok());
    EXPECT_EQ(readText(path), u"---\n{\"a\":\"x/y\",\"b\":1}\n---\n\nText\n"_s);
    // A ten-character text counts as 3 tokens and an empty one as 1, so the count is never 0.
    EXPECT_EQ(K5REABook::tokensOf(u"0123456789"_s), 3);
    EXPECT_EQ(K5REABook::tokensOf(QString()), 1);
    // NaN cannot be encoded as JSON, so writing fails with the indexEncodingFailed message.
    EXPECT_EQ(K5REABook::writeIndexFile(path, {{"n"_L1, std::nan("")}}, u"x"_s).message(),
              K5REABook::indexEncodingFailed);
}

// Eleven shots: the first has a static_hold finding, the second a live_action finding, and the
// third is linked to a project shot. With no authored cues and a last argument of 0, no captions
// file is written or listed.
TEST(K5REAHandbookFiles, VideoIndexFolder) {
    QTemporaryDir dir;
    K5REAReport report = handbookReport(11);
    K5REAFinding still;
    still.code = u"static_hold"_s;
    K5REAFinding live;
    live.code = u"live_action"_s;
    report.records[0].rea = still;
    report.records[1].rea = live;
    report.records[2].shot.projectShotID = QUuid::createUuid();
    ASSERT_TRUE(K5REABook::writeVideoIndex(report, dir.path(), 0).ok());
    EXPECT_FALSE(QFile::exists(dir.filePath(u"video/captions.vtt"_s)));
    const QString video = readText(dir.filePath(u"VIDEO.md"_s));
    const QStringList lines = video.split(u'\n');
    const QJsonObject header = QJsonDocument::fromJson(lines[1].toUtf8()).object();
    EXPECT_EQ(header.value("name"_L1).toString(), u"k5-aaaaaaaaaaaa"_s);
    // With the last argument 0, the header's source object has no fps key, and its size is "width
    // x height".
    EXPECT_FALSE(header.value("source"_L1).toObject().contains("fps"_L1));
    EXPECT_EQ(header.value("source"_L1).toObject().value("size"_L1).toString(), u"320x240"_s);
    EXPECT_EQ(header.value("shots"_L1).toInt(), 11);
    EXPECT_FALSE(video.contains(u"captions.vtt"_s));
    EXPECT_TRUE(video.contains(
        u"```videomd-map\nvideo/timeline.md | - | 按导演已审切点查找镜头与原片时码\n"_s));

    const QString timeline = readText(dir.filePath(u"video/timeline.md"_s));
    // Timeline entries are "#NN start-end" with two-digit numbers and six-decimal times. "| made~
    // code" is added only for the live_action finding, not for the static_hold one or for shots
    // without a finding.
    EXPECT_TRUE(timeline.contains(u"\n#01 0.000000-2.000000\n"_s)) << "a still has no made~";
    EXPECT_TRUE(timeline.contains(u"\n#02 2.000000-4.000000 | made~ live_action\n"_s));
    EXPECT_TRUE(timeline.contains(u"\n#11 20.000000-22.000000\n"_s));
    EXPECT_TRUE(timeline.contains(u"- [镜头 11](shots/11.md)"_s));
    // Shot pages are named by their two-digit number. An unlinked shot's page gives its review id,
    // and a linked one gives its project shot id.
    const QString page = readText(dir.filePath(u"video/shots/11.md"_s));
    EXPECT_TRUE(
        page.contains(u"尚未应用；审片镜头 ID："_s + json::uuidString(report.records[10].shot.id)));
    EXPECT_TRUE(readText(dir.filePath(u"video/shots/03.md"_s))
                    .contains(u"已关联工程镜头 ID："_s +
                              json::uuidString(*report.records[2].shot.projectShotID)));
    // A page's front matter holds the shot number and [start, end] as a JSON array.
    const QJsonObject pageHeader = QJsonDocument::fromJson(page.split(u'\n')[1].toUtf8()).object();
    EXPECT_EQ(pageHeader.value("shot"_L1).toInt(), 11);
    EXPECT_EQ(pageHeader.value("time"_L1).toArray(), (QJsonArray{20.0, 22.0}));
    for (const char *file : {"video/sound.md", "video/packaging.md"})
        EXPECT_TRUE(QFile::exists(dir.filePath(QString::fromLatin1(file)))) << file;

    // One cue on record 4, written again into a fresh folder, is enough for VIDEO.md to list the
    // captions file.
    report.records[4].authoredCues = {{0, 8.5, 9, u"字幕"_s}};
    QTemporaryDir withCaptions;
    ASSERT_TRUE(K5REABook::writeVideoIndex(report, withCaptions.path(), 25).ok());
    EXPECT_TRUE(
        readText(withCaptions.filePath(u"VIDEO.md"_s)).contains(u"video/captions.vtt | - |"_s));
}

// The report carries a schema, an engine and the pinned revision. Records leave out the REA
// finding, the reviewed method and the shot's project link. The JSON is indented, with a space
// after each colon, and "audioTracks" comes before "duration".
TEST(K5REAHandbookFiles, ReportJson) {
    K5REAReport report = handbookReport(1);
    const auto json = K5REABook::reportJson(report);
    ASSERT_TRUE(json.ok());
    const QJsonObject o = QJsonDocument::fromJson(json.value()).object();
    EXPECT_EQ(o.value("schema"_L1).toString(), u"lumo-k5.reference-handbook.v1"_s);
    EXPECT_EQ(o.value("engine"_L1).toString(), u"lumo-k5/rea-video"_s);
    EXPECT_EQ(o.value("revision"_L1).toString(), K5REABook::pinnedRevision());
    const QJsonObject record = o.value("records"_L1).toArray()[0].toObject();
    EXPECT_FALSE(record.contains("rea"_L1) || record.contains("reviewedMethod"_L1));
    EXPECT_FALSE(record.value("shot"_L1).toObject().contains("projectShotID"_L1));
    EXPECT_TRUE(json.value().contains("\"keyframeFile\": \"frames/shot-001.jpg\""));
    EXPECT_LT(json.value().indexOf("\"audioTracks\""), json.value().indexOf("\"duration\""));
    report.records[0].decodedTime = std::nan("");
    // NaN fails the export both in a record field and in a finding's score, even though the
    // finding itself is not written.
    EXPECT_FALSE(K5REABook::reportJson(report).ok());
    report.records[0].decodedTime = 1;
    K5REAFinding f;
    f.score = std::nan("");
    report.records[0].rea = f;
    EXPECT_FALSE(K5REABook::reportJson(report).ok()) << "NaN in a finding's score";
}
