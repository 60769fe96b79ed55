// Small builders shared by the model tests: a project and clips laid on its tracks.
#pragma once

#include "model/Project.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include <gtest/gtest.h>

#include <limits>

// Shared at file scope: the suite compiles in batches, where each file's own copy would clash.
inline constexpr double kTol = 1e-9;
inline constexpr double kTightTol = 1e-12;
inline constexpr double inf = std::numeric_limits<double>::infinity();

inline QJsonObject parse(const char *text) { return QJsonDocument::fromJson(text).object(); }

namespace fixtures {

// A new project (1920 x 1080 at 30 fps, two video and two audio tracks) with no clips.
inline Project emptyProject() { return Project(); }

inline QUuid videoTrack(const Project &p, int index = 0) { return p.videoTracks[index].id; }
inline QUuid audioTrack(const Project &p, int index = 0) { return p.audioTracks[index].id; }

// Appends a clip and returns it; the reference is valid until the clip list changes.
inline const Clip &addClip(Project &p, const QUuid &trackID, ClipKind kind, double start,
                           double duration) {
    p.clips.append(Clip(trackID, kind, start, duration));
    return p.clips.back();
}

// A media asset of the given length, appended to the project.
inline QUuid addAsset(Project &p, double duration, MediaKind kind = MediaKind::video) {
    MediaAsset asset;
    asset.name = QStringLiteral("clip");
    asset.kind = kind;
    asset.duration = duration;
    p.assets.append(asset);
    return asset.id;
}

// Gives the clips one shared new link, as a picture and its sound have.
inline QUuid link(Project &p, std::initializer_list<QUuid> clipIDs) {
    const QUuid linkID = QUuid::createUuid();
    for (const QUuid &id : clipIDs)
        p.editClip(id)->linkID = linkID;
    return linkID;
}

// Appends a clip and returns its id.
inline QUuid placeClip(Project &p, const QUuid &trackID, double start, double duration,
                       ClipKind kind = ClipKind::video) {
    Clip c(trackID, kind, start, duration);
    p.clips.append(c);
    return c.id;
}

// The clip with that id, or a failure and a default clip when there is none.
inline Clip clipOf(const Project &p, const QUuid &id) {
    const Clip *c = p.findClip(id);
    if (!c) {
        ADD_FAILURE() << "no clip " << id.toString().toStdString();
        return Clip();
    }
    return *c;
}

inline void lockTrack(Project &p, const QUuid &trackID) {
    p.updateTrack(trackID, [](Track &t) { t.locked = true; });
}

} // namespace fixtures
