/*
 * Turns a Project into an FCPXML 1.10 document and saves it through QSaveFile. document() builds a
 * Document, which first folds linked audio into its video clips, indexes the tracks and hands out
 * resource ids. It then lays the first video track's clips end to end as a spine of segments, with
 * gaps between them, and hangs every other clip (lanes above for pictures, below for sound) and
 * each marker on the segment where it starts. writeResources and writeSpine then emit formats,
 * assets, effects and the nested clips. All times are Rationals snapped to the project's frame
 * duration, using arithmetic that holds results at the 64-bit limits instead of overflowing.
 */
#include "FCPXMLExporter.h"

#include <QFileInfo>
#include <QHash>
#include <QSaveFile>
#include <QSet>
#include <QUrl>
#include <QXmlStreamWriter>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <numeric>

namespace {

constexpr qint64 maxValue = std::numeric_limits<qint64>::max();
constexpr qint64 minValue = std::numeric_limits<qint64>::min();

// Products and sums held at the ends of the range: a project far outside it gives wrong times,
// never undefined behaviour or a hang.
qint64 mul(qint64 a, qint64 b) {
    qint64 r;
    // On overflow the result takes the sign the true product would have: operands of the same sign
    // give the maximum.
    if (__builtin_mul_overflow(a, b, &r))
        return (a < 0) == (b < 0) ? maxValue : minValue;
    return r;
}

qint64 add(qint64 a, qint64 b) {
    qint64 r;
    // A sum overflows only when both operands share a sign, so the sign of a decides which limit.
    if (__builtin_add_overflow(a, b, &r))
        return a < 0 ? minValue : maxValue;
    return r;
}

qint64 sub(qint64 a, qint64 b) {
    qint64 r;
    // A difference overflows only when a and b have opposite signs, so again the sign of a decides
    // which limit.
    if (__builtin_sub_overflow(a, b, &r))
        return a < 0 ? minValue : maxValue;
    return r;
}

// A Double rounded half away from zero and held inside the 64-bit range; not-a-number is 0.
qint64 roundedCount(double v) {
    if (std::isnan(v))
        return 0;
    const double r = std::round(v);
    // 9.2e18 lies just under 2^63, so anything at or beyond it is held at the limit instead of
    // being converted out of range.
    if (r >= 9.2e18)
        return maxValue;
    if (r <= -9.2e18)
        return minValue;
    return qint64(r);
}

// One item of the spine: a clip or, when there is no clip, a gap, plus the connected clips (with
// their lanes) and markers that hang from it; offset and duration are in sequence time.
struct Segment {
    Rational offset;
    Rational duration;
    std::optional<Clip> clip;
    std::optional<Transition> transitionIn;
    QList<std::pair<Clip, int>> children;
    QList<Marker> markers;
};

struct Document {
    explicit Document(const Project &project, QXmlStreamWriter &w) : p(project), w(w) {}

    const Project &p;
    QXmlStreamWriter &w;
    Rational frame;
    double frameSeconds = 1;
    // Resource ids start at r2 because r1 is the project's own format.
    qint64 counter = 2;
    QHash<QUuid, QString> formatIDByAsset;
    QHash<QUuid, QString> resourceIDByAsset;
    std::optional<QString> dissolveEffectID;
    std::optional<QString> titleEffectID;
    std::optional<QString> solidEffectID;
    // Maps a video clip's id to the audio clip folded into it; absorbedAudioIDs keeps those audio
    // clips out of the connected list.
    QHash<QUuid, Clip> linkedAudioByVideo;
    QSet<QUuid> absorbedAudioIDs;
    QHash<QUuid, int> videoTrackIndex;
    QHash<QUuid, int> audioTrackIndex;
    QHash<QUuid, Track> videoTracksByID;
    QHash<QUuid, Track> audioTracksByID;
    // The first video track, whose non-audio clips form the spine; none when the project has no
    // video track.
    std::optional<QUuid> primaryTrackID;

    QString nextResourceID() { return QStringLiteral("r%1").arg(counter++); }
    Rational snap(double t) const { return FCPXMLExporter::snap(t, frame); }
    // Spine items and connected clips are never shorter than one frame.
    Rational atLeastOneFrame(Rational r) const { return r < frame ? frame : r; }

    void attr(const QString &name, const QString &value) {
        // Every attribute passes through xmlSafe, so characters XML cannot carry are dropped.
        w.writeAttribute(name, FCPXMLExporter::xmlSafe(value));
    }

    void absorbLinkedAudio();
    void trackTables();
    void resourceIDs();
    QList<Segment> buildSpine(const QList<Clip> &storyline, const Rational &sequenceDuration);
    static qsizetype segmentIndex(const Rational &t, const QList<Segment> &segments);
    Rational localStart(const Segment &segment) const;

    void writeResources(const Rational &sequenceDuration, const QString &name);
    void writeSpine(const QList<Segment> &segments);
    bool isEnabled(const Clip &clip) const;
    // Writes the clip's element with `inner` nested inside; false when it was left out.
    bool writeClip(const Clip &clip, const Rational &offset, const Rational &duration,
                   std::optional<int> lane, const std::function<void()> &inner);
    void writeAdjustments(const Clip &clip, const Rational &duration);
};

void Document::absorbLinkedAudio() {
    QList<const Clip *> sounds;
    for (const Clip &c : p.clips)
        if (c.kind == ClipKind::audio)
            sounds.append(&c);
    const auto near = [](double a, double b) { return std::fabs(a - b) < 1e-4; };
    for (const Clip &v : p.clips) {
        if (v.kind != ClipKind::video || !v.linkID || !v.assetID)
            continue;
        for (const Clip *a : sounds) {
            // An audio clip is folded into a video clip only when it has the same link and asset,
            // start, length, source start and speed within 1e-4, the same reversal, and neither
            // clip is frozen; each audio clip is taken at most once, and the first match wins.
            if (a->linkID != v.linkID || a->assetID != v.assetID ||
                absorbedAudioIDs.contains(a->id) || !near(a->start, v.start) ||
                !near(a->duration, v.duration) || !near(a->sourceStart, v.sourceStart) ||
                !near(a->speed, v.speed) || a->isReversed() != v.isReversed() || a->isFrozen() ||
                v.isFrozen())
                continue;
            linkedAudioByVideo.insert(v.id, *a);
            absorbedAudioIDs.insert(a->id);
            break;
        }
    }
}

void Document::trackTables() {
    for (qsizetype i = 0; i < p.videoTracks.size(); ++i) {
        videoTrackIndex.insert(p.videoTracks[i].id, int(i));
        videoTracksByID.insert(p.videoTracks[i].id, p.videoTracks[i]);
    }
    for (qsizetype i = 0; i < p.audioTracks.size(); ++i) {
        audioTrackIndex.insert(p.audioTracks[i].id, int(i));
        audioTracksByID.insert(p.audioTracks[i].id, p.audioTracks[i]);
    }
    // Without video tracks there is no storyline, and every non-audio clip becomes a connected
    // clip.
    if (!p.videoTracks.isEmpty())
        primaryTrackID = p.videoTracks[0].id;
}

void Document::resourceIDs() {
    QSet<QUuid> used;
    for (const Clip &c : p.clips)
        if (c.assetID)
            used.insert(*c.assetID);
    for (const MediaAsset &a : p.assets) {
        // Only assets that some clip uses get resources, each one once.
        if (!used.contains(a.id) || resourceIDByAsset.contains(a.id))
            continue;
        if (a.kind == MediaKind::video || a.kind == MediaKind::image) {
            // A picture asset with the project's size and a rate within 0.05 fps shares r1;
            // otherwise it gets its own format id, taken before its asset id. With the counter at
            // 2, the first such asset gets format r2 and asset r3.
            const bool matches =
                a.width == p.width && a.height == p.height && std::fabs(a.fps - p.fps) < 0.05;
            formatIDByAsset.insert(a.id, matches ? QStringLiteral("r1") : nextResourceID());
        }
        resourceIDByAsset.insert(a.id, nextResourceID());
    }
    const auto any = [this](const std::function<bool(const Clip &)> &test) {
        return std::any_of(p.clips.begin(), p.clips.end(), test);
    };
    // Effect resources are declared only when some clip needs them; writeClip and writeSpine test
    // the same optionals.
    if (any([](const Clip &c) { return c.transitionIn.has_value(); }))
        dissolveEffectID = nextResourceID();
    if (any([](const Clip &c) { return c.kind == ClipKind::text; }))
        titleEffectID = nextResourceID();
    if (any([](const Clip &c) { return c.kind == ClipKind::solid; }))
        solidEffectID = nextResourceID();
}

QList<Segment> Document::buildSpine(const QList<Clip> &storyline,
                                    const Rational &sequenceDuration) {
    QList<Segment> segments;
    Rational cursor;
    for (const Clip &c : storyline) {
        const Rational start = snap(c.start);
        const Rational end = snap(c.end());
        // Time before a clip that no earlier clip covers becomes a gap segment.
        if (cursor < start) {
            segments.append(Segment{cursor, start - cursor, {}, {}, {}, {}});
            cursor = start;
        }
        Segment s;
        s.offset = cursor;
        // The segment runs from the cursor to the clip's snapped end and is at least one frame
        // long; a clip wholly covered by earlier ones still takes a frame and moves the cursor on.
        s.duration = atLeastOneFrame(end - s.offset);
        Clip placed = c;
        // A clip overlapping the one before starts where that one ends: its picture must start
        // later in its source too, or it would run early by the overlap.
        if (start < cursor && placed.isTimedMedia()) {
            // For example, if the last clip ends at 5 s and this one runs from 4 s to 8 s at speed
            // 2, the segment covers 5 s to 8 s and the source start moves on by 1 × 2 = 2 s.
            placed.sourceStart += (cursor - start).seconds() * placed.speed;
            placed.duration = s.duration.seconds();
        }
        s.clip = placed;
        // A transition is kept only after a clip, never after a gap.
        if (!segments.isEmpty() && segments.last().clip)
            s.transitionIn = c.transitionIn;
        segments.append(s);
        cursor = s.offset + s.duration;
    }
    // Time left up to the sequence duration becomes a closing gap.
    if (cursor < sequenceDuration)
        segments.append(Segment{cursor, sequenceDuration - cursor, {}, {}, {}, {}});
    return segments;
}

qsizetype Document::segmentIndex(const Rational &t, const QList<Segment> &segments) {
    // Finds the last segment starting at or before t; the first segment starts at 0 and snapped
    // times are never negative, so one is always found.
    for (qsizetype i = segments.size() - 1; i >= 0; --i)
        if (segments[i].offset <= t)
            return i;
    return 0;
}

Rational Document::localStart(const Segment &segment) const {
    // The source time at which a spine clip's own timeline begins, matching the start writeClip
    // gives it: a non-frozen video's snapped source start, otherwise 0. Children and markers are
    // placed relative to it.
    if (segment.clip && segment.clip->kind == ClipKind::video && !segment.clip->isFrozen())
        return snap(segment.clip->sourceStart);
    return {};
}

void Document::writeResources(const Rational &sequenceDuration, const QString &name) {
    Q_UNUSED(sequenceDuration);
    Q_UNUSED(name);
    w.writeStartElement(QStringLiteral("resources"));
    const double fps = p.fps;
    // A rate within 0.01 of a whole number prints as that number, such as 30; other rates print
    // with two decimals, such as 29.97.
    const QString rate = std::fabs(fps - std::round(fps)) < 0.01
                             ? QString::number(roundedCount(fps))
                             : QString::number(fps, 'f', 2);
    w.writeEmptyElement(QStringLiteral("format"));
    attr(QStringLiteral("id"), QStringLiteral("r1"));
    attr(QStringLiteral("name"), QStringLiteral("FFVideoFormat%1p%2").arg(p.height).arg(rate));
    attr(QStringLiteral("frameDuration"), frame.timeString());
    attr(QStringLiteral("width"), QString::number(p.width));
    attr(QStringLiteral("height"), QString::number(p.height));
    attr(QStringLiteral("colorSpace"),
         p.isHDR() ? QStringLiteral("9-18-9 (Rec. 2020 HLG)") : QStringLiteral("1-1-1 (Rec. 709)"));

    for (const MediaAsset &a : p.assets) {
        const QString id = formatIDByAsset.value(a.id);
        // Formats are written only for assets that have their own format id; assets sharing r1 and
        // unused assets are skipped.
        if (id.isEmpty() || id == QStringLiteral("r1") || !resourceIDByAsset.contains(a.id))
            continue;
        w.writeEmptyElement(QStringLiteral("format"));
        attr(QStringLiteral("id"), id);
        // Uses the asset's rate when it has one and the project's frame otherwise; width and
        // height are at least 2.
        const Rational fd = a.fps > 0 ? FCPXMLExporter::frameDuration(a.fps) : frame;
        attr(QStringLiteral("frameDuration"), fd.timeString());
        attr(QStringLiteral("width"), QString::number(std::max<qint64>(a.width, 2)));
        attr(QStringLiteral("height"), QString::number(std::max<qint64>(a.height, 2)));
    }

    for (const MediaAsset &a : p.assets) {
        const QString id = resourceIDByAsset.value(a.id);
        if (id.isEmpty())
            continue;
        w.writeStartElement(QStringLiteral("asset"));
        attr(QStringLiteral("id"), id);
        attr(QStringLiteral("name"), a.name);
        attr(QStringLiteral("start"), QStringLiteral("0s"));
        // Stills have no length; other media last at least one frame.
        attr(QStringLiteral("duration"),
             a.kind == MediaKind::image ? QStringLiteral("0s")
                                        : snap(std::max(frameSeconds, a.duration)).timeString());
        if (a.kind == MediaKind::video || a.kind == MediaKind::image) {
            attr(QStringLiteral("hasVideo"), QStringLiteral("1"));
            if (formatIDByAsset.contains(a.id))
                attr(QStringLiteral("format"), formatIDByAsset.value(a.id));
        }
        if (a.kind == MediaKind::audio || a.hasAudio) {
            attr(QStringLiteral("hasAudio"), QStringLiteral("1"));
            attr(QStringLiteral("audioSources"), QStringLiteral("1"));
            attr(QStringLiteral("audioChannels"), QStringLiteral("2"));
            attr(QStringLiteral("audioRate"), QStringLiteral("48000"));
        }
        // Uses the local file when it exists, or the asset's playback URL otherwise.
        const QUrl url = !a.path.isEmpty() && QFileInfo::exists(a.path)
                             ? QUrl::fromLocalFile(a.path)
                             : a.playbackURL();
        w.writeEmptyElement(QStringLiteral("media-rep"));
        attr(QStringLiteral("kind"), QStringLiteral("original-media"));
        attr(QStringLiteral("src"), url.toString(QUrl::FullyEncoded));
        w.writeEndElement();
    }

    const auto effect = [this](const std::optional<QString> &id, const QString &name,
                               const QString &uid) {
        // Writes an effect only when resourceIDs gave it an id.
        if (!id)
            return;
        w.writeEmptyElement(QStringLiteral("effect"));
        attr(QStringLiteral("id"), *id);
        attr(QStringLiteral("name"), name);
        attr(QStringLiteral("uid"), uid);
    };
    effect(dissolveEffectID, QStringLiteral("Cross Dissolve"),
           QStringLiteral("FxPlug:4731E73A-8DAC-4113-9A30-AE85B1761265"));
    effect(titleEffectID, QStringLiteral("Basic Title"),
           QStringLiteral(".../Titles.localized/Bumper:Opener.localized/Basic "
                          "Title.localized/Basic Title.moti"));
    effect(
        solidEffectID, QStringLiteral("Custom"),
        QStringLiteral(".../Generators.localized/Solids.localized/Custom.localized/Custom.motn"));
    w.writeEndElement();
}

bool Document::isEnabled(const Clip &clip) const {
    // A clip on a track the tables do not know is enabled; sound follows the project's audibility
    // rule for its track, and pictures follow the track's hidden flag.
    if (clip.kind == ClipKind::audio) {
        const auto it = audioTracksByID.constFind(clip.trackID);
        return it == audioTracksByID.constEnd() || p.isAudible(*it);
    }
    const auto it = videoTracksByID.constFind(clip.trackID);
    return it == videoTracksByID.constEnd() || !it->hidden;
}

QString rgbaText(const RGBA &c) {
    return QStringLiteral("%1 %2 %3 %4")
        .arg(FCPXMLExporter::numberString(c.r), FCPXMLExporter::numberString(c.g),
             FCPXMLExporter::numberString(c.b), FCPXMLExporter::numberString(c.a));
}

// Source seconds in sixtieths of a millisecond.
Rational sourcePoint(double s) { return Rational::reduced(roundedCount(s * 60000), 60000); }

void Document::writeAdjustments(const Clip &clip, const Rational &duration) {
    // The order the document type requires: timeMap, then picture, then sound adjustments.
    const bool fastOrSlow = clip.isTimedMedia() && std::fabs(clip.speed - 1) > 1e-4;
    // A frozen clip maps its whole length onto one source point. A speed-changed clip maps its
    // length onto the source it covers: source start 2 s and length 3 s at speed 2 run from 2 s to
    // 8 s.
    if (clip.isFrozen() || fastOrSlow) {
        const Rational from = sourcePoint(clip.sourceStart);
        const Rational to =
            clip.isFrozen() ? from : sourcePoint(clip.sourceStart + clip.duration * clip.speed);
        w.writeStartElement(QStringLiteral("timeMap"));
        w.writeEmptyElement(QStringLiteral("timept"));
        attr(QStringLiteral("time"), QStringLiteral("0s"));
        attr(QStringLiteral("value"), from.timeString());
        attr(QStringLiteral("interp"), QStringLiteral("smooth2"));
        w.writeEmptyElement(QStringLiteral("timept"));
        attr(QStringLiteral("time"), duration.timeString());
        attr(QStringLiteral("value"), to.timeString());
        attr(QStringLiteral("interp"), QStringLiteral("smooth2"));
        w.writeEndElement();
    }
    if (clip.canTransform() && clip.transform && !clip.transform->isIdentity()) {
        // Guards the width-to-height ratio against a height below 2.
        const double h = p.height < 2 ? 1.0 : double(p.height);
        const ClipTransform &t = *clip.transform;
        w.writeEmptyElement(QStringLiteral("adjust-transform"));
        // x is scaled by the width-to-height ratio and y is flipped, both times 100: at 1920×1080,
        // an x of 0.1 gives 17.778.
        attr(QStringLiteral("position"),
             FCPXMLExporter::numberString(t.x * 100 * (double(p.width) / h)) + QLatin1Char(' ') +
                 FCPXMLExporter::numberString(t.y * -100));
        const QString scale = FCPXMLExporter::numberString(t.scale);
        attr(QStringLiteral("scale"), scale + QLatin1Char(' ') + scale);
    }
    // Sound adjustments come from the audio clip itself, or from the audio folded into this video.
    std::optional<Clip> source;
    if (clip.kind == ClipKind::audio)
        source = clip;
    else if (clip.kind == ClipKind::video && linkedAudioByVideo.contains(clip.id))
        source = linkedAudioByVideo.value(clip.id);
    if (source) {
        const auto track = audioTracksByID.constFind(source->trackID);
        const bool found = track != audioTracksByID.constEnd();
        const double gain = source->gainDB + (found ? track->gainDB : 0.0);
        // A track that cannot be heard is written at -96 dB; otherwise clip gain plus track gain
        // is written, and left out when within 0.05 dB of 0.
        if (found && !p.isAudible(*track)) {
            w.writeEmptyElement(QStringLiteral("adjust-volume"));
            attr(QStringLiteral("amount"), QStringLiteral("-96dB"));
        } else if (std::fabs(gain) > 0.05) {
            w.writeEmptyElement(QStringLiteral("adjust-volume"));
            attr(QStringLiteral("amount"), FCPXMLExporter::numberString(gain) + "dB");
        }
    }
}

bool Document::writeClip(const Clip &clip, const Rational &offset, const Rational &duration,
                         std::optional<int> lane, const std::function<void()> &inner) {
    std::optional<MediaAsset> asset;
    // An asset counts only if resourceIDs gave it an id.
    if (clip.assetID && resourceIDByAsset.contains(*clip.assetID))
        asset = p.asset(clip.assetID);
    const bool needsAsset = clip.kind == ClipKind::video || clip.kind == ClipKind::audio ||
                            clip.kind == ClipKind::image;
    if (needsAsset && !asset) {
        // A storyline item keeps its time as a gap; a connected clip or a sound is left out, as
        // a gap cannot hang from a clip.
        if (lane || clip.kind == ClipKind::audio)
            return false;
        w.writeEmptyElement(QStringLiteral("gap"));
        attr(QStringLiteral("offset"), offset.timeString());
        attr(QStringLiteral("duration"), duration.timeString());
        return true;
    }
    const auto common = [&](const QString &ref, const QString &name, const QString &start) {
        attr(QStringLiteral("ref"), ref);
        if (lane)
            attr(QStringLiteral("lane"), QString::number(*lane));
        attr(QStringLiteral("offset"), offset.timeString());
        attr(QStringLiteral("name"), name);
        attr(QStringLiteral("duration"), duration.timeString());
        attr(QStringLiteral("start"), start);
    };
    const auto enabled = [&] {
        if (!isEnabled(clip))
            attr(QStringLiteral("enabled"), QStringLiteral("0"));
    };
    const QString zero = QStringLiteral("0s");
    switch (clip.kind) {
    case ClipKind::video: {
        const bool folded = linkedAudioByVideo.contains(clip.id);
        // A video with folded audio, or whose asset has no sound, becomes an asset-clip; otherwise
        // a video element carries the picture alone.
        const bool assetClip = folded || !asset->hasAudio;
        w.writeStartElement(assetClip ? QStringLiteral("asset-clip") : QStringLiteral("video"));
        common(resourceIDByAsset.value(asset->id), asset->name,
               clip.isFrozen() ? zero : snap(clip.sourceStart).timeString());
        // The document type gives `video` no format: it takes its asset's.
        if (assetClip && formatIDByAsset.contains(asset->id))
            attr(QStringLiteral("format"), formatIDByAsset.value(asset->id));
        enabled();
        break;
    }
    case ClipKind::audio: {
        // An audio-only asset becomes an asset-clip with audioRole; sound taken from a picture
        // asset becomes an audio element with role.
        const bool file = asset->kind == MediaKind::audio;
        w.writeStartElement(file ? QStringLiteral("asset-clip") : QStringLiteral("audio"));
        common(resourceIDByAsset.value(asset->id), asset->name,
               snap(clip.sourceStart).timeString());
        attr(file ? QStringLiteral("audioRole") : QStringLiteral("role"),
             QStringLiteral("dialogue"));
        enabled();
        break;
    }
    case ClipKind::image:
        w.writeStartElement(QStringLiteral("video"));
        common(resourceIDByAsset.value(asset->id), asset->name, zero);
        enabled();
        break;
    case ClipKind::solid:
        w.writeStartElement(QStringLiteral("video"));
        common(solidEffectID.value_or(QString()), QStringLiteral("Solid"), zero);
        enabled();
        w.writeEmptyElement(QStringLiteral("param"));
        attr(QStringLiteral("name"), QStringLiteral("Color"));
        attr(QStringLiteral("key"), QStringLiteral("9999/999166631/999166633/5/999166635"));
        attr(QStringLiteral("value"), rgbaText(clip.color));
        break;
    case ClipKind::text: {
        w.writeStartElement(QStringLiteral("title"));
        common(titleEffectID.value_or(QString()), clip.text.string, zero);
        enabled();
        // The style id is ts_ plus the first eight characters of the clip's id in capitals.
        const QString styleID =
            QStringLiteral("ts_") + clip.id.toString(QUuid::WithoutBraces).left(8).toUpper();
        w.writeStartElement(QStringLiteral("text"));
        w.writeStartElement(QStringLiteral("text-style"));
        attr(QStringLiteral("ref"), styleID);
        w.writeCharacters(FCPXMLExporter::xmlSafe(clip.text.string));
        w.writeEndElement();
        w.writeEndElement();
        w.writeStartElement(QStringLiteral("text-style-def"));
        attr(QStringLiteral("id"), styleID);
        w.writeEmptyElement(QStringLiteral("text-style"));
        attr(QStringLiteral("font"),
             clip.text.fontName.isEmpty() ? QStringLiteral("Helvetica") : clip.text.fontName);
        attr(QStringLiteral("fontSize"), FCPXMLExporter::numberString(clip.text.size));
        attr(QStringLiteral("fontColor"), rgbaText(clip.text.color));
        if (clip.text.bold)
            attr(QStringLiteral("bold"), QStringLiteral("1"));
        attr(QStringLiteral("alignment"), QStringLiteral("center"));
        w.writeEndElement();
        break;
    }
    }
    // Adjustments come after the clip's attributes and before its nested clips and markers.
    writeAdjustments(clip, duration);
    if (inner)
        inner();
    w.writeEndElement();
    return true;
}

void Document::writeSpine(const QList<Segment> &segments) {
    for (const Segment &s : segments) {
        // Transitions are written only if resourceIDs declared the dissolve effect.
        if (s.transitionIn && dissolveEffectID) {
            const Rational d = atLeastOneFrame(snap(s.transitionIn->duration));
            // The dissolve is centred on the cut, starting half its duration before the offset: a
            // 1 s dissolve at 10 s starts at 19/2 s. It is held at 0.
            Rational at = s.offset - Rational::reduced(d.num, mul(2, d.den));
            if (at < Rational())
                at = Rational();
            w.writeStartElement(QStringLiteral("transition"));
            attr(QStringLiteral("name"), QStringLiteral("Cross Dissolve"));
            attr(QStringLiteral("offset"), at.timeString());
            attr(QStringLiteral("duration"), d.timeString());
            w.writeEmptyElement(QStringLiteral("filter-video"));
            attr(QStringLiteral("ref"), *dissolveEffectID);
            attr(QStringLiteral("name"), QStringLiteral("Cross Dissolve"));
            w.writeEndElement();
        }
        const Rational local = localStart(s);
        // Children and markers are placed in the parent's local time: its local start plus their
        // distance from the segment's offset.
        const auto inner = [&] {
            for (const auto &[child, lane] : s.children)
                writeClip(child, local + (snap(child.start) - s.offset),
                          atLeastOneFrame(snap(child.duration)), lane, {});
            for (const Marker &m : s.markers) {
                w.writeEmptyElement(QStringLiteral("marker"));
                attr(QStringLiteral("start"), (local + (snap(m.time) - s.offset)).timeString());
                attr(QStringLiteral("duration"), frame.timeString());
                attr(QStringLiteral("value"), m.name.isEmpty() ? QStringLiteral("Marker") : m.name);
            }
        };
        if (s.clip) {
            writeClip(*s.clip, s.offset, s.duration, std::nullopt, inner);
        } else {
            // A gap segment still carries the clips and markers that fall inside it.
            w.writeStartElement(QStringLiteral("gap"));
            attr(QStringLiteral("name"), QStringLiteral("Gap"));
            attr(QStringLiteral("offset"), s.offset.timeString());
            attr(QStringLiteral("duration"), s.duration.timeString());
            attr(QStringLiteral("start"), QStringLiteral("0s"));
            inner();
            w.writeEndElement();
        }
    }
}

} // namespace

Rational Rational::reduced(qint64 n, qint64 d) {
    // Denominators below 2, including zero and negative ones, become 1.
    if (d < 2)
        d = 1;
    // |minValue| does not fit: take the next value in.
    const qint64 a = n == minValue ? maxValue : (n < 0 ? -n : n);
    // The gcd divides out common factors: 90000/60000 reduces by 30000 to 3/2.
    qint64 g = std::gcd(a, d);
    if (g < 2)
        g = 1;
    return Rational{n / g, d / g};
}

QString Rational::timeString() const {
    // Writes 0s, whole seconds such as 5s, or a fraction such as 1001/30000s.
    if (num == 0)
        return QStringLiteral("0s");
    if (den == 1)
        return QString::number(num) + QLatin1Char('s');
    return QStringLiteral("%1/%2s").arg(num).arg(den);
}

Rational operator+(const Rational &a, const Rational &b) {
    // Cross-multiplies over the product of the denominators using the saturating helpers, then
    // reduces the result.
    return Rational::reduced(add(mul(a.num, b.den), mul(b.num, a.den)), mul(a.den, b.den));
}

Rational operator-(const Rational &a, const Rational &b) {
    return Rational::reduced(sub(mul(a.num, b.den), mul(b.num, a.den)), mul(a.den, b.den));
}

bool operator<(const Rational &a, const Rational &b) {
    // Cross-multiplied in 128 bits, so the comparison is exact for any 64-bit parts.
    return static_cast<__int128>(a.num) * b.den < static_cast<__int128>(b.num) * a.den;
}

namespace FCPXMLExporter {

Rational frameDuration(double rate) {
    struct Row {
        double rate;
        Rational duration;
    };
    static const Row rows[] = {{23.976, {1001, 24000}}, {24, {1, 24}}, {25, {1, 25}},
                               {29.97, {1001, 30000}},  {30, {1, 30}}, {50, {1, 50}},
                               {59.94, {1001, 60000}},  {60, {1, 60}}, {120, {1, 120}}};
    const Row *best = nullptr;
    // Takes the nearest standard rate when it is within 0.05 fps, which gives exact fractions such
    // as 1001/30000 for 29.97.
    for (const Row &row : rows)
        if (!best || std::fabs(row.rate - rate) < std::fabs(best->rate - rate))
            best = &row;
    if (best && std::fabs(best->rate - rate) < 0.05)
        return best->duration;
    // Otherwise one over the rounded rate, kept between 1 and 10^9: 48 fps gives 1/48 s, and a
    // zero, negative or not-a-number rate gives 1 s.
    const qint64 n = std::clamp<qint64>(roundedCount(rate), 1, 1000000000);
    return Rational{1, n};
}

Rational snap(double seconds, const Rational &frameDuration) {
    // Negative and not-a-number times both fail this test and become 0.
    if (!(seconds >= 0))
        seconds = 0;
    // Rounded to whole frames: 1 s at 1001/30000 is 29.97 frames, so 30, which gives 30030/30000 =
    // 1001/1000 s.
    const qint64 k = roundedCount(seconds / frameDuration.seconds());
    return Rational::reduced(mul(k, frameDuration.num), frameDuration.den);
}

QString numberString(double x) {
    if (!std::isfinite(x))
        return QStringLiteral("0");
    // Rounds to thousandths; whole results print without a point, and others lose trailing zeros:
    // 0.5 prints as 0.5, and 2.0004 prints as 2.
    const double r = std::round(x * 1000) / 1000;
    if (std::fabs(r - std::round(r)) < 1e-6)
        return QString::number(roundedCount(r));
    QString text = QString::asprintf("%.3f", r);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

QString xmlSafe(const QString &text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const char16_t u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(c);
            out.append(text.at(++i));
            continue;
        }
        // Drops what XML 1.0 cannot hold: control characters other than tab, newline and return,
        // unpaired surrogates, and U+FFFE and U+FFFF; valid surrogate pairs pass through whole.
        const bool control = u < 0x20 && u != '\t' && u != '\n' && u != '\r';
        if (control || c.isSurrogate() || u == 0xFFFE || u == 0xFFFF)
            continue;
        out.append(c);
    }
    return out;
}

std::optional<QString> document(const Project &project, const QString &givenName) {
    QByteArray bytes;
    QXmlStreamWriter w(&bytes);
    w.setAutoFormatting(true);
    w.setAutoFormattingIndent(4);
    Document doc(project, w);
    // An empty name becomes Untitled, which names both the event and the project.
    const QString name = givenName.isEmpty() ? QStringLiteral("Untitled") : givenName;
    doc.frame = frameDuration(project.fps);
    doc.frameSeconds = doc.frame.seconds();
    // At least one frame long, so the spine always has a segment at offset 0 for segmentIndex to
    // find.
    const qint64 frames = std::max<qint64>(
        roundedCount(std::max(doc.frameSeconds, project.duration()) / doc.frameSeconds), 1);
    const Rational sequenceDuration = Rational::reduced(mul(frames, doc.frame.num), doc.frame.den);

    // Folding marks the absorbed audio and the track tables set the primary track before the clips
    // are split below; resource ids must exist before anything is written.
    doc.absorbLinkedAudio();
    doc.trackTables();
    doc.resourceIDs();

    QList<Clip> storyline;
    QList<std::pair<Clip, int>> connected;
    for (const Clip &c : project.clips) {
        // Non-audio clips on the first video track form the storyline. Unabsorbed audio goes below
        // it, at lane -1 for the first audio track and -2 for the next. Other pictures take their
        // track's index as lane, at least 1, and clips on unknown tracks go on lane 1.
        if (c.kind != ClipKind::audio && doc.primaryTrackID && c.trackID == *doc.primaryTrackID) {
            storyline.append(c);
        } else if (c.kind == ClipKind::audio) {
            if (!doc.absorbedAudioIDs.contains(c.id))
                connected.append({c, -(doc.audioTrackIndex.value(c.trackID, 0) + 1)});
        } else {
            connected.append({c, std::max(doc.videoTrackIndex.value(c.trackID, 1), 1)});
        }
    }
    std::stable_sort(storyline.begin(), storyline.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });
    // Connected clips sort by start; starts within 1e-6 of each other sort by lane, lower first.
    std::stable_sort(connected.begin(), connected.end(), [](const auto &a, const auto &b) {
        if (std::fabs(a.first.start - b.first.start) > 1e-6)
            return a.first.start < b.first.start;
        return a.second < b.second;
    });
    QList<Segment> segments = doc.buildSpine(storyline, sequenceDuration);
    // Each connected clip and marker hangs on the segment where its snapped start falls.
    for (const auto &child : connected)
        segments[Document::segmentIndex(doc.snap(child.first.start), segments)].children.append(
            child);
    for (const Marker &m : project.sortedMarkers())
        segments[Document::segmentIndex(doc.snap(m.time), segments)].markers.append(m);

    w.writeStartDocument();
    w.writeDTD(QStringLiteral("<!DOCTYPE fcpxml>"));
    w.writeStartElement(QStringLiteral("fcpxml"));
    doc.attr(QStringLiteral("version"), QStringLiteral("1.10"));
    doc.writeResources(sequenceDuration, name);
    w.writeStartElement(QStringLiteral("library"));
    w.writeStartElement(QStringLiteral("event"));
    doc.attr(QStringLiteral("name"), name);
    w.writeStartElement(QStringLiteral("project"));
    doc.attr(QStringLiteral("name"), name);
    w.writeStartElement(QStringLiteral("sequence"));
    // The sequence uses r1, the project's own format written first in resources.
    doc.attr(QStringLiteral("format"), QStringLiteral("r1"));
    doc.attr(QStringLiteral("duration"), sequenceDuration.timeString());
    doc.attr(QStringLiteral("tcStart"), QStringLiteral("0s"));
    doc.attr(QStringLiteral("tcFormat"), QStringLiteral("NDF"));
    doc.attr(QStringLiteral("audioLayout"), QStringLiteral("stereo"));
    doc.attr(QStringLiteral("audioRate"), QStringLiteral("48k"));
    w.writeStartElement(QStringLiteral("spine"));
    doc.writeSpine(segments);
    // Closes every element still open.
    w.writeEndDocument();
    // A writer error gives no document.
    if (w.hasError())
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

std::optional<QString> write(const Project &project, const QString &name, const QString &path) {
    const std::optional<QString> text = document(project, name);
    if (!text)
        return QStringLiteral("The FCPXML document could not be made.");
    // QSaveFile writes to a temporary file and replaces the destination only on commit, so a
    // failed write leaves any existing file as it was.
    QSaveFile file(path);
    const QByteArray bytes = text->toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return QStringLiteral("Couldn't write the FCPXML file: %1").arg(file.errorString());
    return std::nullopt;
}

} // namespace FCPXMLExporter
