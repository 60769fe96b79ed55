/*
 * Turns a project, or a chosen list of its clips, into the JSON text the tools answer with,
 * through a JsonWriter. describeProject writes the whole project: captions, clips, in/out,
 * markers, name, playhead, sequence and tracks. describeClips writes an array of the named clips.
 * Both build one ClipContext per write, which gives writeClip the track labels, the link partners
 * and the asset lookup for each clip. Within each object the keys are written in alphabetical
 * order, and most optional parts appear only when set or when they differ from their neutral
 * value.
 */
#include "mcp/MCPDescriptions.h"

#include <algorithm>
#include <cmath>

namespace MCPTools {

namespace {

// The "in" pair (p1, p2) is written for every mode except zoomOut, and the "out" pair (p3, p4) for
// every mode except zoomIn, so inOut writes both. Modes other than zoomIn and inOut are named
// "out".
void writeMove(JsonWriter &out, MoveMode mode, std::optional<double> from, double p1, double p2,
               double p3, double p4, bool smooth) {
    out.beginObject();
    if (from) {
        out.key("from");
        out.decimal(*from);
    }
    if (mode != MoveMode::zoomOut) {
        out.key("in");
        out.beginArray();
        out.decimal(p1);
        out.decimal(p2);
        out.endArray();
    }
    out.key("mode");
    out.string(mode == MoveMode::zoomIn ? "in" : mode == MoveMode::inOut ? "in_out" : "out");
    if (mode != MoveMode::zoomIn) {
        out.key("out");
        out.beginArray();
        out.decimal(p3);
        out.decimal(p4);
        out.endArray();
    }
    out.key("smooth");
    out.boolean(smooth);
    out.endObject();
}

void writeTransform(JsonWriter &out, const ClipTransform &t) {
    out.beginObject();
    out.key("scale");
    out.decimal(t.scale);
    out.key("x");
    out.decimal(t.x);
    if (t.xMove) {
        out.key("x_move");
        writeMove(out, t.xMove->mode, t.xMove->from, t.xMove->p1, t.xMove->p2, t.xMove->p3,
                  t.xMove->p4, t.xMove->smooth);
    }
    out.key("y");
    out.decimal(t.y);
    if (t.yMove) {
        out.key("y_move");
        writeMove(out, t.yMove->mode, t.yMove->from, t.yMove->p1, t.yMove->p2, t.yMove->p3,
                  t.yMove->p4, t.yMove->smooth);
    }
    if (t.zoom) {
        out.key("zoom");
        writeMove(out, t.zoom->mode, t.zoom->from, t.zoom->p1, t.zoom->p2, t.zoom->p3, t.zoom->p4,
                  t.zoom->smooth);
    }
    out.endObject();
}

void writeGrade(JsonWriter &out, const ColorGrade &g) {
    // A level at zero is left out. "enabled" appears only as false, when the grade is off.
    // look_intensity appears only when it is not 1.
    const auto level = [&](const char *key, double value) {
        if (value != 0) {
            out.key(key);
            out.decimal(value);
        }
    };
    out.beginObject();
    level("contrast", g.contrast);
    if (g.off) {
        out.key("enabled");
        out.boolean(false);
    }
    level("exposure", g.exposure);
    level("highlights_level", g.highlightsLevel);
    if (g.look) {
        const QString title = g.lookTitle();
        out.key("look");
        out.string(title);
        // look_file appears only when the stored look differs from its title.
        if (*g.look != title) {
            out.key("look_file");
            out.string(*g.look);
        }
    }
    if (g.lookIntensity != 1) {
        out.key("look_intensity");
        out.number(g.lookIntensity);
    }
    level("midtones_level", g.midtonesLevel);
    level("saturation", g.saturation);
    level("shadows_level", g.shadowsLevel);
    level("temperature", g.temperature);
    level("tint", g.tint);
    out.endObject();
}

void writeHueSaturation(JsonWriter &out, const HueSaturation &h) {
    QList<std::pair<QString, HueSaturation::Shift>> ranges;
    // Zero shifts are dropped, and the rest are sorted by raw name, so the ranges come out in a
    // fixed order whatever order `shifts` iterates in.
    for (auto it = h.shifts.begin(); it != h.shifts.end(); ++it)
        if (!it.value().isZero())
            ranges.append({HueSaturation::rawValue(it.key()), it.value()});
    std::sort(ranges.begin(), ranges.end(),
              [](const auto &a, const auto &b) { return a.first < b.first; });
    out.beginObject();
    out.key("on");
    out.boolean(h.on);
    out.key("ranges");
    out.beginObject();
    for (const auto &[name, shift] : ranges) {
        out.key(QStringView(name));
        out.beginObject();
        out.key("hue");
        out.number(shift.hue);
        out.key("lightness");
        out.number(shift.lightness);
        out.key("saturation");
        out.number(shift.saturation);
        out.endObject();
    }
    out.endObject();
    out.endObject();
}

QString withoutLineBreaks(QString text) {
    // "\r\n" is replaced first so that such a break becomes one space, not two.
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\n', u' ');
    text.replace(u'\r', u' ');
    return text;
}

// Project::displayName, with the media looked up in the context's table.
QString displayName(const Clip &clip, const ClipContext &context) {
    switch (clip.kind) {
    case ClipKind::solid:
        return QStringLiteral("Solid");
    case ClipKind::text: {
        const QString text = withoutLineBreaks(clip.text.string);
        // A text clip whose text is empty after flattening is named "Text". A media clip whose
        // asset is not found is named "Missing".
        return text.isEmpty() ? QStringLiteral("Text") : text;
    }
    default:
        break;
    }
    const MediaAsset *asset = clip.assetID ? context.assets.value(*clip.assetID) : nullptr;
    return asset ? asset->name : QStringLiteral("Missing");
}

// The upper-case text of an id, written without making a QString.
void writeUuid(JsonWriter &out, const QUuid &id) {
    // The text takes the 8-4-4-4-12 layout, 36 characters, matching uuidText's form. The first two
    // bytes of data4 make the fourth group and the last six make the twelve-digit group. For
    // example, put(0xAB, 2) writes "AB".
    static const char hex[] = "0123456789ABCDEF";
    char text[36];
    int at = 0;
    const auto put = [&](quint64 value, int digits) {
        for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
            text[at++] = hex[(value >> shift) & 15];
    };
    put(id.data1, 8);
    text[at++] = '-';
    put(id.data2, 4);
    text[at++] = '-';
    put(id.data3, 4);
    text[at++] = '-';
    put(quint64(id.data4[0]) << 8 | id.data4[1], 4);
    text[at++] = '-';
    for (int i = 2; i < 8; ++i)
        put(id.data4[i], 2);
    out.string(std::string_view(text, 36));
}

} // namespace

QString uuidText(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QString trackName(const QUuid &trackID, const Project &project) {
    // Labels are 1-based: the first video track is "V1". An id on neither list gives "?".
    if (const auto i = project.trackIndex(trackID, TrackKind::video))
        return u'V' + QString::number(*i + 1);
    if (const auto i = project.trackIndex(trackID, TrackKind::audio))
        return u'A' + QString::number(*i + 1);
    return QStringLiteral("?");
}

QString hexColor(double r, double g, double b) {
    // Non-finite values count as 0, and each component is clamped to 0..1 and rounded. For
    // example, 0.5 × 255 = 127.5 rounds to 128, so grey 0.5 gives "#808080".
    const auto component = [](double v) {
        if (!std::isfinite(v))
            v = 0;
        return int(std::round(std::clamp(v, 0.0, 1.0) * 255));
    };
    return QStringLiteral("#%1%2%3")
        .arg(component(r), 2, 16, QChar(u'0'))
        .arg(component(g), 2, 16, QChar(u'0'))
        .arg(component(b), 2, 16, QChar(u'0'))
        .toUpper();
}

ClipContext::ClipContext(const Project &p) : project(p) {
    for (qsizetype i = 0; i < p.videoTracks.size(); ++i)
        trackLabels.insert(p.videoTracks[i].id, u'V' + QString::number(i + 1));
    for (qsizetype i = 0; i < p.audioTracks.size(); ++i)
        trackLabels.insert(p.audioTracks[i].id, u'A' + QString::number(i + 1));
    // For each link id, at most the first two clips in stored order are kept as its holders.
    for (const Clip &clip : p.clips)
        if (clip.linkID) {
            QList<QUuid> &holders = linked[*clip.linkID];
            if (holders.size() < 2)
                holders.append(clip.id);
        }
    // When two assets share an id, the first one stored wins.
    for (const MediaAsset &asset : p.assets)
        if (!assets.contains(asset.id))
            assets.insert(asset.id, &asset);
}

void writeClip(JsonWriter &out, const Clip &clip, const ClipContext &context) {
    const bool timed = clip.kind == ClipKind::video || clip.kind == ClipKind::audio;
    out.beginObject();
    // Video and audio clips always get asset_id, written as an empty string when they have no
    // asset.
    if (timed) {
        out.key("asset_id");
        if (clip.assetID)
            writeUuid(out, *clip.assetID);
        else
            out.string("");
    }
    if (clip.kind == ClipKind::solid) {
        out.key("color");
        out.string(hexColor(clip.color.r, clip.color.g, clip.color.b));
    }
    if (clip.dropShadow) {
        const TextShadow &s = *clip.dropShadow;
        out.key("drop_shadow");
        out.beginObject();
        out.key("blur");
        out.decimal(s.blur);
        out.key("color");
        out.string(hexColor(s.color.r, s.color.g, s.color.b));
        out.key("distance");
        out.decimal(s.distance);
        out.key("on");
        out.boolean(s.on);
        out.key("opacity");
        out.decimal(s.opacity);
        out.endObject();
    }
    out.key("duration");
    out.decimal(clip.duration);
    out.key("end");
    out.decimal(clip.start + clip.duration);
    if (clip.fadeIn > 0) {
        out.key("fade_in");
        out.decimal(clip.fadeIn);
    }
    if (clip.fadeOut > 0) {
        out.key("fade_out");
        out.decimal(clip.fadeOut);
    }
    if (clip.isFrozen()) {
        out.key("freeze_frame");
        out.boolean(true);
    }
    // Audio clips always show gain_db, even at 0. Other kinds show it only when it is not zero.
    if (clip.kind == ClipKind::audio || clip.gainDB != 0) {
        out.key("gain_db");
        out.decimal(clip.gainDB);
    }
    if (clip.grade) {
        out.key("grade");
        writeGrade(out, *clip.grade);
    }
    if (clip.greenScreen) {
        const ChromaKey &k = *clip.greenScreen;
        out.key("green_screen");
        out.beginObject();
        out.key("feather");
        out.decimal(k.feather);
        out.key("on");
        out.boolean(k.on);
        out.key("screen");
        out.string(k.blue ? "blue" : "green");
        out.key("threshold");
        out.decimal(k.threshold);
        out.endObject();
    }
    if (clip.hueSaturation) {
        out.key("hue_saturation");
        writeHueSaturation(out, *clip.hueSaturation);
    }
    out.key("id");
    writeUuid(out, clip.id);
    out.key("kind");
    out.string(rawValue(clip.kind));
    if (clip.levels) {
        const LevelsAdjust &l = *clip.levels;
        out.key("levels");
        out.beginObject();
        out.key("black");
        out.number(l.black);
        out.key("midtones");
        // Midtones are rounded to one decimal, so 1.234 is written as 1.2.
        out.number(std::round(l.midtoneLevel() * 10) / 10);
        out.key("on");
        out.boolean(l.on);
        out.key("white");
        out.number(l.white);
        out.endObject();
    }
    if (clip.linkID) {
        // linked_to is the first other holder of the link. A third clip sharing a link therefore
        // points to the first of the two kept holders.
        for (const QUuid &other : context.linked.value(*clip.linkID))
            if (other != clip.id) {
                out.key("linked_to");
                writeUuid(out, other);
                break;
            }
    }
    if (clip.mask) {
        const ClipMask &m = *clip.mask;
        out.key("mask");
        out.beginObject();
        out.key("corners");
        out.decimal(m.corners);
        out.key("feather");
        out.decimal(m.feather);
        out.key("height");
        out.decimal(m.height);
        out.key("on");
        out.boolean(m.on);
        out.key("shadow");
        out.decimal(m.shadow.value_or(0));
        out.key("width");
        out.decimal(m.width);
        out.key("x");
        out.decimal(m.x);
        out.key("y");
        out.decimal(m.y);
        out.endObject();
    }
    out.key("name");
    out.string(displayName(clip, context));
    if (clip.playsReversed()) {
        out.key("reversed");
        out.boolean(true);
    }
    if (timed) {
        out.key("source_start");
        out.decimal(clip.sourceStart);
    }
    if (clip.speed != 1) {
        out.key("speed");
        out.number(clip.speed);
    }
    if (clip.hasSpeedRamp()) {
        const SpeedRamp &r = *clip.ramp;
        out.key("speed_ramp");
        out.beginObject();
        out.key("ease_in");
        // ease_in and ease_out are span lengths, while from and to are the inner edges. For
        // example, inFrom 1 and inTo 1.5 give ease_in 0.5 and from 1.5.
        out.number(r.inTo - r.inFrom);
        out.key("ease_out");
        out.number(r.outTo - r.outFrom);
        out.key("end_speed");
        out.number(r.endSpeed);
        out.key("from");
        out.number(r.inTo);
        out.key("start_speed");
        out.number(r.startSpeed);
        out.key("to");
        out.number(r.outFrom);
        out.endObject();
    }
    out.key("start");
    out.decimal(clip.start);
    if (clip.kind == ClipKind::text) {
        const TextStyle &s = clip.text;
        out.key("style");
        out.beginObject();
        out.key("bold");
        out.boolean(s.bold);
        out.key("color");
        out.string(hexColor(s.color.r, s.color.g, s.color.b));
        out.key("font");
        out.string(s.fontName.isEmpty() ? QStringLiteral("System") : s.fontName);
        out.key("size");
        out.decimal(s.size);
        out.key("x");
        out.decimal(s.x);
        out.key("y");
        out.decimal(s.y);
        out.endObject();
        out.key("text");
        out.string(s.string);
    }
    out.key("track");
    out.string(context.trackLabels.value(clip.trackID, QStringLiteral("?")));
    // The transform is written only when it changes something.
    if (clip.transform && !clip.transform->isIdentity()) {
        out.key("transform");
        writeTransform(out, *clip.transform);
    }
    if (clip.transitionIn) {
        out.key("transition_in");
        out.beginObject();
        out.key("duration");
        out.number(clip.transitionIn->duration);
        out.key("kind");
        out.string(rawValue(clip.transitionIn->kind));
        out.endObject();
    }
    if (clip.voiceIsolation) {
        out.key("voice_isolation");
        out.beginObject();
        out.key("amount");
        out.number(clip.voiceIsolation->amount);
        out.key("on");
        out.boolean(clip.voiceIsolation->on);
        out.endObject();
    }
    out.endObject();
}

void writeProject(JsonWriter &out, const Project &p, const QString &documentName, double playhead) {
    const ClipContext context(p);
    out.beginObject();

    out.key("captions");
    // Captions are written as null when they are off.
    if (p.captions) {
        out.beginObject();
        out.key("clip_ids");
        out.beginArray();
        for (const Clip &clip : p.captionedClips())
            writeUuid(out, clip.id);
        out.endArray();
        out.key("hidden");
        out.boolean(p.captions->hidden);
        out.key("highlight");
        out.boolean(p.captions->style.highlight);
        out.key("position");
        out.number(p.captions->style.y);
        out.key("size");
        out.number(p.captions->style.size);
        out.endObject();
    } else {
        out.null();
    }

    // By track label as text, then start; a stable sort keeps the stored order of ties.
    QList<std::pair<QString, const Clip *>> order;
    order.reserve(p.clips.size());
    for (const Clip &clip : p.clips)
        order.append({context.trackLabels.value(clip.trackID, QStringLiteral("?")), &clip});
    // Labels compare as text, so "A…" tracks come before "V…" tracks and "V10" sorts before "V2".
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) {
        if (a.first != b.first)
            return a.first < b.first;
        return a.second->start < b.second->start;
    });
    out.key("clips");
    out.beginArray();
    for (const auto &[label, clip] : order)
        writeClip(out, *clip, context);
    out.endArray();

    out.key("in_out");
    if (const auto range = p.inOutRange()) {
        out.beginObject();
        out.key("in");
        out.decimal(range->lower);
        out.key("out");
        out.decimal(range->upper);
        out.endObject();
    } else {
        out.null();
    }

    out.key("markers");
    out.beginArray();
    for (const Marker &marker : p.sortedMarkers()) {
        out.beginObject();
        out.key("color");
        out.string(Marker::rawValue(marker.tint));
        out.key("id");
        writeUuid(out, marker.id);
        out.key("name");
        out.string(marker.name);
        out.key("time");
        out.decimal(marker.time);
        out.endObject();
    }
    out.endArray();

    out.key("name");
    out.string(documentName);
    out.key("playhead");
    out.decimal(playhead);

    out.key("sequence");
    out.beginObject();
    out.key("duration");
    out.decimal(p.duration());
    out.key("fps");
    out.number(p.fps);
    out.key("hdr");
    out.boolean(p.isHDR());
    out.key("height");
    out.integer(p.height);
    out.key("width");
    out.integer(p.width);
    out.endObject();

    out.key("tracks");
    out.beginArray();
    // Video tracks are listed from the highest index down, and audio tracks from the first up.
    for (qsizetype i = p.videoTracks.size() - 1; i >= 0; --i) {
        const Track &t = p.videoTracks[i];
        out.beginObject();
        out.key("hidden");
        out.boolean(t.hidden);
        out.key("kind");
        out.string("video");
        out.key("locked");
        out.boolean(t.locked);
        out.key("name");
        out.string(u'V' + QString::number(i + 1));
        out.endObject();
    }
    for (qsizetype i = 0; i < p.audioTracks.size(); ++i) {
        const Track &t = p.audioTracks[i];
        out.beginObject();
        out.key("gain_db");
        out.number(t.gainDB);
        out.key("kind");
        out.string("audio");
        out.key("locked");
        out.boolean(t.locked);
        out.key("muted");
        out.boolean(t.muted);
        out.key("name");
        out.string(u'A' + QString::number(i + 1));
        out.key("solo");
        out.boolean(t.solo);
        out.endObject();
    }
    out.endArray();

    out.endObject();
}

QByteArray describeProject(const Project &project, const QString &documentName, double playhead) {
    // A clip takes about 500 bytes; sizing ahead spares the copies of a growing buffer.
    JsonWriter out(JsonText::Layout::pretty, 4096 + 640 * project.clips.size());
    writeProject(out, project, documentName, playhead);
    return out.take();
}

QByteArray describeClips(const QList<QUuid> &ids, const Project &project) {
    const ClipContext context(project);
    JsonWriter out;
    out.beginArray();
    // Ids are written in the order given, and ids not found in the project are skipped without
    // notice.
    for (const QUuid &id : ids)
        if (const Clip *clip = project.findClip(id))
            writeClip(out, *clip, context);
    out.endArray();
    return out.take();
}

} // namespace MCPTools
