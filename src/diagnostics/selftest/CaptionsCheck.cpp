/*
 * Runs the CAPTIONS check on a linked video and audio pair of one asset, using a fixed word
 * transcript instead of real speech. captionsCheck turns captions on, then edits timing, words and
 * the caption track in sequence, reading blocks back through captionsBlocks after each step. It
 * also draws one frame and samples it. Each step leaves the project in a state the next one
 * expects, so steps cannot be reordered freely. Its result flags are ANDed into one verdict.
 */
#include "diagnostics/selftest/CaptionsCheck.h"

#include "diagnostics/ReportText.h"
#include "media/Transcript.h"
#include "model/Project.h"
#include "render/CaptionLayout.h"
#include "render/CaptionRenderer.h"
#include "render/TimelineCompositor.h"

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Word times are in source seconds. A function-local static, built on the first call and then
// reused.
const Transcript &captionsTranscript() {
    static const Transcript transcript({{0.2, 0.5, u"hello"_s},
                                        {1.1, 1.3, u"so"_s},
                                        {1.35, 1.6, u"here's"_s},
                                        {1.62, 1.7, u"the"_s},
                                        {1.72, 2.0, u"thing."_s},
                                        {2.8, 2.95, u"we"_s},
                                        {3.0, 3.3, u"made"_s},
                                        {3.35, 3.5, u"it"_s},
                                        {4.5, 4.8, u"again"_s}},
                                       u"en"_s);
    return transcript;
}

// Every asset maps to the same transcript, so the blocks depend only on clip timing and fixes.
QList<CaptionBlock> captionsBlocks(const Project &project) {
    return CaptionLayout::captionBlocks(
        project, [](const MediaAsset &) { return std::optional(captionsTranscript()); });
}

QStringList captionsTexts(const QList<CaptionBlock> &blocks) {
    QStringList texts;
    for (const CaptionBlock &b : blocks)
        texts.append(b.text());
    return texts;
}

QString captionsQuoted(const QStringList &items) {
    QStringList quoted;
    for (const QString &item : items)
        quoted.append(u'"' + item + u'"');
    return ReportText::list(quoted);
}

// Applies the same shift, speed and duration to every clip, so the linked pair stays aligned.
void captionsRetime(Project &project, double shift, double speed, double duration) {
    for (qsizetype i = 0; i < project.clips.size(); ++i) {
        Clip &c = project.clips.edit(i);
        c.start += shift;
        c.speed = speed;
        c.duration = duration;
    }
}

// Composes only caption layers; the instruction has no media layers, and the media callback
// returns an empty Image. At 7.05 s with the clips at 5 s from source 1 s, the frame falls in the
// "we made it" span, 6.8 to 7.5 s.
QImage captionsFrame(const Project &project) {
    const QList<CaptionLayer> layers =
        CaptionRenderer::layers(captionsBlocks(project), project.captions->style);
    const QSize size(int(project.width), int(project.height));
    const TimelineInstruction instruction(MediaRange{MediaTime(0, 1), MediaTime(10, 1)}, {}, {},
                                          layers, false, false, QSizeF(size));
    const Image composed = TimelineCompositor::composeImage(
        instruction, 7.05, size, [](int, const RenderLayer &) { return Image(); });
    return composed.toQImage(QRect(QPoint(0, 0), size), QImage::Format_RGBA8888);
}

} // namespace

namespace SelfTest {

// At 720 rows the line is at 561.6, so sampled rows 504 to 621 count as near. White needs blue
// above 0.9 and yellow blue below 0.45, so no sample counts as both.
CaptionSamples captionSamples(const QImage &frame) {
    CaptionSamples counts;
    const QImage rgba = frame.convertToFormat(QImage::Format_RGBA8888);
    const double line = 0.78 * rgba.height();
    for (int y = 0; y < rgba.height(); y += 3) {
        const uchar *row = rgba.constScanLine(y);
        const bool near = std::fabs(y - line) < 60;
        for (int x = 0; x < rgba.width(); x += 3) {
            const double r = row[4 * x] / 255.0, g = row[4 * x + 1] / 255.0,
                         b = row[4 * x + 2] / 255.0;
            if (r > 0.9 && g > 0.9 && b > 0.9)
                ++(near ? counts.white : counts.elsewhere);
            if (near && r > 0.9 && g > 0.7 && b < 0.45)
                ++counts.yellow;
        }
    }
    return counts;
}

CaptionsResult captionsCheck(const MediaAsset &video) {
    CaptionsResult result;
    Project p;
    p.width = 1280;
    p.height = 720;
    p.fps = 30;
    p.assets = SharedList<MediaAsset>{video};
    const QUuid link = QUuid::createUuid();
    // Source time t lands at t + 4 on the timeline. "hello" at 0.2 s lies before sourceStart and
    // "again" at 4.5 s lies past the source end of 4 s, which is why only two phrases are
    // expected.
    Clip v(p.videoTracks[0].id, ClipKind::video, 5, 3);
    Clip a(p.audioTracks[0].id, ClipKind::audio, 5, 3);
    for (Clip *c : {&v, &a}) {
        c->assetID = video.id;
        c->sourceStart = 1;
        c->linkID = link;
    }
    p.clips = SharedList<Clip>{v, a};

    // The picture clip's sound must be exactly the linked audio clip.
    const IDSet sounds = p.audioClipIDs({v.id});
    const bool sound = sounds == IDSet{a.id};
    p.turnOnCaptions(sounds);
    const QStringList spoken{u"so here's the thing."_s, u"we made it"_s};
    const QStringList phrases = captionsTexts(captionsBlocks(p));
    const bool phrasesOK = phrases == spoken;

    QList<CaptionBlock> blocks = captionsBlocks(p);
    // Expected starts: "so" at 1.1 maps to 5.1 and "we" at 2.8 maps to 6.8. No block may run past
    // the clip end at 8 s, with a small tolerance.
    const bool placed = blocks.size() == 2 && std::fabs(blocks[0].start - 5.1) < 0.001 &&
                        std::fabs(blocks[1].start - 6.8) < 0.001 &&
                        std::all_of(blocks.cbegin(), blocks.cend(),
                                    [](const CaptionBlock &b) { return b.end <= 8.000000001; });

    // The clips move to 7 s at 2x speed for 1.5 s. "so" maps to 7 + (1.1 − 1)/2 = 7.05 and "we"
    // maps to 7 + (2.8 − 1)/2 = 7.9.
    captionsRetime(p, 2, 2, 1.5);
    blocks = captionsBlocks(p);
    QStringList starts;
    for (const CaptionBlock &b : blocks)
        starts.append(ReportText::format("%.3f", b.start));
    const bool follows = blocks.size() == 2 && std::fabs(blocks[0].start - 7.05) < 0.001 &&
                         std::fabs(blocks[1].start - 7.9) < 0.001;
    // Undoes the retime so later steps see the original 5 to 8 s placement.
    captionsRetime(p, -2, 1, 3);

    // Every read of a second block looks first: a model giving fewer fails the probe.
    bool fixed = false;
    blocks = captionsBlocks(p);
    if (blocks.size() >= 2) {
        // Rewrites the second phrase, then empties the first, so exactly one phrase must remain.
        p.fixCaptionWords(blocks[1], u"we made it!"_s);
        p.fixCaptionWords(blocks[0], QString());
        fixed = captionsTexts(captionsBlocks(p)) == QStringList{u"we made it!"_s};
    }

    bool drawn = false;
    if (p.captions) {
        result.frame = captionsFrame(p);
        if (!result.frame.isNull()) {
            const CaptionSamples counts = captionSamples(result.frame);
            result.drawLine = u"CAPTIONS draw white=%1 yellow=%2 elsewhere=%3"_s.arg(counts.white)
                                  .arg(counts.yellow)
                                  .arg(counts.elsewhere);
            // Needs at least 41 white and 11 yellow samples near the line, and no white anywhere
            // else.
            drawn = counts.white >= 41 && counts.yellow >= 11 && counts.elsewhere == 0;
        }
    }

    // Removal must clear the track, every clip's captioned flag and the stored fixes.
    p.removeCaptions({a.id});
    const bool removed = !p.captions &&
                         std::none_of(p.clips.begin(), p.clips.end(),
                                      [](const Clip &c) { return c.captioned.value_or(false); }) &&
                         !p.captionFixes;

    // Works on a copy so `p` keeps its clips. With no clips left, normalize must drop the caption
    // track.
    Project emptied = p;
    emptied.turnOnCaptions({a.id});
    emptied.clips = SharedList<Clip>();
    emptied.normalize();
    const bool trackGoes = !emptied.captions;

    // Turning captions on again after removal must give the original phrases, with none of the
    // earlier rewrites.
    p.turnOnCaptions({a.id});
    const bool afresh = captionsTexts(captionsBlocks(p)) == spoken;

    bool typing = false, typed = false;
    blocks = captionsBlocks(p);
    if (blocks.size() >= 2) {
        // Copied because the block list changes after each fix; every rewrite below targets this
        // original span.
        const CaptionBlock b2 = blocks[1];
        p.fixCaptionWords(b2, u"we did"_s);
        QList<CaptionBlock> now = captionsBlocks(p);
        typing = !now.isEmpty() && now.last().text() == u"we did"_s;

        const QString seven = u"and then we finally made it work"_s;
        p.fixCaptionWords(b2, seven);
        // Seven words may be split over several blocks, so every block from b2's start is
        // collected. Together they must span b2 exactly and hold seven words.
        QList<CaptionBlock> later;
        for (const CaptionBlock &b : captionsBlocks(p))
            if (b.start >= b2.start - 1e-9)
                later.append(b);
        qsizetype words = 0;
        for (const CaptionBlock &b : later)
            words += b.words.size();
        typed = !later.isEmpty() && captionsTexts(later).join(u' ') == seven &&
                std::fabs(later.first().start - b2.start) < 1e-6 &&
                std::fabs(later.last().end - b2.end) < 1e-6 && words == 7;
        // Restores the original words and checks that the last phrase reads them again.
        p.fixCaptionWords(b2, u"we made it"_s);
        now = captionsBlocks(p);
        typed = typed && !now.isEmpty() && now.last().text() == u"we made it"_s;
    }

    result.passed = sound && phrasesOK && placed && follows && fixed && drawn && removed &&
                    trackGoes && afresh && typing && typed;
    using ReportText::flag;
    result.line = u"CAPTIONS "_s + (result.passed ? u"OK"_s : u"FAIL"_s) + u" sound="_s +
                  flag(sound) + u" phrases="_s + flag(phrasesOK) + u" "_s +
                  captionsQuoted(phrases) + u" placed="_s + flag(placed) + u" follows="_s +
                  flag(follows) + u" "_s + captionsQuoted(starts) + u" fixed="_s + flag(fixed) +
                  u" drawn="_s + flag(drawn) + u" removed="_s + flag(removed) + u" trackGoes="_s +
                  flag(trackGoes) + u" afresh="_s + flag(afresh) + u" typing="_s + flag(typing) +
                  u"/"_s + flag(typed);
    return result;
}

} // namespace SelfTest
