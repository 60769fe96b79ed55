// The tool server benchmarks' project: 2,000 clips as linked picture and sound pairs on four
// video and four audio tracks, over 100 media items; every fifth picture graded, every sound
// at -3 dB, so descriptions carry the values a real edit has.
#pragma once

#include "model/Project.h"

#include <QUuid>

inline Project linkedPairsProject() {
    Project p;
    while (p.videoTracks.size() < 4)
        p.addTrack(TrackKind::video);
    while (p.audioTracks.size() < 4)
        p.addTrack(TrackKind::audio);
    for (int i = 0; i < 100; ++i) {
        MediaAsset media;
        media.name = QStringLiteral("Shot %1.mov").arg(i);
        media.duration = 60;
        media.hasAudio = true;
        p.assets.append(media);
    }
    for (int pair = 0; pair < 1000; ++pair) {
        const int lane = pair % 4;
        const double start = (pair / 4) * 2.5;
        const QUuid link = QUuid::createUuid();
        Clip picture(p.videoTracks[lane].id, ClipKind::video, start, 2.5);
        picture.assetID = p.assets[pair % 100].id;
        picture.sourceStart = 1.25 + pair % 7;
        picture.linkID = link;
        if (pair % 5 == 0) {
            picture.grade = ColorGrade();
            picture.grade->exposure = 0.4;
        }
        Clip sound(p.audioTracks[lane].id, ClipKind::audio, start, 2.5);
        sound.assetID = picture.assetID;
        sound.sourceStart = picture.sourceStart;
        sound.linkID = link;
        sound.gainDB = -3;
        p.clips.append(picture);
        p.clips.append(sound);
    }
    return p;
}
