/*
 * Turns a K5REAReport into its files. toJson and reportJson give the pretty handbook.json,
 * handbookMarkdown gives the offline markdown, and writeVideoIndex writes VIDEO.md plus the
 * timeline, per-shot, sound and packaging pages under video/, each page led by a one-line JSON
 * header between "---" lines. Helpers shared by these paths format fixed decimals, escape text for
 * markdown, build each shot's evidence lines and map a production method to suggested steps. Every
 * file goes through QSaveFile, and writeVideoIndex stops at the first failed write, keeping the
 * files already written.
 */
#include "K5REAHandbook.h"

#include "model/JsonText.h"

#include <QDir>
#include <QJsonArray>
#include <QSaveFile>

#include <algorithm>
#include <charconv>
#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

QJsonObject shotJson(const K5REAShot &shot) { return shot.toJson(); }

// The header's one line: compact, keys sorted, slashes as they are.
K5ReferenceOutcome<QByteArray> headerLine(const QJsonObject &header) {
    // A header with a NaN or infinity is refused rather than written with a substitute value.
    bool nonFinite = false;
    QByteArray line = JsonText::write(header, JsonText::Layout::compact, &nonFinite);
    if (nonFinite)
        return K5Problem{K5REABook::indexEncodingFailed};
    return line;
}

// Strips only leading and trailing breaks of these seven kinds, leaving inner ones: "\n\nabc\n"
// becomes "abc". writeIndexFile then appends exactly one newline.
QString trimLineBreaks(const QString &text) {
    qsizetype from = 0, to = text.size();
    const auto isBreak = [](QChar c) {
        return c == u'\n' || c == u'\r' || c == QChar(0x0B) || c == QChar(0x0C) ||
               c == QChar(0x85) || c == QChar(0x2028) || c == QChar(0x2029);
    };
    while (from < to && isBreak(text[from]))
        ++from;
    while (to > from && isBreak(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// Line breaks as spaces, for texts a page shows unescaped on one line.
QString oneLine(QString text) {
    // Only CR, LF, U+2028 and U+2029 are replaced; vertical tab, form feed and U+0085 stay.
    for (const QChar c : {QChar(u'\r'), QChar(u'\n'), QChar(0x2028), QChar(0x2029)})
        text.replace(c, u' ');
    return text;
}

// A minimum width, not a cap: 9 gives "09", 100 gives "100".
QString twoDigits(qsizetype n) { return u"%1"_s.arg(n, 2, 10, QLatin1Char('0')); }

// index is 0-based and printed from 1: index 0 gives "1. " plus the step escaped onto one line.
QString numberedSteps(const QStringList &steps, int index) {
    return QString::number(index + 1) + u". "_s + K5REABook::escapeLine(steps[index]);
}

} // namespace

QJsonObject K5REARecord::toJson() const {
    QJsonArray cues;
    for (const K5TextCue &cue : authoredCues)
        cues.append(cue.toJson());
    // These keys are always present; "rea" and "reviewedMethod" are added only when set.
    QJsonObject o{
        {"shot"_L1, shotJson(shot)},
        {"keyframeFile"_L1, keyframeFile},
        {"requestedTime"_L1, requestedTime},
        {"decodedTime"_L1, decodedTime},
        {"keyframeOCR"_L1, keyframeOCR.toJson()},
        {"audio"_L1, audio.toJson()},
        {"authoredCues"_L1, cues},
        {"suggestedProductionSteps"_L1, QJsonArray::fromStringList(suggestedProductionSteps)}};
    if (rea)
        o.insert("rea"_L1, rea->toJson());
    if (reviewedMethod)
        o.insert("reviewedMethod"_L1, *reviewedMethod);
    return o;
}

QJsonObject K5REAReport::toJson() const {
    QJsonArray list;
    for (const K5REARecord &record : records)
        list.append(record.toJson());
    // engine and revision come from this build's constants, not from the findings.
    return {{"schema"_L1, K5REABook::schema},
            {"sourceName"_L1, sourceName},
            {"duration"_L1, duration},
            {"sourceSHA256"_L1, sourceSHA256},
            {"audioTracks"_L1, audioTracks},
            {"width"_L1, width},
            {"height"_L1, height},
            {"timedTextTracks"_L1, timedTextTracks},
            {"timedTextStatus"_L1, timedTextStatus},
            {"nativeSamplingStep"_L1, nativeSamplingStep},
            {"engine"_L1, K5REABook::engine},
            {"revision"_L1, K5REABook::pinnedRevision()},
            {"localRuleAnalysisRan"_L1, localRuleAnalysisRan},
            {"records"_L1, list}};
}

namespace K5REABook {

K5ReferenceOutcome<QByteArray> reportJson(const K5REAReport &report) {
    QJsonObject object;
    // A json::CodingError thrown while the object is built becomes a problem naming handbook.json.
    try {
        object = report.toJson();
    } catch (const json::CodingError &e) {
        return K5Problem{u"handbook.json: "_s + e.message};
    }
    bool nonFinite = false;
    // Pretty layout, refused when any number is non-finite; the file ends with one newline.
    QByteArray bytes = JsonText::write(object, JsonText::Layout::pretty, &nonFinite);
    if (nonFinite)
        return K5Problem{u"handbook.json: 含有非有限数值，无法写入。"_s};
    bytes.append('\n');
    return bytes;
}

// Fixed notation, e.g. fixed(2.5, 3) gives "2.500". When the digits do not fit 64 chars, as with
// 1e100 at 3 decimals, the text is "nan".
QString fixed(double value, int decimals) {
    char text[64];
    const auto [end, error] =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    if (error != std::errc())
        return u"nan"_s;
    return QString::fromLatin1(text, end - text);
}

// Empty text shows as "未填写". & is replaced first so the entities added next are not escaped again,
// and the backslash leads the list so the backslashes added for other characters are not doubled.
QString escapeMarkdown(const QString &text) {
    if (text.isEmpty())
        return u"未填写"_s;
    QString out = text;
    out.replace(u'&', u"&amp;"_s);
    out.replace(u'<', u"&lt;"_s);
    out.replace(u'>', u"&gt;"_s);
    for (const QChar c : {u'\\', u'[', u']', u'*', u'_', u'#', u'!', u'`', u'|'})
        out.replace(c, u"\\"_s + c);
    return out;
}

// Line breaks become spaces before escaping, so the text cannot break a list item or heading.
QString escapeLine(const QString &text) { return escapeMarkdown(oneLine(text)); }

// Exact, case-sensitive matches on a person's label or a rule code; an absent or unknown method
// gets the generic two steps.
QStringList productionSteps(const std::optional<QString> &method) {
    const QString m = method.value_or(QString());
    const auto among = [&](std::initializer_list<const char16_t *> values) {
        return std::any_of(values.begin(), values.end(),
                           [&](const char16_t *v) { return m == QStringView(v); });
    };
    if (method && among({u"实拍", u"live_action", u"film_footage"}))
        return {u"准备替换主体和场景，对照关键帧核对机位、景别与主光方向。"_s,
                u"先排练动作，再按该段时长拍摄并对齐入点和出点。"_s};
    if (method && among({u"AI 生成", u"ai_video", u"avatar"}))
        return {u"准备有权使用的主体参考，按镜头稿制作并核准起始画面。"_s,
                u"生成候选后，对照关键帧检查主体一致性、动作与切点。"_s};
    if (method &&
        among({u"代码／模板", u"code_render", u"screen_capture", u"still_motion", u"static_hold"}))
        return {u"准备文字、图片或录屏源文件，按关键帧拆分前景、背景与覆盖层。"_s,
                u"在可编辑图层上设置位置与动画时码，对照原片预览后导出。"_s};
    if (method && among({u"3D／动画", u"cg_3d", u"anim_2d", u"stop_motion"}))
        return {u"准备模型或分层图稿，匹配对应机位与构图。"_s,
                u"按审定时长设置动作关键帧，预览后再渲染。"_s};
    return {u"对照原片确认主体与可替换元素，先标记制作方式。"_s,
            u"按已审镜头稿试制，再比对入点、动作节奏和出点。"_s};
}

// Nothing without a finding or a status. "no_track" gives one line; any other status gives one
// line per cue, then a note for "partial", or, when there are no cues and it is not partial, a
// note that nothing was detected.
QStringList soundCueLines(const K5REARecord &record) {
    if (!record.rea || !record.rea->soundCueStatus)
        return {};
    const QString status = *record.rea->soundCueStatus;
    if (status == "no_track"_L1)
        return {u"音效线索：源片没有音轨。"_s};
    QStringList lines;
    for (const K5REASoundCue &cue : record.rea->soundCues.value_or(QList<K5REASoundCue>()))
        lines.append(u"疑似音效（低置信，需回听）："_s + fixed(cue.seconds, 3) + u" 秒，"_s +
                     escapeLine(cue.label) + u"。"_s);
    if (status == "partial"_L1)
        lines.append(u"音效线索：部分声音时段无法测量。"_s);
    else if (lines.isEmpty())
        lines.append(u"音效线索：混音中未检出明显独立瞬态，请回听确认。"_s);
    return lines;
}

// The audio line always comes first. writeVideoIndex picks the caption and OCR lines by their
// "源字幕" and "关键帧 OCR" prefixes, so those prefixes must stay as they are.
QStringList evidenceLines(const K5REARecord &record) {
    QStringList lines{u"声音："_s + record.audio.summary() + u"。"_s};
    if (record.authoredCues.isEmpty()) {
        lines.append(u"源字幕：此段未提取到已支持的文字字幕。"_s);
    } else {
        for (const K5TextCue &cue : record.authoredCues)
            lines.append(u"源字幕（"_s + fixed(cue.start, 3) + u"–"_s + fixed(cue.end, 3) +
                         u" 秒）："_s + escapeLine(cue.text));
    }
    const K5OCRResult &ocr = record.keyframeOCR;
    // Any status other than "measured" is shown as recognition being unavailable.
    if (ocr.status == "measured"_L1 && !ocr.lines.isEmpty()) {
        QStringList texts;
        for (const K5OCRLine &line : ocr.lines)
            texts.append(escapeLine(line.text));
        lines.append(u"关键帧 OCR（"_s + fixed(record.decodedTime, 3) + u" 秒，仅本帧）："_s +
                     texts.join(u" / "_s));
    } else if (ocr.status == "measured"_L1) {
        lines.append(u"关键帧 OCR："_s + fixed(record.decodedTime, 3) + u" 秒样本未识别出文字。"_s);
    } else {
        lines.append(u"关键帧 OCR：本机识别不可用。"_s);
    }
    lines.append(soundCueLines(record));
    return lines;
}

QString handbookMarkdown(const K5REAReport &report) {
    QStringList lines{u"# 参考广告制作手册"_s, QString()};
    lines.append(u"参考片："_s + escapeLine(report.sourceName) + u"。总长 "_s +
                 fixed(report.duration, 3) + u" 秒，"_s + QString::number(report.records.size()) +
                 u" 镜。"_s);
    lines.append(QString());
    lines.append(u"切点沿用当前审片计划；每张关键帧来自对应时段，记录实际解码时间。源文件有 "_s +
                 QString::number(report.audioTracks) + u" 条音轨与 "_s +
                 QString::number(report.timedTextTracks) +
                 u" 条文字／字幕轨。原生字幕与关键帧 OCR 独立列出。"_s);
    lines.append(QString());
    lines.append(
        report.localRuleAnalysisRan
            ? u"REA 本地视觉规则已运行。分类分数只表示规则倾向，不是来源证明；无云端模型调用；音量来自本地 PCM，音效时间和类型是混音规则给出的低置信候选。"_s
            : u"本次导出原生关键帧、本地文字与声音证据、导演稿与人工标记。REA 视觉规则未运行。"_s);
    lines.append(QString());
    for (qsizetype i = 0; i < report.records.size(); ++i) {
        const K5REARecord &record = report.records[i];
        const K5REAShot &shot = record.shot;
        // Shots are numbered from 1 by their position in the report.
        lines.append(u"## "_s + QString::number(i + 1) + u". "_s + escapeLine(shot.title));
        lines.append(QString());
        lines.append(u"参考时码 "_s + fixed(shot.start, 3) + u"–"_s + fixed(shot.end, 3) +
                     u" 秒。关键帧 "_s + fixed(record.decodedTime, 3) + u" 秒。"_s);
        lines.append(QString());
        // keyframeFile is relative to the handbook root, where this markdown sits.
        lines.append(u"![原片关键帧]("_s + record.keyframeFile + u")"_s);
        lines.append(QString());
        const std::optional<QString> summary =
            record.rea ? record.rea->productionMethodText() : std::nullopt;
        // Measurement lines appear only when productionMethodText gives text. Missing counts print
        // as 0 and a missing palette as "未知".
        if (summary) {
            const K5REAFinding &f = *record.rea;
            lines.append(u"- REA 本地规则："_s + escapeLine(*summary));
            lines.append(u"- 实测："_s + QString::number(f.measuredFrames.value_or(0)) +
                         u" 张空间样本、"_s + QString::number(f.measuredPairs.value_or(0)) +
                         u" 个相邻帧差，覆盖画面 95% 的量化颜色数 "_s +
                         (f.palette95 ? QString::number(*f.palette95) : u"未知"_s) + u"。"_s);
            for (const QString &line : f.evidence.value_or(QStringList()))
                lines.append(u"  - "_s + escapeLine(line));
        } else {
            lines.append(u"- 来源推断：未测量或当前段落有效帧不足。"_s);
        }
        for (const QString &line : evidenceLines(record))
            lines.append(u"- "_s + line);
        lines.append(u"- 人工制作方式："_s +
                     (record.reviewedMethod ? escapeLine(*record.reviewedMethod) : u"待审"_s) +
                     u"。"_s);
        lines.append(u"- 保留："_s + escapeLine(shot.keep));
        lines.append(u"- 替换："_s + escapeLine(shot.replace));
        lines.append(u"- 写稿来源："_s + escapeLine(shot.draftMethod));
        // The prompt uses escapeMarkdown, not escapeLine, so its own line breaks survive.
        lines << QString() << u"镜头执行稿："_s << QString() << escapeMarkdown(shot.prompt)
              << QString() << u"建议复做步骤（供导演选择）："_s << QString();
        for (int s = 0; s < record.suggestedProductionSteps.size(); ++s)
            lines.append(numberedSteps(record.suggestedProductionSteps, s));
        lines.append(QString());
    }
    // The revision is a digest of the core's files as shipped, not a commit anyone publishes:
    // it stands alone, with no link to a page that would not hold it.
    lines.append(u"本地规则来源：REA-Video 固定版本 `"_s + pinnedRevision() +
                 u"`（随 lumo-k5 附带的本地核心的文件摘要）。"_s);
    // Lines are joined with LF and the file ends with one newline.
    return lines.join(u'\n') + u'\n';
}

// Makes a WebVTT cue body. CRLF and CR become LF, empty and whitespace-only lines go, trailing
// breaks go, and & < > are escaped: "a\r\n\r\nb\n" gives "a\nb". An empty result makes
// captionsFile skip the cue.
QString captionText(const QString &text) {
    QString t = text;
    t.replace(u"\r\n"_s, u"\n"_s);
    t.replace(u'\r', u'\n');
    QString joined;
    joined.reserve(t.size());
    for (const QChar c : std::as_const(t)) {
        if (c == u'\n' && (joined.isEmpty() || joined.back() == u'\n'))
            continue;
        joined.append(c);
    }
    while (joined.endsWith(u'\n'))
        joined.chop(1);
    // A line of blanks only would end the cue as an empty line does.
    QStringList kept;
    for (const QString &line : joined.split(u'\n'))
        if (!line.trimmed().isEmpty())
            kept.append(line);
    QString out = kept.join(u'\n');
    out.replace(u'&', u"&amp;"_s);
    out.replace(u'<', u"&lt;"_s);
    out.replace(u'>', u"&gt;"_s);
    return out;
}

// A cue overlapping two shots sits in both records; contains() keeps one copy of equal cues. The
// order is by start, then track, then end, and stable_sort keeps full ties in record order.
QList<K5TextCue> captionCues(const K5REAReport &report) {
    QList<K5TextCue> cues;
    for (const K5REARecord &record : report.records)
        for (const K5TextCue &cue : record.authoredCues)
            if (!cues.contains(cue))
                cues.append(cue);
    std::stable_sort(cues.begin(), cues.end(), [](const K5TextCue &a, const K5TextCue &b) {
        if (a.start != b.start)
            return a.start < b.start;
        if (a.track != b.track)
            return a.track < b.track;
        return a.end < b.end;
    });
    return cues;
}

// With no usable cue the result is empty, and writeVideoIndex then writes no captions.vtt and no
// map line for it.
QString captionsFile(const QList<K5TextCue> &cues) {
    QStringList blocks;
    for (const K5TextCue &cue : cues) {
        const QString text = captionText(cue.text);
        if (text.isEmpty())
            continue;
        blocks.append(timecode(cue.start) + u" --> "_s + timecode(cue.end) + u'\n' + text);
    }
    if (blocks.isEmpty())
        return {};
    return u"WEBVTT\n\n"_s + blocks.join(u"\n\n"_s) + u'\n';
}

// A rough size of UTF-8 bytes divided by four, rounded up and at least 1: 10 bytes gives 3, empty
// gives 1.
qint64 tokensOf(const QString &body) { return std::max<qint64>(1, (body.toUtf8().size() + 3) / 4); }

// QSaveFile replaces the path only on commit, so a failed write leaves no partial file there.
K5ReferenceOutcome<K5Done> writeTextFile(const QString &path, const QByteArray &bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return K5Problem{QDir::toNativeSeparators(path) + u"："_s + file.errorString()};
    return K5Done{};
}

K5ReferenceOutcome<K5Done> writeIndexFile(const QString &path, const QJsonObject &header,
                                          const QString &body) {
    const K5ReferenceOutcome<QByteArray> line = headerLine(header);
    if (!line.ok())
        return *line.problem();
    // Page layout: "---", the compact header, "---", a blank line, then the trimmed body with one
    // final newline.
    const QString text = u"---\n"_s + QString::fromUtf8(line.value()) + u"\n---\n\n"_s +
                         trimLineBreaks(body) + u'\n';
    return writeTextFile(path, text.toUtf8());
}

K5ReferenceOutcome<K5Done> writeVideoIndex(const K5REAReport &report, const QString &folder,
                                           double fps) {
    const QDir root(folder);
    // mkpath makes both video and video/shots.
    if (!QDir().mkpath(root.filePath(u"video/shots"_s)))
        return K5Problem{u"无法创建目录 video/shots。"_s};
    const QList<K5TextCue> cues = captionCues(report);
    const QString captions = captionsFile(cues);
    if (!captions.isEmpty()) {
        if (auto written = writeTextFile(root.filePath(u"video/captions.vtt"_s), captions.toUtf8());
            !written.ok())
            return written;
    }

    QJsonObject source{{"file"_L1, report.sourceName},
                       {"sha256"_L1, report.sourceSHA256},
                       {"duration"_L1, report.duration}};
    // fps is included only when finite and positive, and size only when both sides are at least 1.
    if (std::isfinite(fps) && fps > 0)
        source.insert("fps"_L1, fps);
    if (report.width >= 1 && report.height >= 1)
        source.insert("size"_L1,
                      QString::number(report.width) + u'x' + QString::number(report.height));
    const QJsonObject folderHeader{
        {"videomd"_L1, 1},
        {"name"_L1, u"k5-"_s + report.sourceSHA256.left(12)},
        {"description"_L1, u"参考广告的审片时码、本地关键帧与逐镜复做建议。"_s},
        {"source"_L1, source},
        {"shots"_L1, report.records.size()},
        {"lang"_L1, u"zh"_s},
        {"generator"_L1, QJsonObject{{"name"_L1, u"lumo-k5"_s}}}};
    // Map rows read "path | - | purpose"; the captions row is added only when captions.vtt was
    // written.
    QStringList map{u"video/timeline.md | - | 按导演已审切点查找镜头与原片时码"_s,
                    u"video/shots/*.md | - | 打开单镜的制作建议、镜头 ID 和关键帧"_s,
                    u"frames/*.jpg | - | 逐镜查看真实本地原片像素"_s,
                    u"制作手册.md | - | 离线阅读整片教程"_s,
                    u"handbook.json | - | 读取测量、待审推断和导演确认的分栏数据"_s,
                    u"video/sound.md | - | 各镜第一音轨 PCM 电平；不推断人声或音乐"_s,
                    u"video/packaging.md | - | 原生字幕轨与关键帧 OCR 分栏"_s};
    if (!captions.isEmpty())
        map.append(
            u"video/captions.vtt | - | 源文件内嵌文字字幕的原始时间范围，不是 OCR 或对白识别"_s);
    const QString folderBody =
        u"# 参考片卡\n\n共 "_s + QString::number(report.records.size()) + u" 镜，检测到 "_s +
        QString::number(report.audioTracks) +
        u" 条音轨。原生字幕、关键帧 OCR、音轨电平与推断分开记录；未做语音转录或声音来源分类。\n\n```videomd-map\n"_s +
        map.join(u'\n') + u"\n```"_s;
    if (auto written = writeIndexFile(root.filePath(u"VIDEO.md"_s), folderHeader, folderBody);
        !written.ok())
        return written;

    QStringList timeline, links, sound, packaging;
    for (qsizetype i = 0; i < report.records.size(); ++i) {
        const K5REARecord &record = report.records[i];
        const K5REAShot &shot = record.shot;
        const QString nn = twoDigits(i + 1);
        // e.g. "#01 0.000000-2.500000", plus " | made~ <code>" when the finding has a code and
        // isStillMotion() is false.
        QString line = u'#' + nn + u' ' + fixed(shot.start, 6) + u'-' + fixed(shot.end, 6);
        if (record.rea && record.rea->code && !record.rea->isStillMotion())
            line += u" | made~ "_s + *record.rea->code;
        timeline.append(line);
        links.append(u"- [镜头 "_s + nn + u"](shots/"_s + nn + u".md)"_s);
        sound.append(u"- 镜头 "_s + nn + u"："_s + record.audio.summary());
        for (const QString &cueLine : soundCueLines(record))
            sound.append(u"  - "_s + cueLine);
        const QStringList evidence = evidenceLines(record);
        packaging << u"## 镜头 "_s + nn << QString();
        for (const QString &e : evidence)
            if (e.startsWith(u"关键帧 OCR"_s) || e.startsWith(u"源字幕"_s))
                packaging.append(e);
        packaging.append(QString());

        const std::optional<QString> summary =
            record.rea ? record.rea->productionMethodText() : std::nullopt;
        QStringList page{u"# 镜头 "_s + nn, QString()};
        // The linked project shot's ID when there is one, otherwise the review shot's ID.
        page.append(shot.projectShotID
                        ? u"已关联工程镜头 ID："_s + json::uuidString(*shot.projectShotID)
                        : u"尚未应用；审片镜头 ID："_s + json::uuidString(shot.id));
        // These pages sit in video/shots, hence the "../../" before the keyframe path.
        page << QString()
             << u"原片时码 "_s + fixed(shot.start, 6) + u"–"_s + fixed(shot.end, 6) +
                    u" 秒，关键帧解码时间 "_s + fixed(record.decodedTime, 6) + u" 秒。"_s
             << QString() << u"![原片实测关键帧](../../"_s + record.keyframeFile + u")"_s
             << QString()
             << u"运镜线索（规则待审）："_s +
                    (record.rea ? record.rea->cameraHintText() : u"本镜尚无运镜测量"_s) + u"。"_s
             << QString()
             << oneLine(summary.value_or(u"本镜测量数据不足。"_s)) + u"人工复核："_s +
                    oneLine(record.reviewedMethod.value_or(u"待审"_s)) + u"。"_s
             << QString() << u"保留："_s + escapeLine(shot.keep) << QString()
             << u"替换："_s + escapeLine(shot.replace) << QString() << u"可编辑导演稿："_s
             << QString() << escapeMarkdown(shot.prompt) << QString() << u"建议的制作步骤："_s
             << QString();
        for (int s = 0; s < record.suggestedProductionSteps.size(); ++s)
            page.append(numberedSteps(record.suggestedProductionSteps, s));
        page << QString() << u"本地文字与声音证据："_s << QString();
        page.append(evidence);
        const QString body = page.join(u'\n');
        // The header carries the 1-based shot number, its [start, end] range, this body's token
        // estimate and the keyframe path.
        const QJsonObject header{{"videomd"_L1, 1},
                                 {"part"_L1, u"shot"_s},
                                 {"shot"_L1, i + 1},
                                 {"time"_L1, QJsonArray{shot.start, shot.end}},
                                 {"tokens"_L1, tokensOf(body)},
                                 {"frames"_L1, QJsonObject{{"mid"_L1, record.keyframeFile}}}};
        // Pages are named by two-digit number, matching the shots/NN.md links in the timeline.
        if (auto written =
                writeIndexFile(root.filePath(u"video/shots/"_s + nn + u".md"_s), header, body);
            !written.ok())
            return written;
    }

    const QString soundBody = u"# 声音测量\n\n"_s + sound.join(u'\n');
    if (auto written = writeIndexFile(
            root.filePath(u"video/sound.md"_s),
            {{"videomd"_L1, 1}, {"part"_L1, u"sound"_s}, {"tokens"_L1, tokensOf(soundBody)}},
            soundBody);
        !written.ok())
        return written;
    const QString packagingBody =
        u"# 字幕与关键帧画面文字\n\n字幕轨状态："_s + report.timedTextStatus +
        u"。关键帧 OCR 的字与位置是本地识别结果，不代表该字覆盖整个镜头。\n\n"_s +
        packaging.join(u'\n');
    if (auto written = writeIndexFile(root.filePath(u"video/packaging.md"_s),
                                      {{"videomd"_L1, 1},
                                       {"part"_L1, u"packaging"_s},
                                       {"tokens"_L1, tokensOf(packagingBody)}},
                                      packagingBody);
        !written.ok())
        return written;
    const QString timelineBody = u"# 审片时间线\n\n```videomd-timeline\n"_s + timeline.join(u'\n') +
                                 u"\n```\n\n"_s + links.join(u'\n');
    // The timeline page is written last, and its outcome is the function's result.
    return writeIndexFile(root.filePath(u"video/timeline.md"_s),
                          {{"videomd"_L1, 1},
                           {"part"_L1, u"timeline"_s},
                           {"shots"_L1, report.records.size()},
                           {"tokens"_L1, tokensOf(timelineBody)}},
                          timelineBody);
}

} // namespace K5REABook
