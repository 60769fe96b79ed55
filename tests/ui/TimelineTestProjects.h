// Projects the timeline tests and the timeline benchmark draw.
#pragma once

#include "media/MediaStore.h"
#include "media/Waveform.h"
#include "model/Project.h"
#include "ui/timeline/ClipContent.h"

#include <QApplication>

#include <cmath>

namespace TimelineTestProjects {

// Widgets and text need an application object whichever main the program has.
inline void ensureApplication() {
    if (QCoreApplication::instance())
        return;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "lumo-k5-timeline";
    static char *argv[] = {name, nullptr};
    new QApplication(argc, argv);
}

inline MediaAsset asset(MediaKind kind, const QString &name, double duration) {
    MediaAsset a;
    a.kind = kind;
    a.name = name;
    a.path = QStringLiteral("/media/") + name;
    a.duration = duration;
    a.width = kind == MediaKind::audio ? 0 : 1920;
    a.height = kind == MediaKind::audio ? 0 : 1080;
    return a;
}

// 2,000 clips: 4 video and 4 audio tracks of linked picture-and-sound pairs (250 per track,
// 4 s each), 300 of the pictures with a dissolve or dip, 50 markers and a caption track.
inline Project generated() {
    Project p{Project::Empty{}};
    for (int i = 0; i < 4; ++i) {
        p.videoTracks.append(Track(TrackKind::video));
        p.audioTracks.append(Track(TrackKind::audio));
    }
    p.captions = CaptionTrack{};
    QList<MediaAsset> assets;
    for (int i = 0; i < 20; ++i) {
        MediaAsset a = asset(MediaKind::video, QStringLiteral("Shot %1.mov").arg(i + 1), 600);
        assets.append(a);
        p.assets.append(a);
    }
    int transitions = 0;
    for (int track = 0; track < 4; ++track) {
        for (int k = 0; k < 250; ++k) {
            const MediaAsset &a = assets[(track * 7 + k) % assets.size()];
            const QUuid link = QUuid::createUuid();
            Clip v(p.videoTracks[track].id, ClipKind::video, k * 4.0, 4.0);
            v.assetID = a.id;
            v.sourceStart = 10 + (k % 13);
            v.linkID = link;
            if (k > 0 && k % 3 == 1 && transitions < 300) {
                v.transitionIn = Transition{transitions % 4 == 0 ? TransitionKind::dipToBlack
                                                                 : TransitionKind::dissolve,
                                            0.5};
                ++transitions;
            }
            if (k % 5 == 0)
                v.fadeIn = 0.5;
            Clip s = v;
            s.id = QUuid::createUuid();
            s.kind = ClipKind::audio;
            s.trackID = p.audioTracks[track].id;
            s.transitionIn.reset();
            s.gainDB = (k % 7) - 3;
            if (k % 4 == 0)
                s.captioned = true;
            p.clips.append(v);
            p.clips.append(s);
        }
    }
    SharedList<Marker> markers;
    for (int i = 0; i < 50; ++i) {
        Marker m;
        m.time = 7.5 + i * 19.7;
        m.name = QStringLiteral("Beat %1").arg(i + 1);
        m.tint = Marker::allTints[i % 6];
        markers.append(m);
    }
    p.markers = markers;
    p.inPoint = 12;
    p.outPoint = 40;
    return p;
}

// A loudness envelope with some movement, 200 buckets a second.
inline Waveform waveform(double seconds) {
    Waveform w;
    w.peaksPerSecond = 200;
    const auto n = qsizetype(seconds * 200);
    for (qsizetype i = 0; i < n; ++i) {
        const float level =
            float(0.25 + 0.2 * std::sin(double(i) * 0.05) + 0.1 * std::sin(double(i) * 0.31));
        w.peaks.append(std::min(level * 1.6f, 1.0f));
        w.left.append(level);
        w.right.append(level);
        w.rms.append(level);
    }
    return w;
}

// Two caption blocks in the first and last parts of every captioned sound clip.
inline QList<CaptionBlock> captionBlocks(const Project &p) {
    QList<CaptionBlock> blocks;
    for (const Clip &c : p.clips) {
        if (!c.captioned.value_or(false))
            continue;
        for (const auto &[from, to, text] : {std::tuple{0.2, 1.8, "so this is where we start"},
                                             std::tuple{2.1, 3.7, "and then"}}) {
            CaptionBlock b;
            b.clipID = c.id;
            b.assetID = c.assetID.value_or(QUuid());
            b.start = c.start + from;
            b.end = c.start + to;
            b.words = {CaptionBlock::Word{b.start, b.end, QString::fromLatin1(text), from, {}}};
            blocks.append(b);
        }
    }
    return blocks;
}

// A filmstrip picture the size the media store makes (320×120 at most): one of 24 patterns,
// as a picture of its own to every cache (its own cache key) while sharing the pattern's
// pixels, so thousands of them take little memory.
inline QImage thumbnailPicture(int n) {
    static const QList<QImage> patterns = [] {
        QList<QImage> out;
        for (int k = 0; k < 24; ++k) {
            QImage image(213, 120, QImage::Format_RGB32);
            for (int y = 0; y < 120; ++y)
                for (int x = 0; x < 213; ++x)
                    image.setPixel(x, y,
                                   qRgb((40 + x / 3 + k * 9) % 256, (70 + y + k * 5) % 256,
                                        110 + (x + y + k * 7) % 60));
            out.append(image);
        }
        return out;
    }();
    const QImage &p = patterns[n % patterns.size()];
    return QImage(p.constBits(), p.width(), p.height(), p.bytesPerLine(), p.format());
}

// Every filmstrip picture the video clips ask for at `pps` on rows of `rowHeight`, as the
// media store would hold them once made: one picture for all, or with `distinct` a picture
// of its own for each source time.
inline void fillThumbnails(MediaStore &media, const Project &p, double pps, double rowHeight,
                           bool distinct = false) {
    QImage thumb(320, 180, QImage::Format_RGB32);
    for (int y = 0; y < 180; ++y)
        for (int x = 0; x < 320; ++x)
            thumb.setPixel(x, y, qRgb(40 + x / 4, 70 + y / 3, 110 + (x + y) % 60));
    int made = 0;
    for (const Clip &c : p.clips) {
        const MediaAsset *a = p.findAsset(c.assetID);
        if (c.kind != ClipKind::video || !a)
            continue;
        const QRectF body(0, 0, c.duration * pps, rowHeight - 4);
        for (const auto &tile : ClipContent::filmstripTiles(c, double(a->width), double(a->height),
                                                            a->duration, body, body, pps))
            for (double t : tile.times)
                if (const auto key = ThumbKey::make(a->id, t))
                    if (!distinct || !media.thumbs.contains(*key))
                        media.thumbs.insert(*key, distinct ? thumbnailPicture(made++) : thumb);
    }
}

// The generated project with every picture clip showing its own stretch of its shot, so
// thumbnails differ from clip to clip.
inline Project generatedWithOwnFootage() {
    Project p = generated();
    QHash<QUuid, double> starts;
    int n = 0;
    for (qsizetype i = 0; i < p.clips.size(); ++i) {
        Clip c = p.clips[i];
        if (c.kind != ClipKind::video)
            continue;
        c.sourceStart = double((n++ * 37) % 580);
        if (c.linkID)
            starts.insert(*c.linkID, c.sourceStart);
        p.clips.replace(i, c);
    }
    for (qsizetype i = 0; i < p.clips.size(); ++i) {
        Clip c = p.clips[i];
        if (c.kind == ClipKind::audio && c.linkID && starts.contains(*c.linkID)) {
            c.sourceStart = starts.value(*c.linkID);
            p.clips.replace(i, c);
        }
    }
    return p;
}

} // namespace TimelineTestProjects
