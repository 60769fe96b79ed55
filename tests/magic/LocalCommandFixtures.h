// Builders shared by the tests of the local direct commands: named media, clips on tracks and
// compact pictures of a timeline ("A0 D3 B6") to compare against.
#pragma once

#include "magic/LocalOutcome.h"

#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>

namespace localfx {

inline QUuid asset(Project &p, const QString &name, double duration,
                   MediaKind kind = MediaKind::video, bool sound = false) {
    MediaAsset a;
    a.name = name;
    a.path = u"/media/"_qs + name;
    a.kind = kind;
    a.duration = duration;
    a.hasAudio = sound;
    p.assets.append(a);
    return a.id;
}

inline QUuid clip(Project &p, const QUuid &track, double start, double duration,
                  std::optional<QUuid> media = std::nullopt, ClipKind kind = ClipKind::video) {
    Clip c(track, kind, start, duration);
    c.assetID = media;
    if (media)
        if (const MediaAsset *a = p.findAsset(media); a && a->kind == MediaKind::image)
            c.kind = ClipKind::image;
    p.clips.append(c);
    return c.id;
}

inline QUuid vTrack(const Project &p, int i = 0) { return p.videoTracks[i].id; }
inline QUuid aTrack(const Project &p, int i = 0) { return p.audioTracks[i].id; }

inline void lock(Project &p, const QUuid &track) {
    p.updateTrack(track, [](Track &t) { t.locked = true; });
}

// The clips of one track in time order as "name start" pairs ("A0 D3 B6"): names are the media
// names without their extension (or the display name), starts printed with "%g".
inline QString layout(const Project &p, const QUuid &track) {
    QList<Clip> clips;
    for (const Clip &c : p.clips)
        if (c.trackID == track)
            clips.append(c);
    std::stable_sort(clips.begin(), clips.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });
    QStringList out;
    for (const Clip &c : clips) {
        const QString name = QFileInfo(p.displayName(c)).completeBaseName();
        out.append(name + LocalCommand::formatG(std::round(c.start * 1000) / 1000));
    }
    return out.join(u' ');
}

// The spans of one track in time order, "start-end" with "%g".
inline QString spans(const Project &p, const QUuid &track) {
    QList<Clip> clips;
    for (const Clip &c : p.clips)
        if (c.trackID == track)
            clips.append(c);
    std::stable_sort(clips.begin(), clips.end(),
                     [](const Clip &a, const Clip &b) { return a.start < b.start; });
    QStringList out;
    for (const Clip &c : clips)
        out.append(LocalCommand::formatG(std::round(c.start * 1000) / 1000) + u"-"_qs +
                   LocalCommand::formatG(std::round(c.end() * 1000) / 1000));
    return out.join(u' ');
}

inline Project finalOf(const LocalPointed::Outcome &o) {
    if (!o.plan) {
        ADD_FAILURE() << "no plan: " << o.said.toStdString();
        return Project();
    }
    return o.plan->outcome();
}

} // namespace localfx
